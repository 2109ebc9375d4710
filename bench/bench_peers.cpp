// modplay --wav against the stock players openmpt123 and xmp, each rendering a whole song to a
// WAV file on a RAM disk (/dev/shm when there is one) at 44.1 kHz, on one core: the benchmark
// pins itself to the first CPU it may use and the players inherit that. Each player stops at
// its own song end; a case's figure is song-seconds (the WAV's length) per CPU-second of the
// whole process (user and system, loading included), from the fastest of five runs (the least
// disturbed by whatever else the machine runs); the WAV of the run before is removed first,
// untimed. A peer that is not installed is skipped, and so is a file modplay cannot play.
//
// The files: every module of the shared folder (its it/ folder too), and songs written here:
// busy ones with every channel playing a note on every row (16- and 32-channel S3M, 16- and
// 22-channel XM), and ones shaped like real songs, where 10 voices sound at a time and the other
// channels wait (14, 16 and 32 channels), so that a song's cost can be set against the same
// music on fewer channels. At the end a table gives modplay's speed over each peer's against
// the goals (3x openmpt123, 1.5x xmp, for songs of 20 s or more), modplay's peak memory, and the
// cost of each 16- and 32-channel sparse song over the 14-channel one. Everything written here
// is removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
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

// Eight looped tones of rising pitch, and the first `channels` channels switched on.
void AddTonesAndChannels(modwriter::S3mSong& song, int channels) {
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
}

// Four patterns of notes on every channel every row, volumes changing from row to row.
fs::path WriteBusyS3m(const fs::path& dir, int channels) {
    modwriter::S3mSong song;
    song.Title = "busy s3m";
    song.Orders = {0, 1, 2, 3, 0xFF};
    AddTonesAndChannels(song, channels);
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

// Ten voices sounding at a time on `channels` channels, as in a real song: each row starts notes
// on a few channels of the ten in turn (ten channels that move on by one every 16 rows), and
// cuts the channel that just left the ten, so the others stand stopped. The same music for any
// channel count of 10 or more.
fs::path WriteSparseS3m(const fs::path& dir, int channels) {
    constexpr int kSounding = 10;
    modwriter::S3mSong song;
    song.Title = "sparse s3m";
    song.Orders = {0, 1, 2, 3, 0, 1, 2, 3, 0xFF};
    AddTonesAndChannels(song, channels);
    for (int p = 0; p < 4; ++p) {
        modwriter::S3mPattern pat;
        for (int row = 0; row < 64; ++row) {
            const int first = (p * 4 + row / 16) % channels;  // the ten are first .. first + 9
            for (int i = 0; i < kSounding; ++i) {
                if ((row + i) % 4 != 0 && row % 16 != 0) continue;
                const int c = (first + i) % channels;
                auto& cell = pat.Rows[size_t(row)][size_t(c)];
                cell.Note = uint8_t((3 + (row + i) % 3) * 16 + (row * 5 + i * 7 + p) % 12);
                cell.Instrument = uint8_t(1 + (i + p) % 8);
                cell.Volume = uint8_t(20 + (row * 3 + i * 11) % 44);
            }
            if (row % 16 == 0 && channels > kSounding) {
                const int left = (first + channels - 1) % channels;
                pat.Rows[size_t(row)][size_t(left)].Note = 0xFE;
            }
        }
        song.Patterns.push_back(pat);
    }
    fs::path path = dir / ("sparse" + std::to_string(channels) + ".s3m");
    modwriter::SaveFile(path.string(), modwriter::WriteS3m(song));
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

// Runs a program to its end; `usage` gets its CPU time and peak memory.
bool Run(const std::vector<std::string>& args, rusage* usage = nullptr) {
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
    rusage own{};
    wait4(pid, &status, 0, usage ? usage : &own);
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
    double SongSeconds = 0, CpuSeconds = 0;  // of the fastest run
    long PeakKb = 0;                         // the most any run held
    double Speed() const { return CpuSeconds > 0 ? SongSeconds / CpuSeconds : 0; }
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
        rusage usage{};
        const bool ok = Run(Command(player, song, wav), &usage);
        const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
        state.SetIterationTime(cpu);
        if (!ok) {
            state.SkipWithError((player + " failed").c_str());
            return;
        }
        r.PeakKb = std::max(r.PeakKb, usage.ru_maxrss);
        if (r.CpuSeconds == 0 || cpu < r.CpuSeconds) {
            r.SongSeconds = WavSeconds(wav);
            r.CpuSeconds = cpu;
        }
    }
    fs::remove(wav);
    state.counters["song_s"] = r.SongSeconds;
    state.counters["song_s_per_cpu_s"] = r.Speed();
    state.counters["peak_MB"] = double(r.PeakKb) / 1024;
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
    // every module of the shared folder that modplay can play
    std::vector<fs::path> modules;
    for (const fs::path& folder : {shared, shared / "it"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.is_regular_file() && entry.path().extension() != ".md" &&
                entry.path().filename().string()[0] != '.')
                modules.push_back(entry.path());
    }
    std::sort(modules.begin(), modules.end());
    if (modules.empty()) std::printf("no shared modules in %s\n", shared.c_str());
    for (const fs::path& m : modules) {
        if (Run({KYV_MODPLAY, m.string(), "--info"})) files.push_back({m.filename().string(), m});
        else std::printf("%s: modplay cannot play it, skipped\n", m.filename().c_str());
    }
    const size_t realFiles = files.size();
    files.push_back({"busy S3M 16ch", WriteBusyS3m(dir, 16)});
    files.push_back({"busy S3M 32ch", WriteBusyS3m(dir, 32)});
    files.push_back({"busy XM 16ch", WriteBusyXm(dir, 16)});
    files.push_back({"busy XM 22ch", WriteBusyXm(dir, 22)});
    for (int channels : {14, 16, 32})
        files.push_back({"10 of " + std::to_string(channels) + "ch S3M", WriteSparseS3m(dir, channels)});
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
    std::error_code error;
    fs::remove_all(dir, error);

    std::printf("\nsong-seconds per CPU-second; goals for songs of 20 s or more: 3x openmpt123, 1.5x xmp\n");
    std::printf("%-28s %7s %9s %11s %9s %14s %12s %8s\n", "file", "song_s", "modplay", "openmpt123", "xmp",
                "vs openmpt123", "vs xmp", "peak_MB");
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& kind = files[i].first;
        if (!gResults.count(kind)) continue;
        auto& r = gResults[kind];
        auto speed = [&](const char* p) { return r.count(p) ? r[p].Speed() : 0.0; };
        const double songSeconds = r.count("modplay") ? r["modplay"].SongSeconds : 0;
        const bool goal = i >= realFiles || songSeconds >= 20;
        auto ratio = [&](const char* p, double target) {
            char text[32];
            if (speed(p) <= 0 || speed("modplay") <= 0) return std::string("-");
            const double x = speed("modplay") / speed(p);
            std::snprintf(text, sizeof text, "%.2fx%s", x, goal && x < target ? " (<goal)" : "");
            return std::string(text);
        };
        std::printf("%-28s %7.1f %9.0f %11.0f %9.0f %14s %12s %8.1f\n", kind.c_str(), songSeconds, speed("modplay"),
                    speed("openmpt123"), speed("xmp"), ratio("openmpt123", 3.0).c_str(), ratio("xmp", 1.5).c_str(),
                    r.count("modplay") ? double(r["modplay"].PeakKb) / 1024 : 0.0);
    }
    // the same ten voices on more channels: cost per song-second over the 14-channel song's
    auto cost = [&](const std::string& kind) {
        auto& r = gResults[kind];
        return r.count("modplay") && r["modplay"].Speed() > 0 ? 1 / r["modplay"].Speed() : 0.0;
    };
    const double base = cost("10 of 14ch S3M");
    for (int channels : {16, 32}) {
        const double c = cost("10 of " + std::to_string(channels) + "ch S3M");
        if (base > 0 && c > 0)
            std::printf("10 of %dch against 10 of 14ch: %.2fx the cost (goal for 16: 1.5x or less)\n", channels, c / base);
    }
    return 0;
}
