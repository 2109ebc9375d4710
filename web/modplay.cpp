// modplay in the page: a module the viewer chose plays on its own emulated machine and card
// through the page's sound. The page pumps the machine from its animation frames: the clock
// advances while the sound queued ahead of what is heard is short of the lead.
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "modplay/pattern_text.h"
#include "backend.h"
#include "player/song_length.h"
#include "session/session.h"

namespace {

constexpr const char* kModuleDir = "/mod";
constexpr pc::VTime kStepNs = 10 * pc::kNanosPerMs;
constexpr int kMostStepsPerPump = 50;

struct Playing {
    web::Sound Audio;  // outlives the machine that sends to it
    web::PageClock Clock{Audio};
    session::ModuleSession Session;
    pc::Pc& Machine = Session.Machine;
    player::Player& Player = Session.Player;
    bool Paused = false;
    double StartSeconds = 0;  // the machine's clock when the (sub)song started (after the load)
    std::vector<player::Subsong> Subsongs;  // found before playback; the first from order 0
    size_t Subsong = 0;
    std::string State;
};

std::unique_ptr<Playing> Current;
bool Smooth = false;  // the card's ramps against clicks, for the modules loaded from now on

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        const uint8_t u = uint8_t(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            out += '.';  // the title as a terminal shows it: bytes outside printable ASCII
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

// 1: the modules loaded from now on play with the card's ramps against clicks (the page's
// ?smooth); 0: as the show's driver plays them.
extern "C" EMSCRIPTEN_KEEPALIVE void kyv_mod_smooth(int on) { Smooth = on != 0; }

// Loads /mod/NAME and starts it; returns the player's load status (0 = playing).
extern "C" EMSCRIPTEN_KEEPALIVE int kyv_mod_load(const char* name) {
    Current.reset();
    auto run = std::make_unique<Playing>();
    const uint8_t status = run->Session.Load(std::string(kModuleDir) + "/" + name);
    if (status != 0) return status;
    run->Subsongs = player::FindSubsongs(run->Player, run->Machine, {});
    // What the card made while the samples went up is not heard.
    session::StartSettings settings;
    settings.Smooth = Smooth;
    run->Session.Start(&run->Audio, settings);
    run->StartSeconds = double(run->Session.StartTime()) / double(pc::kNanosPerSecond);
    Current = std::move(run);
    return 0;
}

// Advances the playing module up to the lead; called from the page's animation frames.
extern "C" EMSCRIPTEN_KEEPALIVE void kyv_mod_pump() {
    if (!Current || Current->Paused) return;
    Playing& r = *Current;
    for (int i = 0; i < kMostStepsPerPump; ++i) {
        const double seconds = double(r.Machine.Clock.Now()) / double(pc::kNanosPerSecond);
        if (r.Clock.Ahead(seconds)) break;
        r.Session.Step(kStepNs);
    }
    r.Audio.Flush();
}

// 0 pause or resume, 1 previous order, 2 next order, 100 + N mute or unmute channel N, 200 + N
// subsong N from its start.
extern "C" EMSCRIPTEN_KEEPALIVE void kyv_mod_key(int key) {
    if (!Current) return;
    Playing& r = *Current;
    player::Player& p = r.Player;
    switch (key) {
    case 0: r.Paused = !r.Paused; break;
    case 1: {
        const uint16_t order = player::GetCurrentOrder(p);
        player::JumpToOrder(p, r.Machine, order > 0 ? uint16_t(order - 1) : 0);
        break;
    }
    case 2: player::JumpToOrder(p, r.Machine, uint16_t(player::GetCurrentOrder(p) + 1)); break;
    default:
        if (key >= 200 && size_t(key - 200) < r.Subsongs.size()) {
            r.Subsong = size_t(key - 200);
            player::JumpToOrder(p, r.Machine, r.Subsongs[r.Subsong].StartOrder);
            r.StartSeconds = double(r.Machine.Clock.Now()) / double(pc::kNanosPerSecond);
        } else if (key >= 100 && key < 100 + int(player::GetUsedChannels(p))) {
            const uint8_t c = uint8_t(key - 100);
            player::SetChannelMuted(p, r.Machine, c, player::IsChannelMuted(p, c) ? 0 : 1);
        }
        break;
    }
}

extern "C" EMSCRIPTEN_KEEPALIVE void kyv_mod_stop() {
    if (!Current) return;
    Current->Session.Stop();
    Current.reset();
}

// The view as JSON: format, title, order, pattern, row, speed, tempo, paused, seconds heard since
// the (sub)song started, one level (0..64) per channel, the muted channels, the subsongs (start
// order and length in seconds, -1 for one that plays on past the scan's limit without
// wrapping) and the one chosen; "null" when nothing plays.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kyv_mod_state() {
    static const char* kNone = "null";
    if (!Current) return kNone;
    Playing& r = *Current;
    const player::Player& p = r.Player;
    static const char* kFormats[] = {"unknown", "MOD", "S3M", "XM", "IT"};
    const uint8_t kind = player::GetFormatKind(p);
    const uint16_t order = player::GetCurrentOrder(p);
    char numbers[256];
    std::snprintf(numbers, sizeof numbers,
                  "\"order\":%u,\"orders\":%u,\"pattern\":%u,\"row\":%u,\"rows\":%u,\"speed\":%u,\"tempo\":%u,"
                  "\"paused\":%s,\"seconds\":%.3f",
                  unsigned(order), unsigned(player::GetOrderCount(p)), unsigned(player::GetCurrentPattern(p)),
                  unsigned(player::GetCurrentRow(p)), unsigned(player::GetOrderRows(p, order)),
                  unsigned(player::GetSpeed(p)), unsigned(player::GetTempo(p)), r.Paused ? "true" : "false",
                  r.Clock.Heard(double(r.Machine.Clock.Now()) / double(pc::kNanosPerSecond)) - r.StartSeconds);
    std::string& s = r.State;
    s = "{\"format\":";
    AppendJsonString(s, kFormats[kind < 5 ? kind : 0]);
    s += ",\"title\":";
    AppendJsonString(s, player::GetSongTitle(p));
    s += ',';
    s += numbers;
    s += ",\"levels\":[";
    const unsigned channels = std::min<unsigned>(player::GetUsedChannels(p), 32);
    for (unsigned c = 0; c < channels; ++c) {
        if (c) s += ',';
        s += std::to_string(player::GetChannelLevel(p, uint8_t(c)));
    }
    s += "],\"muted\":[";
    for (unsigned c = 0; c < channels; ++c) {
        if (c) s += ',';
        s += player::IsChannelMuted(p, uint8_t(c)) ? '1' : '0';
    }
    s += "],\"subsongs\":[";
    for (size_t i = 0; i < r.Subsongs.size(); ++i) {
        const player::Subsong& sub = r.Subsongs[i];
        std::snprintf(numbers, sizeof numbers, "%s{\"order\":%u,\"seconds\":%.3f}", i ? "," : "",
                      unsigned(sub.StartOrder), sub.Scan.End == player::ScanEnd::Limit ? -1.0 : sub.Scan.Seconds);
        s += numbers;
    }
    s += "],\"subsong\":" + std::to_string(r.Subsong) + "}";
    return s.c_str();
}

// The rows of the pattern playing as JSON, an array of cell texts ("C-4 01 v64 A0F") per row;
// "null" when nothing plays.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kyv_mod_pattern() {
    static std::string text;
    if (!Current) return "null";
    const auto rows = modplay::PatternText(Current->Player, Current->Machine,
                                           player::GetCurrentPattern(Current->Player));
    text = "[";
    for (size_t r = 0; r < rows.size(); ++r) {
        text += r ? ",[" : "[";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            if (c) text += ',';
            AppendJsonString(text, rows[r][c]);
        }
        text += ']';
    }
    text += ']';
    return text.c_str();
}
