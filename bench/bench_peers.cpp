// modplay --wav against the stock players openmpt123 and xmp, each rendering a whole song to a
// WAV file on a RAM disk (/dev/shm when there is one) at 44.1 kHz, on one core: the benchmark
// pins itself to the first CPU it may use and the players inherit that. Each player stops at
// its own song end; a case's figure is song-seconds (the WAV's length) per wall-second of the
// whole process, loading included, from the fastest of five runs (the least disturbed by
// whatever else the machine runs); the WAV of the run before is removed first, untimed. A peer that is not installed is skipped.
//
// The files: the real modules of the shared folder where they have the kind (4-, 8- and
// 16-channel MOD, 8- and 22-channel XM), and busy songs written here for the kinds it lacks
// (16- and 32-channel S3M, 16- and 22-channel XM with every channel used). At the end a table
// gives modplay's speed over each peer's, against the goals (3x openmpt123, 1.5x xmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "modules_dir.h"
#include "modwriter/mod_writer.h"
#include "modwriter/s3m_writer.h"
#include "modwriter/xm_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path WorkDir() {
    const fs::path shm = "/dev/shm";
    fs::path base = fs::is_directory(shm) ? shm : fs::temp_directory_path();
    fs::path dir = base / "kyv_bench_peers";
    fs::create_directories(dir);
    return dir;
}

// A looped tone of `period` samples with a few harmonics, 8-bit.
std::vector<int> Tone(size_t length, int period, int amplitude) {
    std::vector<int> v(length);
    for (size_t i = 0; i < length; ++i) {
        double p = 2 * M_PI * double(i) / period;
        v[i] = int(std::lround(amplitude * (0.7 * std::sin(p) + 0.2 * std::sin(3 * p) + 0.1 * std::sin(5 * p))));
    }
    return v;
}

// Four patterns of notes on every channel every row, volumes changing from row to row.
fs::path WriteBusyS3m(const fs::path& dir, int channels) {
    modwriter::S3mSong song;
    song.Title = "busy s3m";
    song.Orders = {0, 1, 2, 3, 0xFF};
    for (int i = 0; i < 8; ++i) {
        modwriter::S3mSample s;
        s.Name = "tone";
        for (int v : Tone(4096, 16 + 4 * i, 100)) s.Data.push_back(uint8_t(v + 128));
        s.LoopStart = 0;
        s.LoopEnd = 4096;
        s.Flags = 1;
        s.C4Rate = 8363 + 500 * uint32_t(i);
        song.Samples.push_back(s);
    }
    for (int i = 0; i < 32; ++i) song.ChannelSettings[size_t(i)] = i < channels ? uint8_t(i % 16) : 0xFF;
    for (int p = 0; p < 4; ++p) {
        modwriter::S3mPattern pat;
        for (int row = 0; row < 64; ++row)
            for (int c = 0; c < channels; ++c) {
                auto& cell = pat.Rows[size_t(row)][size_t(c)];
                cell.Note = uint8_t((3 + (row + c) % 3) * 16 + (row * 5 + c * 7 + p) % 12);
                cell.Instrument = uint8_t(1 + (c + p) % 8);
                cell.Volume = uint8_t(20 + (row * 3 + c * 11) % 44);
                if (row % 4 == 2) cell.Command = modwriter::S3mCommand('D'), cell.Info = 0x02;  // slide down
            }
        song.Patterns.push_back(pat);
    }
    fs::path path = dir / ("busy" + std::to_string(channels) + ".s3m");
    modwriter::SaveFile(path.string(), modwriter::WriteS3m(song));
    return path;
}

fs::path WriteBusyXm(const fs::path& dir, int channels) {
    modwriter::XmSong song;
    song.Title = "busy xm";
    song.Orders = {0, 1, 2, 3};
    song.Channels = uint16_t(channels);
    for (int i = 0; i < 8; ++i) {
        modwriter::XmInstrument in;
        in.Name = "tone";
        modwriter::XmSample s;
        s.Pcm = Tone(4096, 16 + 4 * i, 100);
        s.LoopStart = 0;
        s.LoopLength = 4096;
        s.LoopType = i % 3 == 2 ? 2 : 1;
        in.Samples.push_back(s);
        // a short volume envelope, so volumes move on every tick
        in.VolumeEnvelope.Points = {{0, 64}, {8, 40}, {40, 20}};
        in.VolumeEnvelope.Flags = 1;
        in.Fadeout = 800;
        song.Instruments.push_back(in);
    }
    for (int p = 0; p < 4; ++p) {
        modwriter::XmPattern pat(64);
        for (int row = 0; row < 64; ++row)
            for (int c = 0; c < channels; ++c) {
                auto& cell = pat.Cells[size_t(row)][size_t(c)];
                cell.Note = uint8_t(37 + (row * 5 + c * 7 + p) % 24);
                cell.Instrument = uint8_t(1 + (c + p) % 8);
                cell.Volume = uint8_t(0x10 + 20 + (row * 3 + c * 11) % 44);
            }
        song.Patterns.push_back(pat);
    }
    fs::path path = dir / ("busy" + std::to_string(channels) + ".xm");
    modwriter::SaveFile(path.string(), modwriter::WriteXm(song));
    return path;
}

// Seconds of sound in a 16-bit WAV file, from its header; 0 when it is not one.
double WavSeconds(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> h(44);
    if (!in.read(reinterpret_cast<char*>(h.data()), 44)) return 0;
    auto u32 = [&](size_t at) { return uint32_t(h[at] | h[at + 1] << 8 | h[at + 2] << 16 | uint32_t(h[at + 3]) << 24); };
    const uint32_t byteRate = u32(28);
    // the data chunk's size as the file holds it (some writers leave the header's at 0)
    const uintmax_t size = fs::file_size(path);
    return byteRate ? double(size - 44) / byteRate : 0;
}

bool Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Installed(const std::string& program) {
    return Run({"sh", "-c", "command -v " + program + " >/dev/null"});
}

std::vector<std::string> Command(const std::string& player, const fs::path& song, const fs::path& wav) {
    if (player == "modplay") {
        // KYV_BENCH_MODPLAY names another build's modplay, to compare two builds
        const char* other = std::getenv("KYV_BENCH_MODPLAY");
        return {other ? other : KYV_MODPLAY, song.string(), "--wav", wav.string(), "--quiet"};
    }
    if (player == "openmpt123")
        return {"openmpt123", "--batch", "--quiet", "--force", "--samplerate", "44100", "--no-float", "-o", wav.string(),
                song.string()};
    return {"xmp", "--quiet", "-f", "44100", "-o", wav.string(), song.string()};
}

struct Result {
    double SongSeconds = 0, WallSeconds = 0;  // of the fastest run
    double Speed() const { return WallSeconds > 0 ? SongSeconds / WallSeconds : 0; }
};
std::map<std::string, std::map<std::string, Result>> gResults;  // [file kind][player]

void Render(benchmark::State& state, std::string kind, fs::path song, std::string player) {
    if (player != "modplay" && !Installed(player)) {
        state.SkipWithError((player + " is not installed").c_str());
        return;
    }
    const fs::path wav = WorkDir() / (player + ".wav");
    Result r;
    for (auto _ : state) {
        // each run writes a new file: no player pays for freeing the one before
        fs::remove(wav);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = Run(Command(player, song, wav));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        if (!ok) {
            state.SkipWithError((player + " failed").c_str());
            return;
        }
        if (r.WallSeconds == 0 || wall < r.WallSeconds) {
            r.SongSeconds = WavSeconds(wav);
            r.WallSeconds = wall;
        }
    }
    fs::remove(wav);
    state.counters["song_s"] = r.SongSeconds;
    state.counters["song_s_per_s"] = r.Speed();
    gResults[kind][player] = r;
}

void PinToOneCpu() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            sched_setaffinity(0, sizeof set, &set);
            std::printf("pinned to CPU %d\n", cpu);
            return;
        }
}

}  // namespace

int main(int argc, char** argv) {
    PinToOneCpu();
    const fs::path shared = kyvtest::ModulesDir();
    const fs::path dir = WorkDir();
    std::vector<std::pair<std::string, fs::path>> files;
    auto real = [&](const char* kind, const char* name) {
        if (fs::exists(shared / name)) files.push_back({kind, shared / name});
        else std::printf("%s: %s not found, skipped\n", kind, (shared / name).c_str());
    };
    real("MOD 4ch", "CV_BOSS.MOD");
    real("MOD 8ch", "misimprm.mod");
    real("MOD 16ch", "soap_bubble.mod");
    files.push_back({"S3M 16ch", WriteBusyS3m(dir, 16)});
    files.push_back({"S3M 32ch", WriteBusyS3m(dir, 32)});
    real("XM 8ch", "heroes01.xm");
    files.push_back({"XM 16ch", WriteBusyXm(dir, 16)});
    real("XM 22ch (13 used)", "xyce-dans_la_rue.xm");
    files.push_back({"XM 22ch", WriteBusyXm(dir, 22)});
    const char* players[] = {"modplay", "openmpt123", "xmp"};
    for (const auto& [kind, path] : files)
        for (const char* player : players)
            benchmark::RegisterBenchmark((kind + "/" + player).c_str(), Render, kind, path, std::string(player))
                ->UseManualTime()
                ->Iterations(5)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-20s %12s %12s %12s %14s %10s\n", "file", "modplay", "openmpt123", "xmp", "vs openmpt123", "vs xmp");
    for (const auto& [kind, path] : files) {
        auto& r = gResults[kind];
        auto speed = [&](const char* p) { return r.count(p) ? r[p].Speed() : 0.0; };
        auto ratio = [&](const char* p, double goal) {
            char text[32];
            if (speed(p) <= 0 || speed("modplay") <= 0) return std::string("-");
            const double x = speed("modplay") / speed(p);
            std::snprintf(text, sizeof text, "%.2fx%s", x, x >= goal ? "" : " (<goal)");
            return std::string(text);
        };
        std::printf("%-20s %12.0f %12.0f %12.0f %14s %10s\n", kind.c_str(), speed("modplay"), speed("openmpt123"),
                    speed("xmp"), ratio("openmpt123", 3.0).c_str(), ratio("xmp", 1.5).c_str());
    }
    return 0;
}
