// The length scan beside playback: for each real module of the shared folder, the scan of all
// its subsongs and the render of its first subsong (engine and card, up to its wrap), each in
// wall time per song; the scan is meant to cost at most 2% of the render ("scan_percent"). And
// the fast-forward of a seek 10 minutes into each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "modules_dir.h"
#include "pc/pc.h"
#include "player/player.h"
#include "player/song_length.h"

namespace {

struct Loaded {
    pc::Pc Machine;
    player::Player P;
    bool Ok = false;
    explicit Loaded(const std::filesystem::path& file) {
        Machine.DosServices.SetCurrentDirectory(file.parent_path());
        player::SetCardPort(P, 0x220);
        player::SetCardIrq(P, 11);
        player::SetCardDma(P, 1);
        Ok = player::LoadModule(P, Machine, file.filename().string(), 0, 1) == 0;
    }
};

// The render's wall time, once: playback to the scan's end.
double RenderSeconds(Loaded& song, const player::PlayScan& scan) {
    const auto start = std::chrono::steady_clock::now();
    player::StartPlayback(song.P, song.Machine, 255, 36, 1);
    song.Machine.Clock.AdvanceBy(pc::VTime(scan.Seconds * double(pc::kNanosPerSecond)));
    pc::FlushAudio(song.Machine);
    player::StopPlayback(song.P, song.Machine);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SongLength(benchmark::State& state, std::filesystem::path file) {
    Loaded song(file);
    if (!song.Ok) {
        state.SkipWithError("does not load");
        return;
    }
    size_t subsongs = 0;
    for (auto _ : state) {
        const auto found = player::FindSubsongs(song.P, song.Machine, {});
        subsongs = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    const player::PlayScan first = player::ScanPlay(song.P, song.Machine, {});
    // A sink that takes the sound as a render would, so the card mixes every frame.
    struct Null : pc::AudioSink {
        void OnAudio(const int16_t*, size_t, uint32_t, uint32_t, pc::VTime) override {}
    } sink;
    song.Machine.Audio = &sink;
    const double render = RenderSeconds(song, first);
    song.Machine.Audio = nullptr;
    state.counters["song_s"] = first.Seconds;
    state.counters["subsongs"] = double(subsongs);
    state.counters["render_ms"] = render * 1e3;
    // The scan's share of the render, from a timing of its own (the loop's time is not known here).
    constexpr int kScans = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kScans; ++i) benchmark::DoNotOptimize(player::FindSubsongs(song.P, song.Machine, {}).data());
    const double scan = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kScans;
    state.counters["scan_percent"] = 100 * scan / render;
}

// A seek to 10 minutes: a fresh start, then the machine fast-forwarded with the card's sound
// skipped (the song loops on past its end). Meant to take under 0.3 s.
void BM_SeekTenMinutes(benchmark::State& state, std::filesystem::path file) {
    for (auto _ : state) {
        state.PauseTiming();
        Loaded song(file);
        state.ResumeTiming();
        player::StartPlayback(song.P, song.Machine, 255, 36, 1);
        pc::FastForward(song.Machine, song.Machine.Clock.Now() + 600 * pc::kNanosPerSecond);
        benchmark::DoNotOptimize(song.P.Engine.InterruptCount);
    }
}

int RegisterModules() {
    const std::filesystem::path dir = kyvtest::ModulesDir();
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string ext = entry.path().extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".mod" || ext == ".s3m" || ext == ".xm") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        benchmark::RegisterBenchmark(("BM_SongLength/" + f.filename().string()).c_str(), BM_SongLength, f)
            ->Unit(benchmark::kMicrosecond);
    for (const auto& f : files)
        benchmark::RegisterBenchmark(("BM_SeekTenMinutes/" + f.filename().string()).c_str(), BM_SeekTenMinutes, f)
            ->Unit(benchmark::kMillisecond);
    return 0;
}
const int kRegistered = RegisterModules();

}  // namespace

BENCHMARK_MAIN();
