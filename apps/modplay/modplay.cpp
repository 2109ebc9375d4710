// modplay: loads one module into the player on an emulated PC with its card and plays it: live
// through the host's sound device with a terminal view, or headless: facts about the module, the
// rows as they start, or the sound as a WAV file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/live_audio.h"
#include "host/terminal.h"
#include "host/terminal_view.h"
#include "host/wav_writer.h"
#include "pc/pc.h"
#include "player/player.h"

namespace {

constexpr double kMaxSeconds = 600.0;
constexpr pc::VTime kStepNs = 10 * pc::kNanosPerMs;
// Live: sound queued ahead of what is heard. Long enough that a busy machine does not starve
// the device, short enough that keys act at once.
constexpr double kAudioLeadSeconds = 0.08;
constexpr int kRedrawMs = 125;   // the view's refresh, eight times a second
constexpr int kIdleWaitMs = 10;  // the sleep between looks at the queue and the keys
constexpr int kRenderStepsPerPass = 50;
constexpr uint16_t kVolumeStep = 4;

struct Options {
    std::string File;
    bool Info = false;
    bool Timeline = false;
    std::string Wav;
    double Seconds = -1;  // < 0: until the song first wraps
    int Order = -1;
    bool PcTimer = false;
    bool NoDma = false;
    pc::CardSettings Card = {};
    bool Quiet = false;
    bool Loop = false;
    bool ExactTempo = false;
};

const char* kUsage =
    "usage: modplay FILE [--info] [--timeline] [--wav FILE] [--seconds N] [--order N] [--loop]\n"
    "                    [--gus PORT,DMA,DMA2,IRQ,IRQ2] [--pc-timer] [--no-dma] [--exact-tempo] [--quiet]\n"
    "\n"
    "Plays a MOD, S3M or XM module on the emulated sound card. Without --info, --timeline or\n"
    "--wav it plays live through the sound device, with a view of the song when the output is a\n"
    "terminal; keys: q or Esc quit, space pause, left/right previous/next order, + and - volume.\n"
    "\n"
    "  --info           facts about the module, then exit\n"
    "  --timeline       print seconds,order,pattern,row at every row start (headless)\n"
    "  --wav FILE       render the sound to a WAV file (headless, as fast as possible)\n"
    "  --seconds N      play N seconds instead of stopping when the song first wraps\n"
    "  --order N        start at order N\n"
    "  --loop           play on when the song wraps to its restart order\n"
    "  --gus P,D,D2,I,I2  the card's base port (hex), DMA channels and IRQs (default 220,1,1,11,11)\n"
    "  --pc-timer       drive the player from the PC timer instead of the card's timer\n"
    "  --no-dma         upload the samples through the card's ports instead of DMA\n"
    "  --exact-tempo    ticks at exactly tempo x 2/5 per second, as the formats define, instead of\n"
    "                   the player's whole ticks per second\n"
    "  --quiet          no speed report after a headless run\n";

bool ParseGus(const std::string& text, pc::CardSettings& card) {
    unsigned port = 0, dma = 0, dma2 = 0, irq = 0, irq2 = 0;
    if (std::sscanf(text.c_str(), "%x,%u,%u,%u,%u", &port, &dma, &dma2, &irq, &irq2) != 5) return false;
    card.Port = uint16_t(port);
    card.Dma = uint8_t(dma);
    card.Dma2 = uint8_t(dma2);
    card.Irq = uint8_t(irq);
    card.Irq2 = uint8_t(irq2);
    return true;
}

bool ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--info") o.Info = true;
        else if (a == "--timeline") o.Timeline = true;
        else if (a == "--pc-timer") o.PcTimer = true;
        else if (a == "--no-dma") o.NoDma = true;
        else if (a == "--quiet") o.Quiet = true;
        else if (a == "--loop") o.Loop = true;
        else if (a == "--exact-tempo") o.ExactTempo = true;
        else if (a == "--wav") {
            if (!next(o.Wav)) return false;
        } else if (a == "--seconds") {
            if (!next(v)) return false;
            o.Seconds = std::atof(v.c_str());
        } else if (a == "--order") {
            if (!next(v)) return false;
            o.Order = std::atoi(v.c_str());
        } else if (a == "--gus") {
            if (!next(v) || !ParseGus(v, o.Card)) return false;
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else if (o.File.empty()) {
            o.File = a;
        } else {
            return false;
        }
    }
    return !o.File.empty();
}

const char* FormatName(uint8_t kind) {
    switch (kind) {
    case 1: return "MOD";
    case 2: return "S3M";
    case 3: return "XM";
    default: return "unknown";
    }
}

const char* StatusText(uint8_t status) {
    switch (status) {
    case 0: return "loaded";
    case 1: return "the file could not be opened";
    case 3: return "not enough conventional memory";
    case 4: return "unknown format";
    case 5: return "XM version below 0104h";
    case 6: return "a read or seek failed, or the file ended early";
    default: return "unknown status";
    }
}

struct Run {
    player::Player Player;
    bool Timeline = false;
    bool StopAtWrap = true;
    bool Wrapped = false;
    pc::Pc* Machine = nullptr;
    pc::VTime Start = 0;
    uint16_t LastOrder = 0;  // the last row played before the song wrapped
    uint16_t LastRow = 0;
    std::vector<char> Line = std::vector<char>(64);
};

void OnRow(void* context, uint16_t order, uint8_t pattern, uint16_t row) {
    Run& r = *static_cast<Run*>(context);
    if (r.Wrapped) return;
    if (r.StopAtWrap && r.Player.Engine.LoopCount != 0) {
        r.Wrapped = true;
        return;
    }
    r.LastOrder = order;
    r.LastRow = row;
    if (!r.Timeline) return;
    const double seconds = double(r.Machine->Clock.Now() - r.Start) / double(pc::kNanosPerSecond);
    std::printf("%.3f,%u,%u,%u\n", seconds, unsigned(order), unsigned(pattern), unsigned(row));
}

enum class Ending : uint8_t { SongEnd, TimeLimit, Quit, Signal };

const char* EndingText(Ending e) {
    switch (e) {
    case Ending::SongEnd: return "end of song";
    case Ending::TimeLimit: return "time limit";
    case Ending::Quit: return "stopped";
    case Ending::Signal: return "interrupted";
    }
    return "";
}

// The state the view shows, read as the foreground may: single values the handler writes.
host::ViewState Snapshot(const Run& run, const std::string& file, const host::LiveAudio& audio, double startSeconds,
                         bool looping) {
    const player::Player& p = run.Player;
    host::ViewState v;
    v.File = file;
    v.Format = FormatName(player::GetFormatKind(p));
    v.Title = player::GetSongTitle(p);
    v.ElapsedSeconds = audio.HeardSeconds() - startSeconds;
    v.Order = player::GetCurrentOrder(p);
    v.OrderCount = player::GetOrderCount(p);
    v.Pattern = player::GetCurrentPattern(p);
    v.Row = player::GetCurrentRow(p);
    v.Rows = player::GetOrderRows(p, v.Order);
    v.Speed = player::GetSpeed(p);
    v.Tempo = player::GetTempo(p);
    v.MasterVolume = player::GetMasterVolume(p);
    v.Paused = audio.Paused();
    v.Looping = looping;
    const unsigned channels = std::min<unsigned>(player::GetUsedChannels(p), 32);
    for (unsigned c = 0; c < channels; ++c) {
        host::ChannelView ch;
        ch.Level = player::GetChannelLevel(p, uint8_t(c));
        ch.Semitone = player::GetChannelSemitone(p, uint8_t(c));
        ch.Octave = player::GetChannelOctave(p, uint8_t(c));
        ch.Instrument = player::GetChannelInstrument(p, uint8_t(c));
        ch.Triggered = player::GetChannelRecentTrigger(p, uint8_t(c)) != 0;
        v.Channels.push_back(ch);
    }
    return v;
}

// Plays through the sound device until the song wraps (unless looping), the time limit, a quit
// key or a signal. The virtual clock runs only while the device's queue is short of the lead, so
// it follows the wall clock at the pace the device takes the sound.
int PlayLive(const Options& o, pc::Pc& machine, Run& run) {
    player::Player& p = run.Player;
    const std::string file = std::filesystem::path(o.File).filename().string();
    host::LiveAudio audio;
    if (!audio.Open()) {
        std::fprintf(stderr,
                     "modplay: no sound device could be opened (%s); use --wav FILE to write the sound to a WAV "
                     "file instead\n",
                     audio.Error.c_str());
        return 1;
    }
    host::Terminal term;
    term.StartKeys();
    const bool view = term.StartScreen();
    if (!view) {
        std::printf("%s  %s", file.c_str(), FormatName(player::GetFormatKind(p)));
        const std::string title = host::PrintableTitle(player::GetSongTitle(p));
        if (!title.empty()) std::printf("  \"%s\"", title.c_str());
        std::printf("  %u channels, %u orders\n", unsigned(player::GetUsedChannels(p)),
                    unsigned(player::GetOrderCount(p)));
        std::fflush(stdout);
    }

    pc::FlushAudio(machine);  // the sound starts with playback, not with the load
    machine.Audio = &audio;
    player::StartPlayback(p, machine, 255, 36, o.PcTimer ? 0 : 1);
    if (o.Order >= 0) player::JumpToOrder(p, machine, uint16_t(o.Order));
    run.Start = machine.Clock.Now();
    const double startSeconds = double(run.Start) / double(pc::kNanosPerSecond);
    const bool limited = o.Seconds >= 0;
    const pc::VTime end = run.Start + pc::VTime(std::max(o.Seconds, 0.0) * double(pc::kNanosPerSecond));

    Ending ending = Ending::SongEnd;
    bool rendering = true;  // false once the song is over and only the queue plays out
    bool stopping = false;
    using WallClock = std::chrono::steady_clock;
    auto nextDraw = WallClock::now();
    int waitMs = 0;
    for (;;) {
        std::string bytes;
        term.ReadKeys(bytes, waitMs);
        waitMs = kIdleWaitMs;
        bool redrawNow = false;
        for (host::Key key : host::DecodeKeys(bytes)) {
            redrawNow = true;
            switch (key) {
            case host::Key::Quit:
                ending = Ending::Quit;
                stopping = true;
                break;
            case host::Key::Pause: audio.SetPaused(!audio.Paused()); break;
            case host::Key::PreviousOrder: {
                const uint16_t order = player::GetCurrentOrder(p);
                player::JumpToOrder(p, machine, order > 0 ? uint16_t(order - 1) : 0);
                break;
            }
            case host::Key::NextOrder:
                // The last order has no next one: JumpToOrder leaves the song where it is.
                player::JumpToOrder(p, machine, uint16_t(player::GetCurrentOrder(p) + 1));
                break;
            case host::Key::VolumeUp:
            case host::Key::VolumeDown: {
                const int step = key == host::Key::VolumeUp ? kVolumeStep : -kVolumeStep;
                const int volume = player::GetMasterVolume(p) + step;
                player::SetMasterVolume(p, machine, uint16_t(std::clamp(volume, 0, 64)));
                break;
            }
            }
        }
        if (host::Terminal::StopSignalled()) {
            ending = Ending::Signal;
            stopping = true;
        }
        if (stopping) break;

        if (rendering && !audio.Paused()) {
            for (int i = 0; i < kRenderStepsPerPass && audio.QueuedSeconds() < kAudioLeadSeconds; ++i) {
                if (run.Wrapped || (limited && machine.Clock.Now() >= end)) break;
                const pc::VTime step = limited ? std::min(kStepNs, end - machine.Clock.Now()) : kStepNs;
                machine.Clock.AdvanceBy(step);
                waitMs = 0;
            }
            if (run.Wrapped || (limited && machine.Clock.Now() >= end)) {
                ending = run.Wrapped ? Ending::SongEnd : Ending::TimeLimit;
                rendering = false;
                pc::FlushAudio(machine);
                audio.Flush();
            }
        }
        // Once everything is queued, the song ends when the device has played it all.
        if (!rendering && audio.QueuedSeconds() <= 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(audio.DeviceBufferSeconds()));
            break;
        }

        if (view && (redrawNow || WallClock::now() >= nextDraw)) {
            size_t columns = 0, rows = 0;
            term.Size(columns, rows);
            term.Draw(host::FormatView(Snapshot(run, file, audio, startSeconds, o.Loop), columns, rows));
            nextDraw = WallClock::now() + std::chrono::milliseconds(kRedrawMs);
        }
    }
    host::ViewState last = Snapshot(run, file, audio, startSeconds, o.Loop);
    if (run.Wrapped) {
        // The song wrapped at a row that was never heard: tell where it ended.
        last.Order = run.LastOrder;
        last.Row = run.LastRow;
    }
    player::StopPlayback(p, machine);
    player::FreeModule(p, machine);
    machine.Audio = nullptr;
    term.Restore();
    std::printf("%s\n", host::FormatFinalLine(last, EndingText(ending)).c_str());
    std::fflush(stdout);
    return ending == Ending::Signal ? 130 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (!ParseArgs(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::filesystem::path path(o.File);
    pc::Pc machine(o.Card);
    std::unique_ptr<host::WavWriter> wav;
    if (!o.Wav.empty()) {
        wav = std::make_unique<host::WavWriter>(o.Wav);
        if (!wav->Ok()) {
            std::fprintf(stderr, "modplay: cannot write %s\n", o.Wav.c_str());
            return 1;
        }
    }
    machine.DosServices.SetCurrentDirectory(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    machine.DosServices.SetEnvironment({pc::UltrasndSetting(o.Card)});

    auto run = std::make_unique<Run>();
    run->Machine = &machine;
    run->Timeline = o.Timeline;
    run->StopAtWrap = o.Seconds < 0 && !o.Loop;
    player::Player& p = run->Player;
    player::SetCardIrq(p, player::GetCardIrq(p, machine));
    player::SetCardDma(p, player::GetCardDma(p, machine));
    player::SetCardPort(p, player::GetCardPort(p, machine));
    const uint8_t status = player::LoadModule(p, machine, path.filename().string(), 0, o.NoDma ? 0 : 1);
    if (o.Info) {
        std::printf("file: %s\n", o.File.c_str());
        std::printf("format: %s\n", FormatName(player::GetFormatKind(p)));
        std::printf("title: %s\n", player::GetSongTitle(p));
        std::printf("file channels: %u\n", unsigned(player::GetFileChannels(p)));
        std::printf("used channels: %u\n", unsigned(player::GetUsedChannels(p)));
        std::printf("orders: %u\n", unsigned(player::GetOrderCount(p)));
        std::printf("restart order: %u\n", unsigned(player::GetRestartOrder(p)));
        std::printf("patterns: %u\n", unsigned(player::GetPatternCount(p)));
        std::printf("instruments: %u\n", unsigned(player::GetInstrumentCount(p)));
        unsigned samples = 0;
        for (unsigned i = 0; i < player::GetInstrumentCount(p) && i < 128; ++i)
            samples += player::GetSampleCount(p, machine, uint8_t(i));
        std::printf("samples: %u\n", samples);
        std::printf("load status: %u (%s)\n", unsigned(status), StatusText(status));
        std::printf("module bytes: %u\n", unsigned(player::GetModuleBytes(p)));
        std::printf("card memory used: %u\n", unsigned(player::GetCardMemoryUsed(p)));
    }
    if (status != 0) {
        std::fprintf(stderr, "modplay: %s does not load: LoadStatus %u (%s)\n", o.File.c_str(), unsigned(status),
                     StatusText(status));
        return 1;
    }
    p.RowObserver = OnRow;
    p.RowObserverContext = run.get();
    player::SetExactTempo(p, machine, o.ExactTempo ? 1 : 0);
    if (!o.Timeline && o.Wav.empty()) {
        if (o.Info) return 0;
        return PlayLive(o, machine, *run);
    }

    if (o.Timeline) std::printf("seconds,order,pattern,row\n");
    // The sound starts with playback, as the timeline does: what the card made while the
    // samples went up is dropped.
    pc::FlushAudio(machine);
    machine.Audio = wav.get();
    player::StartPlayback(p, machine, 255, 36, o.PcTimer ? 0 : 1);
    if (o.Order >= 0) player::JumpToOrder(p, machine, uint16_t(o.Order));
    run->Start = machine.Clock.Now();
    const double limit = o.Seconds >= 0 ? std::min(o.Seconds, kMaxSeconds) : kMaxSeconds;
    const pc::VTime end = run->Start + pc::VTime(limit * double(pc::kNanosPerSecond));
    const auto wallStart = std::chrono::steady_clock::now();
    while (machine.Clock.Now() < end && !run->Wrapped) {
        const pc::VTime step = std::min(kStepNs, end - machine.Clock.Now());
        machine.Clock.AdvanceBy(step);
    }
    player::StopPlayback(p, machine);
    player::FreeModule(p, machine);
    pc::FlushAudio(machine);
    if (wav) wav->Finish();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double song = double(machine.Clock.Now() - run->Start) / double(pc::kNanosPerSecond);
    if (!o.Quiet) {
        std::fprintf(stderr, "modplay: %.3f song seconds in %.3f s (%.0f song-seconds per second)\n", song, wall,
                     wall > 0 ? song / wall : 0.0);
    }
    return 0;
}
