// Three ways to bring the card's 617,400 / N Hz to 44.1 kHz, side by side: SDL's audio stream,
// libsoxr and libspeexdsp's fixed-ratio resampler. The card's rate over the output rate is always
// 14 / N, so only N = 15 .. 32 resample at all. Each case reports its speed (song-seconds per
// wall-second for a stereo 16-bit stream handed over 256 frames at a time, as the card does, or
// in larger pieces) and
// its image rejection: a tone at 45% of the card's rate (the top of its band, where images of an
// upsampler fall nearest) is resampled, fitted at its exact frequency, and what the fit leaves
// over is the images, aliases and distortion, in dB below the tone.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <SDL.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kOutRate = 44100;

struct Converter {
    virtual ~Converter() = default;
    virtual void Put(const int16_t* in, size_t frames, std::vector<int16_t>& out) = 0;
};

struct SdlConverter : Converter {
    SDL_AudioStream* Stream;
    explicit SdlConverter(uint32_t voices) {
        Stream = SDL_NewAudioStream(AUDIO_S16SYS, 2, int((617400 + voices / 2) / voices), AUDIO_S16SYS, 2,
                                    int(kOutRate));
    }
    ~SdlConverter() override { SDL_FreeAudioStream(Stream); }
    void Put(const int16_t* in, size_t frames, std::vector<int16_t>& out) override {
        SDL_AudioStreamPut(Stream, in, int(frames * 4));
        int available = SDL_AudioStreamAvailable(Stream);
        size_t at = out.size();
        out.resize(at + size_t(available) / 2);
        int got = SDL_AudioStreamGet(Stream, out.data() + at, available);
        out.resize(at + size_t(std::max(got, 0)) / 2);
    }
};

struct SoxrConverter : Converter {
    soxr_t Soxr;
    double Ratio;
    SoxrConverter(uint32_t voices, unsigned long quality) {
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        io.flags |= SOXR_NO_DITHER;
        soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
        soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        Ratio = double(kOutRate) * voices / 617400.0;
        Soxr = soxr_create(617400.0 / voices, kOutRate, 2, &error, &io, &q, &rt);
    }
    ~SoxrConverter() override { soxr_delete(Soxr); }
    void Put(const int16_t* in, size_t frames, std::vector<int16_t>& out) override {
        size_t room = size_t(double(frames) * Ratio) + 64;
        size_t at = out.size();
        out.resize(at + 2 * room);
        size_t done = 0, used = 0;
        soxr_process(Soxr, in, frames, &used, out.data() + at, room, &done);
        out.resize(at + 2 * done);
    }
};

struct SpeexConverter : Converter {
    SpeexResamplerState* State;
    uint32_t Voices;
    SpeexConverter(uint32_t voices, int quality) : Voices(voices) {
        int error = 0;
        State = speex_resampler_init_frac(2, 14, voices, 617400 / voices, kOutRate, quality, &error);
        speex_resampler_skip_zeros(State);
    }
    ~SpeexConverter() override { speex_resampler_destroy(State); }
    void Put(const int16_t* in, size_t frames, std::vector<int16_t>& out) override {
        spx_uint32_t inLen = spx_uint32_t(frames);
        spx_uint32_t room = spx_uint32_t(frames * Voices / 14 + 16);
        size_t at = out.size();
        out.resize(at + 2 * room);
        speex_resampler_process_interleaved_int(State, in, &inLen, out.data() + at, &room);
        out.resize(at + 2 * room);
    }
};

std::unique_ptr<Converter> Make(int kind, uint32_t voices) {
    switch (kind) {
    case 0: return std::make_unique<SdlConverter>(voices);
    case 1: return std::make_unique<SoxrConverter>(voices, SOXR_QQ);
    case 2: return std::make_unique<SoxrConverter>(voices, SOXR_LQ);
    case 3: return std::make_unique<SoxrConverter>(voices, SOXR_MQ);
    case 4: return std::make_unique<SoxrConverter>(voices, SOXR_16_BITQ);
    case 8: return std::make_unique<SoxrConverter>(voices, SOXR_HQ);
    case 5: return std::make_unique<SpeexConverter>(voices, 3);
    case 6: return std::make_unique<SpeexConverter>(voices, 5);
    case 7: return std::make_unique<SpeexConverter>(voices, 7);
    default: return std::make_unique<SpeexConverter>(voices, 7);
    }
}
const char* kNames[] = {"sdl", "soxr-quick", "soxr-low", "soxr-medium", "soxr-16bit", "speex-3", "speex-5", "speex-7", "soxr-high"};

// dB of what is left after a least-squares fit of a sinusoid at `hz` (sin, cos and offset).
double ResidualDb(const std::vector<int16_t>& stereo, double hz) {
    const size_t frames = stereo.size() / 2;
    const size_t from = frames / 8, to = frames - frames / 8;
    double ss = 0, sc = 0, cc = 0, sy = 0, cy = 0;
    for (size_t i = from; i < to; ++i) {
        double w = 2 * M_PI * hz * double(i) / kOutRate;
        double s = std::sin(w), c = std::cos(w), y = stereo[2 * i];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        sy += s * y;
        cy += c * y;
    }
    double det = ss * cc - sc * sc;
    double a = (sy * cc - cy * sc) / det, b = (cy * ss - sy * sc) / det;
    double signal = 0, rest = 0;
    for (size_t i = from; i < to; ++i) {
        double w = 2 * M_PI * hz * double(i) / kOutRate;
        double fit = a * std::sin(w) + b * std::cos(w);
        double e = stereo[2 * i] - fit;
        signal += fit * fit;
        rest += e * e;
    }
    return 10 * std::log10(rest / signal);
}

void Resample(benchmark::State& state) {
    const int kind = int(state.range(0));
    const uint32_t voices = uint32_t(state.range(1));
    const size_t chunk = size_t(state.range(2));
    const double inRate = 617400.0 / voices;
    const double toneHz = 0.45 * inRate;
    // One second of the tone at 8,000 peak, the same on both sides.
    const size_t frames = size_t(inRate);
    std::vector<int16_t> in(2 * frames);
    for (size_t i = 0; i < frames; ++i)
        in[2 * i] = in[2 * i + 1] = int16_t(std::lround(8000 * std::sin(2 * M_PI * toneHz * double(i) / inRate)));
    std::vector<int16_t> out;
    out.reserve(2 * kOutRate + 4096);
    double residual = 0;
    for (auto _ : state) {
        state.PauseTiming();  // a converter is made only when the voice count changes
        auto c = Make(kind, voices);
        out.clear();
        state.ResumeTiming();
        for (size_t at = 0; at < frames; at += chunk) c->Put(in.data() + 2 * at, std::min(chunk, frames - at), out);
        benchmark::DoNotOptimize(out.data());
        state.PauseTiming();
        // SDL takes a whole number of hertz: the tone comes out at that rate's pitch.
        residual = ResidualDb(out, kind == 0 ? toneHz * std::round(inRate) / inRate : toneHz);
        state.ResumeTiming();
    }
    state.SetLabel(kNames[kind]);
    state.counters["song-s/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["residual-dB"] = residual;
}

}  // namespace

// Arguments: converter (0 SDL, 1-4 soxr quick/low/medium/16-bit, 8 soxr high, 5-7 speex quality
// 3/5/7), active voices, frames handed over at once.
BENCHMARK(Resample)
    ->ArgNames({"kind", "voices", "chunk"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 8, 5, 6, 7}, {16, 22, 32}, {256, 4096}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
