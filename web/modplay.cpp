// modplay in the page: a module the viewer chose plays on its own emulated machine and card
// through the page's sound. The page pumps the machine from its animation frames: the clock
// advances while the sound queued ahead of what is heard is short of the lead.
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "backend.h"
#include "pc/pc.h"
#include "player/player.h"

namespace {

constexpr const char* kModuleDir = "/mod";
constexpr pc::VTime kStepNs = 10 * pc::kNanosPerMs;
constexpr int kMostStepsPerPump = 50;

struct Playing {
    web::Sound Audio;  // outlives the machine that sends to it
    web::PageClock Clock{Audio};
    pc::Pc Machine;
    player::Player Player;
    bool Paused = false;
    double StartSeconds = 0;  // the machine's clock when playback started (after the load)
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
    pc::Pc& machine = run->Machine;
    player::Player& p = run->Player;
    machine.DosServices.SetCurrentDirectory(kModuleDir);
    machine.DosServices.SetEnvironment({pc::UltrasndSetting(machine.CardConfig)});
    player::SetCardIrq(p, player::GetCardIrq(p, machine));
    player::SetCardDma(p, player::GetCardDma(p, machine));
    player::SetCardPort(p, player::GetCardPort(p, machine));
    const uint8_t status = player::LoadModule(p, machine, name, 0, 1);
    if (status != 0) return status;
    pc::FlushAudio(machine);  // what the card made while the samples went up is not heard
    machine.Audio = &run->Audio;
    run->StartSeconds = double(machine.Clock.Now()) / double(pc::kNanosPerSecond);
    player::SetSmooth(p, machine, Smooth ? 1 : 0);
    player::StartPlayback(p, machine, 255, 36, 1);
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
        r.Machine.Clock.AdvanceBy(kStepNs);
    }
    r.Audio.Flush();
}

// 0 pause or resume, 1 previous order, 2 next order, 100 + N mute or unmute channel N.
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
        if (key >= 100 && key < 100 + int(player::GetUsedChannels(p))) {
            const uint8_t c = uint8_t(key - 100);
            player::SetChannelMuted(p, r.Machine, c, player::IsChannelMuted(p, c) ? 0 : 1);
        }
        break;
    }
}

extern "C" EMSCRIPTEN_KEEPALIVE void kyv_mod_stop() {
    if (!Current) return;
    player::StopPlayback(Current->Player, Current->Machine);
    player::FreeModule(Current->Player, Current->Machine);
    Current.reset();
}

// The view as JSON: format, title, order, pattern, row, speed, tempo, paused, seconds heard since
// playback started, one level (0..64) per channel and the muted channels; "null" when nothing
// plays.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kyv_mod_state() {
    static const char* kNone = "null";
    if (!Current) return kNone;
    Playing& r = *Current;
    const player::Player& p = r.Player;
    static const char* kFormats[] = {"unknown", "MOD", "S3M", "XM"};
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
    AppendJsonString(s, kFormats[kind < 4 ? kind : 0]);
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
    s += "]}";
    return s.c_str();
}
