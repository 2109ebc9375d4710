// modplay: loads one module into the player on an emulated PC with its card and plays it
// headless: facts about the module, the rows as they start, or the sound as a WAV file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/wav_writer.h"
#include "pc/pc.h"
#include "player/player.h"

namespace {

constexpr double kMaxSeconds = 600.0;
constexpr pc::VTime kStepNs = 10 * pc::kNanosPerMs;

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
};

const char* kUsage =
    "usage: modplay FILE [--info] [--timeline] [--wav FILE] [--seconds N] [--order N]\n"
    "                    [--gus PORT,DMA,DMA2,IRQ,IRQ2] [--pc-timer] [--no-dma]\n";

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
    std::vector<char> Line = std::vector<char>(64);
};

void OnRow(void* context, uint16_t order, uint8_t pattern, uint16_t row) {
    Run& r = *static_cast<Run*>(context);
    if (r.Wrapped) return;
    if (r.StopAtWrap && r.Player.Engine.LoopCount != 0) {
        r.Wrapped = true;
        return;
    }
    if (!r.Timeline) return;
    const double seconds = double(r.Machine->Clock.Now() - r.Start) / double(pc::kNanosPerSecond);
    std::printf("%.3f,%u,%u,%u\n", seconds, unsigned(order), unsigned(pattern), unsigned(row));
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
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
        machine.Audio = wav.get();
    }
    machine.DosServices.SetCurrentDirectory(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    machine.DosServices.SetEnvironment({pc::UltrasndSetting(o.Card)});

    auto run = std::make_unique<Run>();
    run->Machine = &machine;
    run->Timeline = o.Timeline;
    run->StopAtWrap = o.Seconds < 0;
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
    if (!o.Timeline && o.Wav.empty()) return 0;

    if (o.Timeline) std::printf("seconds,order,pattern,row\n");
    p.RowObserver = OnRow;
    p.RowObserverContext = run.get();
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
