// modplay's --smooth against its default on every module of the shared folder, by the goals
// set for it:
//   clicks      frames of the rendered WAV whose second difference exceeds 8192 on a side
//               (smooth: at most 10% of the default's on CV_BOSS.MOD);
//   held        time a stopped voice holds a level above 0.01 of full scale for more than 5 ms
//               after its sample's end, and the highest such level (smooth: none);
//   similarity  to openmpt123's rendering of the song (when installed), from per-frame band
//               spectra: 2048-sample frames every 1024 samples of the mono mix, 24 bands
//               spaced by thirds of an octave from 50 Hz, and per frame with sound in either
//               rendering the cosine of the two band-level vectors; the figure is their mean at
//               the best offset within 0.5 s (smooth: no lower than the default's on any module);
//               openmpt123 renders without dither, so that the figure is the same each run;
//   cost        CPU seconds of the song played in this process, smooth over default, the
//               fastest of five runs each (smooth: at most 1.05).
// The WAVs are rendered by modplay with --exact-tempo (the stock players' tempo), and by openmpt123 at 44.1 kHz, into a
// scratch folder that is removed at the end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modules_dir.h"
#include "pc/pc.h"
#include "player/player.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Interleaved stereo of a 16-bit PCM WAV (the data chunk found by its tag).
std::vector<int16_t> ReadWav(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find("data");
    if (at == std::string::npos || at + 8 > bytes.size()) return {};
    std::vector<int16_t> samples((bytes.size() - at - 8) / 2);
    std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
    return samples;
}

size_t Clicks(const std::vector<int16_t>& s) {
    size_t clicks = 0;
    const size_t frames = s.size() / 2;
    for (size_t i = 1; i + 1 < frames; ++i) {
        bool click = false;
        for (int side = 0; side < 2; ++side) {
            const int d = int(s[2 * (i + 1) + side]) - 2 * int(s[2 * i + side]) + int(s[2 * (i - 1) + side]);
            if (std::abs(d) > 8192) click = true;
        }
        clicks += click;
    }
    return clicks;
}

void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

constexpr size_t kFrame = 2048, kHop = 1024, kBands = 24;
constexpr double kRateHz = 44100;

// Band amplitudes per frame; an empty vector for a silent frame.
std::vector<std::vector<double>> BandSpectra(const std::vector<int16_t>& s) {
    std::vector<std::vector<double>> frames;
    const size_t n = s.size() / 2;
    std::vector<std::complex<double>> a(kFrame);
    for (size_t start = 0; start + kFrame <= n; start += kHop) {
        double energy = 0;
        for (size_t i = 0; i < kFrame; ++i) {
            const double x = (double(s[2 * (start + i)]) + s[2 * (start + i) + 1]) / 65536.0;
            const double window = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / kFrame);
            a[i] = x * window;
            energy += x * x;
        }
        if (energy / kFrame < 1e-7) {  // below -70 dB
            frames.emplace_back();
            continue;
        }
        Fft(a);
        std::vector<double> bands(kBands, 0.0);
        for (size_t b = 0; b < kBands; ++b) {
            const double low = 50 * std::pow(2.0, double(b) / 3), high = low * std::pow(2.0, 1.0 / 3);
            const size_t from = size_t(low / kRateHz * kFrame), to = std::min(kFrame / 2, size_t(high / kRateHz * kFrame) + 1);
            for (size_t k = from; k < to; ++k) bands[b] += std::norm(a[k]);
            bands[b] = std::sqrt(bands[b]);
        }
        frames.push_back(bands);
    }
    return frames;
}

double Similarity(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
    const int maxLag = int(0.5 * kRateHz / kHop);
    double best = 0;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0;
        size_t count = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const long j = long(i) + lag;
            if (j < 0 || size_t(j) >= b.size()) continue;
            const auto &x = a[i], &y = b[size_t(j)];
            if (x.empty() && y.empty()) continue;
            ++count;
            if (x.empty() || y.empty()) continue;  // sound against silence: 0
            double xy = 0, xx = 0, yy = 0;
            for (size_t k = 0; k < kBands; ++k) {
                xy += x[k] * y[k];
                xx += x[k] * x[k];
                yy += y[k] * y[k];
            }
            sum += xy / std::sqrt(xx * yy);
        }
        if (count > 0) best = std::max(best, sum / double(count));
    }
    return best;
}

// The value a stopped voice holds, as a fraction of full scale on its louder side.
double HeldLevel(const pc::Gf1& card, int v) {
    const pc::Gf1::Voice& s = card.VoiceState(v);
    if (!(s.Control & pc::Gf1Voice::kStopped)) return 0;
    const uint8_t* dram = card.Dram();
    const uint32_t a = s.Position >> 9;
    int32_t x;
    if (s.Control & pc::Gf1Voice::k16Bit) {
        const uint32_t p = pc::Gf1WordPhysical(a);
        x = int16_t(dram[p] | (dram[p + 1] << 8));
    } else {
        x = int8_t(dram[a]) * 256;
    }
    const int e = s.Volume >> 8, m = s.Volume & 0xFF;
    return std::fabs(double(x) * (256 + m) / std::ldexp(1.0, 24 - e)) / 32768.0;
}

struct Play {
    bool Loaded = false;
    double CpuSeconds = 0;
    double HeldSeconds = 0;  // beyond the first 5 ms of each holding
    double HeldPeak = 0;
};

constexpr pc::VTime kStepNs = pc::kNanosPerMs;
constexpr double kMaxSongSeconds = 600;

// The song played in this process until it wraps (at most 10 minutes); with `watch`, every
// millisecond the voices are looked at for held levels (not timed then).
Play PlaySong(const fs::path& file, bool smooth, bool watch) {
    Play r;
    pc::Pc machine(pc::CardSettings{});
    machine.DosServices.SetCurrentDirectory(file.parent_path());
    machine.DosServices.SetEnvironment({pc::UltrasndSetting(pc::CardSettings{})});
    player::Player p;
    player::SetCardIrq(p, player::GetCardIrq(p, machine));
    player::SetCardDma(p, player::GetCardDma(p, machine));
    player::SetCardPort(p, player::GetCardPort(p, machine));
    if (player::LoadModule(p, machine, file.filename().string(), 0, 1) != 0) return r;
    r.Loaded = true;
    player::SetExactTempo(p, machine, 1);
    player::SetSmooth(p, machine, smooth ? 1 : 0);
    const auto cpuStart = std::clock();
    player::StartPlayback(p, machine, 255, 36, 1);
    const pc::VTime end = machine.Clock.Now() + pc::VTime(kMaxSongSeconds * double(pc::kNanosPerSecond));
    std::vector<double> heldMs(32, 0);
    while (machine.Clock.Now() < end && p.Engine.LoopCount == 0) {
        machine.Clock.AdvanceBy(watch ? kStepNs : 10 * kStepNs);
        if (!watch) continue;
        pc::FlushAudio(machine);
        for (uint32_t v = 0; v < machine.Card->ActiveVoices(); ++v) {
            const double level = HeldLevel(*machine.Card, int(v));
            if (level <= 0.01) {
                heldMs[v] = 0;
                continue;
            }
            heldMs[v] += 1;
            if (heldMs[v] > 5) {
                r.HeldSeconds += 0.001;
                r.HeldPeak = std::max(r.HeldPeak, level);
            }
        }
    }
    player::StopPlayback(p, machine);
    r.CpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    player::FreeModule(p, machine);
    return r;
}

}  // namespace

int main() {
    const fs::path modules = kyvtest::ModulesDir();
    if (!fs::is_directory(modules)) {
        std::printf("no shared modules folder: nothing to measure\n");
        return 0;
    }
    const fs::path work = fs::temp_directory_path() / "kyv_bench_smooth";
    fs::create_directories(work);
    const bool peer = Installed("openmpt123");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(modules))
        if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::printf("%-28s %7s %7s %8s %8s %7s %7s %7s %7s %6s\n", "file", "clicks", "smooth", "held_s", "smooth",
                "peak", "smooth", "sim", "smooth", "cost");
    for (const fs::path& file : files) {
        const fs::path plain = work / "plain.wav", smooth = work / "smooth.wav", ref = work / "ref.wav";
        if (!Run({KYV_MODPLAY, file.string(), "--exact-tempo", "-q", "-o", plain.string()}) ||
            !Run({KYV_MODPLAY, file.string(), "--exact-tempo", "--smooth", "-q", "-o", smooth.string()}))
            continue;
        const auto a = ReadWav(plain), b = ReadWav(smooth);
        double simPlain = -1, simSmooth = -1;
        if (peer && Run({"openmpt123", "--batch", "--quiet", "--force", "--samplerate", "44100", "--no-float", "--dither", "0", "-o",
                         ref.string(), file.string()})) {
            const auto r = BandSpectra(ReadWav(ref));
            simPlain = Similarity(BandSpectra(a), r);
            simSmooth = Similarity(BandSpectra(b), r);
        }
        const Play heldPlain = PlaySong(file, false, true), heldSmooth = PlaySong(file, true, true);
        if (!heldPlain.Loaded) continue;
        double cpuPlain = 1e9, cpuSmooth = 1e9;
        for (int i = 0; i < 5; ++i) {
            cpuPlain = std::min(cpuPlain, PlaySong(file, false, false).CpuSeconds);
            cpuSmooth = std::min(cpuSmooth, PlaySong(file, true, false).CpuSeconds);
        }
        std::printf("%-28s %7zu %7zu %8.3f %8.3f %7.3f %7.3f %7.4f %7.4f %6.3f\n", file.filename().string().c_str(),
                    Clicks(a), Clicks(b), heldPlain.HeldSeconds, heldSmooth.HeldSeconds, heldPlain.HeldPeak,
                    heldSmooth.HeldPeak, simPlain, simSmooth, cpuPlain > 0 ? cpuSmooth / cpuPlain : 0.0);
        std::fflush(stdout);
    }
    fs::remove_all(work);
    return 0;
}
