// The whole show headless, without output files: virtual seconds per wall second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "pc/pc.h"
#include "show/show.h"

namespace {

void BM_WholeShowHeadless(benchmark::State& state) {
    double virtualSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        auto machine = std::make_unique<pc::Pc>();
        pc::ScriptedConsole console;
        machine->Screen.View = &console;
        machine->DosServices.SetCurrentDirectory(KYV_ASSET_DIR);
        machine->DosServices.SetEnvironment({"ULTRASND=220,1,1,11,11"});
        auto show = std::make_unique<show::Show>();
        auto start = std::chrono::steady_clock::now();
        try {
            show::ShowMain(*show, *machine);
        } catch (const pc::ProgramExit&) {
        }
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        virtualSeconds += double(machine->Clock.Now()) / double(pc::kNanosPerSecond);
    }
    state.counters["virtual_s"] = virtualSeconds / double(state.iterations());
    state.counters["x_realtime"] = wallSeconds > 0 ? virtualSeconds / wallSeconds : 0;
}
BENCHMARK(BM_WholeShowHeadless)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
