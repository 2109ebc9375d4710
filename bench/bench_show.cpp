// The whole show headless: virtual seconds per wall second, without output files, with its
// pictures as a Y4M stream written to /dev/null (the conversion and the writes, not a disk), and
// as an MP4 through ffmpeg with the sound (skipped without ffmpeg; it uses every core), at the
// default encoder preset (veryfast, argument 0) and the fastest (ultrafast, argument 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "host/files/video_writer.h"
#include "host/files/video_picture.h"
#include "pc/pc.h"
#include "show/show.h"

namespace {

// The show once with these sinks attached; the counters say how fast.
void RunShow(benchmark::State& state, pc::FrameSink* frames, pc::AudioSink* audio, void (*finish)(void*) = nullptr,
             void* finishing = nullptr) {
    double virtualSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        auto machine = std::make_unique<pc::Pc>();
        pc::ScriptedConsole console;
        machine->Screen.View = &console;
        machine->Video.Sink = frames;
        machine->Audio = audio;
        machine->DosServices.SetCurrentDirectory(KYV_ASSET_DIR);
        machine->DosServices.SetEnvironment({"ULTRASND=220,1,1,11,11"});
        auto show = std::make_unique<show::Show>();
        auto start = std::chrono::steady_clock::now();
        try {
            show::ShowMain(*show, *machine);
        } catch (const pc::ProgramExit&) {
        }
        pc::FlushAudio(*machine);
        if (finish) finish(finishing);
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        virtualSeconds += double(machine->Clock.Now()) / double(pc::kNanosPerSecond);
    }
    state.counters["virtual_s"] = virtualSeconds / double(state.iterations());
    state.counters["x_realtime"] = wallSeconds > 0 ? virtualSeconds / wallSeconds : 0;
}

void BM_WholeShowHeadless(benchmark::State& state) { RunShow(state, nullptr, nullptr); }
BENCHMARK(BM_WholeShowHeadless)->Unit(benchmark::kMillisecond)->Iterations(1);

struct Y4mToNull : pc::FrameSink {
    std::FILE* Out = std::fopen("/dev/null", "wb");
    host::Y4mFrames Frames;
    bool Failed = false;
    Y4mToNull() { Failed = !Out || !host::Y4mFrames::WriteHeader(Out); }
    ~Y4mToNull() override {
        if (Out) std::fclose(Out);
    }
    void OnFrame(const pc::Frame& frame) override { Failed |= !Frames.WriteFrame(frame, Out); }
};

void BM_WholeShowY4mToDevNull(benchmark::State& state) {
    Y4mToNull sink;
    RunShow(state, &sink, nullptr);
    if (sink.Failed) state.SkipWithError("writing to /dev/null failed");
}
BENCHMARK(BM_WholeShowY4mToDevNull)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WholeShowMp4(benchmark::State& state) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    const auto path = std::filesystem::temp_directory_path() / "kyv_bench_show.mp4";
    host::VideoWriter video(path.string(), 44100, state.range(0) ? "ultrafast" : "veryfast");
    state.SetLabel(state.range(0) ? "ultrafast" : "veryfast");
    RunShow(state, &video, &video, [](void* v) { static_cast<host::VideoWriter*>(v)->Finish(); }, &video);
    if (!video.Ok()) state.SkipWithError(video.Error().c_str());
    std::error_code ec;
    std::filesystem::remove(path, ec);
}
BENCHMARK(BM_WholeShowMp4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
