// The ways to bring the card's 617,400 / N Hz to the output rate, side by side: the host's
// resampler (its polyphase filter, at 48 kHz from 32 voices its back end), libsoxr's high quality (as its back end drives it: 16-bit in, floats out,
// rounded here), libspeexdsp's fixed-ratio resampler at three qualities and SDL's audio stream.
// The card's rate over 44.1 kHz is 14 / N, so only N = 15 .. 32 resample at all there.
//
// Each case reports, for a stereo 16-bit stream handed over 256 frames at a time as the card does:
//   ns_per_frame  CPU time per output frame
//   image_dB      how far the image of a tone lies below the tone, the worst of tones from 30%
//                 to 45% of the card's rate (the top of its band, where an upsampler's images
//                 fall nearest: at 55%)
//   passband_dB   the largest deviation of a tone's level, from 100 Hz up to 87.5% of the
//                 card's half rate or 18 kHz, whichever is lower (18 kHz itself at 15 voices)
//   residual_dB   what a fit of the 45% tone leaves over (images, aliases, distortion and the
//                 16-bit rounding, which alone is about -86 dB for this tone)
// The goals: image_dB <= -80, passband_dB <= 0.1, and a third of soxr-high's cost or less.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <SDL.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/core/resample/polyphase.h"

namespace {

constexpr uint32_t kCardClock = 617400;

struct Converter {
    virtual ~Converter() = default;
    virtual void Put(const int16_t* in, size_t frames, std::vector<int16_t>& out) = 0;
};

struct SdlConverter : Converter {
    SDL_AudioStream* Stream;
    SdlConverter(uint32_t voices, uint32_t outHz) {
        Stream = SDL_NewAudioStream(AUDIO_S16SYS, 2, int((kCardClock + voices / 2) / voices), AUDIO_S16SYS, 2,
                                    int(outHz));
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
    std::vector<float> Floats;
    SoxrConverter(uint32_t voices, uint32_t outHz) {
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        Ratio = double(outHz) * voices / kCardClock;
        Soxr = soxr_create(double(kCardClock) / voices, outHz, 2, &error, &io, &q, &rt);
    }
    ~SoxrConverter() override { soxr_delete(Soxr); }
    void Put(const int16_t* in, size_t frames, std::vector<int16_t>& out) override {
        size_t room = size_t(double(frames) * Ratio) + 64;
        if (Floats.size() < 2 * room) Floats.resize(2 * room);
        size_t done = 0, used = 0;
        soxr_process(Soxr, in, frames, &used, Floats.data(), room, &done);
        size_t at = out.size();
        out.resize(at + 2 * done);
        // rounded as the host's back end does, eight at a time
        size_t i = 0;
        const __m128 scale = _mm_set1_ps(32768.0f);
        for (; i + 8 <= 2 * done; i += 8) {
            const __m128i a = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(Floats.data() + i), scale));
            const __m128i b = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(Floats.data() + i + 4), scale));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + at + i), _mm_packs_epi32(a, b));
        }
        for (; i < 2 * done; ++i)
            out[at + i] = int16_t(std::lrintf(std::fmin(std::fmax(Floats[i] * 32768.0f, -32768.0f), 32767.0f)));
    }
};

struct SpeexConverter : Converter {
    SpeexResamplerState* State;
    double Ratio;
    SpeexConverter(uint32_t voices, uint32_t outHz, int quality) {
        int error = 0;
        State = speex_resampler_init_frac(2, kCardClock, voices * outHz, kCardClock / voices, outHz, quality, &error);
        speex_resampler_skip_zeros(State);
        Ratio = double(outHz) * voices / kCardClock;
    }
    ~SpeexConverter() override { speex_resampler_destroy(State); }
    void Put(const int16_t* in, size_t frames, std::vector<int16_t>& out) override {
        spx_uint32_t inLen = spx_uint32_t(frames);
        spx_uint32_t room = spx_uint32_t(double(frames) * Ratio + 16);
        size_t at = out.size();
        out.resize(at + 2 * room);
        speex_resampler_process_interleaved_int(State, in, &inLen, out.data() + at, &room);
        out.resize(at + 2 * room);
    }
};

// The host's resampler as the outputs use it: its polyphase filter where the ratio has a table,
// else the back end.
struct HostConverter : Converter {
    std::unique_ptr<host::RateConverter> Inner;
    HostConverter(uint32_t voices, uint32_t outHz) {
        Inner = host::MakePolyphaseConverter(kCardClock, voices, outHz);
        if (!Inner) Inner = host::MakeRateConverter(kCardClock, voices, outHz);
    }
    void Put(const int16_t* in, size_t frames, std::vector<int16_t>& out) override { Inner->Convert(in, frames, out); }
};

enum Kind { kPolyphase, kSoxrHigh, kSpeex3, kSpeex5, kSpeex7, kSdl };
const char* kNames[] = {"polyphase", "soxr-high", "speex-3", "speex-5", "speex-7", "sdl"};

std::unique_ptr<Converter> Make(int kind, uint32_t voices, uint32_t outHz) {
    switch (kind) {
    case kPolyphase: return std::make_unique<HostConverter>(voices, outHz);
    case kSoxrHigh: return std::make_unique<SoxrConverter>(voices, outHz);
    case kSpeex3: return std::make_unique<SpeexConverter>(voices, outHz, 3);
    case kSpeex5: return std::make_unique<SpeexConverter>(voices, outHz, 5);
    case kSpeex7: return std::make_unique<SpeexConverter>(voices, outHz, 7);
    default: return std::make_unique<SdlConverter>(voices, outHz);
    }
}

std::vector<int16_t> ToneIn(double inRate, double hz, double amplitude, size_t frames) {
    std::vector<int16_t> in(2 * frames);
    for (size_t i = 0; i < frames; ++i)
        in[2 * i] = in[2 * i + 1] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / inRate)));
    return in;
}

std::vector<int16_t> Convert(int kind, uint32_t voices, uint32_t outHz, const std::vector<int16_t>& in) {
    auto c = Make(kind, voices, outHz);
    std::vector<int16_t> out;
    const size_t frames = in.size() / 2;
    for (size_t at = 0; at < frames; at += 256) c->Put(in.data() + 2 * at, std::min<size_t>(256, frames - at), out);
    return out;
}

// A least-squares fit of a sinusoid at `hz` to the left channel over the middle three quarters:
// its amplitude and the power of what is left, per frame.
struct Fit {
    double Amplitude = 0, RestPower = 0;
};
Fit FitTone(const std::vector<int16_t>& stereo, double hz, uint32_t outHz) {
    const size_t frames = stereo.size() / 2;
    const size_t from = frames / 8, to = frames - frames / 8;
    double ss = 0, sc = 0, cc = 0, sy = 0, cy = 0;
    for (size_t i = from; i < to; ++i) {
        double w = 2 * M_PI * hz * double(i) / outHz;
        double s = std::sin(w), c = std::cos(w), y = stereo[2 * i];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        sy += s * y;
        cy += c * y;
    }
    double det = ss * cc - sc * sc;
    double a = (sy * cc - cy * sc) / det, b = (cy * ss - sy * sc) / det;
    double rest = 0;
    for (size_t i = from; i < to; ++i) {
        double w = 2 * M_PI * hz * double(i) / outHz;
        double e = stereo[2 * i] - (a * std::sin(w) + b * std::cos(w));
        rest += e * e;
    }
    return {std::hypot(a, b), rest / double(to - from)};
}

// Power of the left channel at `hz` (Goertzel, Hann-windowed) over the middle three quarters.
double PowerAt(const std::vector<int16_t>& stereo, double hz, uint32_t outHz) {
    const size_t frames = stereo.size() / 2;
    const size_t from = frames / 8, to = frames - frames / 8, n = to - from;
    const double k = 2 * std::cos(2 * M_PI * hz / outHz);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
        double s0 = w * stereo[2 * (from + i)] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

struct Quality {
    double ImageDb = 0, PassbandDb = 0, ResidualDb = 0;
};

Quality Measure(int kind, uint32_t voices, uint32_t outHz) {
    const double inRate = double(kCardClock) / voices;
    // SDL takes a whole number of hertz: tones come out at that rate's pitch.
    const double pitch = kind == kSdl ? std::round(inRate) / inRate : 1.0;
    const size_t frames = size_t(inRate);  // a second
    Quality q;
    // the worst image of tones from 30% to 45% of the card's rate
    q.ImageDb = -1000;
    for (int i = 0; i <= 6; ++i) {
        const double toneHz = (0.30 + 0.025 * i) * inRate;
        const auto out = Convert(kind, voices, outHz, ToneIn(inRate, toneHz, 8000, frames));
        const double tone = PowerAt(out, toneHz * pitch, outHz);
        // the image, at the card's rate less the tone, folded into the output's band
        double imageHz = (inRate - toneHz) * pitch;
        if (imageHz > outHz / 2.0) imageHz = outHz - imageHz;
        q.ImageDb = std::max(q.ImageDb, 10 * std::log10(PowerAt(out, imageHz, outHz) / tone));
        if (i == 6) {
            const Fit fit = FitTone(out, toneHz * pitch, outHz);
            q.ResidualDb = 10 * std::log10(fit.RestPower / (fit.Amplitude * fit.Amplitude / 2));
        }
    }
    const double edgeHz = std::min(18000.0, 0.875 * inRate / 2);
    for (int i = 0; i <= 24; ++i) {
        const double hz = 100 + (edgeHz - 100) * i / 24;
        const auto out = Convert(kind, voices, outHz, ToneIn(inRate, hz, 16000, frames / 4));
        const double db = 20 * std::log10(FitTone(out, hz * pitch, outHz).Amplitude / 16000);
        q.PassbandDb = std::max(q.PassbandDb, std::fabs(db));
    }
    return q;
}

void Resample(benchmark::State& state) {
    const int kind = int(state.range(0));
    const uint32_t voices = uint32_t(state.range(1));
    const uint32_t outHz = uint32_t(state.range(2));
    const double inRate = double(kCardClock) / voices;
    const size_t frames = size_t(inRate);
    // a second of music-like input: a few tones across the band
    std::vector<int16_t> in(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / inRate;
        const double v = 6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 1760 * t) +
                         2000 * std::sin(2 * M_PI * 0.4 * inRate * t);
        in[2 * i] = int16_t(std::lround(v));
        in[2 * i + 1] = int16_t(std::lround(-v / 2));
    }
    std::vector<int16_t> out;
    out.reserve(2 * outHz + 4096);
    size_t made = 0;
    for (auto _ : state) {
        state.PauseTiming();  // a converter is made only when the voice count changes
        auto c = Make(kind, voices, outHz);
        out.clear();
        state.ResumeTiming();
        for (size_t at = 0; at < frames; at += 256) c->Put(in.data() + 2 * at, std::min<size_t>(256, frames - at), out);
        benchmark::DoNotOptimize(out.data());
        made += out.size() / 2;
    }
    const Quality q = Measure(kind, voices, outHz);
    const bool backEnd = kind == kPolyphase && !host::MakePolyphaseConverter(kCardClock, voices, outHz);
    state.SetLabel(backEnd ? "back-end(no-table)" : kNames[kind]);
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(made) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["image_dB"] = q.ImageDb;
    state.counters["passband_dB"] = q.PassbandDb;
    state.counters["residual_dB"] = q.ResidualDb;
}

}  // namespace

// Arguments: converter (0 polyphase, 1 soxr high, 2-4 speex quality 3/5/7, 5 SDL), active voices,
// output rate.
BENCHMARK(Resample)
    ->ArgNames({"kind", "voices", "out_hz"})
    ->ArgsProduct({{kPolyphase, kSoxrHigh, kSpeex3, kSpeex5, kSpeex7, kSdl}, {15, 16, 22, 32}, {44100}})
    ->ArgsProduct({{kPolyphase, kSoxrHigh}, {14, 16, 20, 32}, {48000}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
