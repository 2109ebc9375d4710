// The player on the emulated machine: song-seconds rendered per wall-second for a busy 4-channel
// MOD written by the module writer, with the card mixing and without a card (the engine alone).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "modwriter/mod_writer.h"
#include "session/session.h"

namespace {

std::filesystem::path WriteBusySong() {
    modwriter::ModSong song;
    song.Title = "bench";
    song.Orders = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i) {
        modwriter::ModSample s;
        s.Data = modwriter::SquareWaveSample(4000, 20 + 6 * i, 50);
        s.LoopStartWords = 0;
        s.LoopLengthWords = 2000;
        song.Samples.push_back(s);
    }
    for (int p = 0; p < 2; ++p) {
        modwriter::ModPattern pat(4);
        for (int row = 0; row < 64; ++row)
            for (int c = 0; c < 4; ++c)
                pat.At(row, c) = {modwriter::ModPeriod(2, (row * 5 + c * 3 + p) % 12), uint8_t(c + 1), 0, 0};
        song.Patterns.push_back(pat);
    }
    const auto dir = std::filesystem::temp_directory_path() / "kyv_bench_player";
    std::filesystem::create_directories(dir);
    modwriter::SaveFile((dir / "busy.mod").string(), modwriter::WriteMod(song));
    return dir;
}

void RenderSong(benchmark::State& state, bool card) {
    const auto dir = WriteBusySong();
    constexpr int kSongSeconds = 10;
    for (auto _ : state) {
        pc::CardSettings settings;
        settings.Present = card;
        session::ModuleSession s(settings);
        s.Load(dir / "busy.mod");
        // Without a card no card interrupt comes: the PC timer drives the engine.
        session::StartSettings start;
        start.CardTimer = card;
        s.Start(nullptr, start);
        s.Step(kSongSeconds * pc::kNanosPerSecond);
        player::StopPlayback(s.Player, s.Machine);
        benchmark::DoNotOptimize(s.Player.Engine.InterruptCount);
    }
    state.counters["song_s_per_s"] =
        benchmark::Counter(double(kSongSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlayerWithCard(benchmark::State& state) { RenderSong(state, true); }
void BM_PlayerEngineOnly(benchmark::State& state) { RenderSong(state, false); }

BENCHMARK(BM_PlayerWithCard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerEngineOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
