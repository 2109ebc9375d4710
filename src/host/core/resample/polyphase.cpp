#include "host/core/resample/polyphase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

namespace {

// The filter's length in taps of the lower rate, and its Kaiser window: about 90 dB down past a
// transition of 12% of the lower rate.
constexpr uint32_t kTapsAtLowerRate = 48;
constexpr double kKaiserBeta = 9.0;
// The cut-off, a fraction of the lower rate: the transition runs from 43% to 55%.
constexpr double kCutoff = 0.49;
// The largest table of coefficients (floats) a converter builds, 512 KB: one that outgrows the
// cache costs more than the general back end (48 kHz from 32 voices, 2,560 phases).
constexpr size_t kMaxTableFloats = size_t(1) << 17;
// Taps are counted in groups of this many, so a phase is whole vectors.
constexpr uint32_t kTapGroup = 8;

// Sixteen floats: eight taps of interleaved left/right. The compiler splits it into the widest
// vectors the function's target has.
typedef float Float16 __attribute__((vector_size(64)));
typedef float Float8 __attribute__((vector_size(32)));

// Multiversioned where the tool chain can: the same loop for plain x86-64, AVX2 and AVX-512,
// chosen once at load time.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__)
#define KYV_POLYPHASE_CLONES __attribute__((target_clones("default", "avx2", "avx512f")))
#else
#define KYV_POLYPHASE_CLONES
#endif

// What the product loop needs of a converter's state.
struct Run {
    const float* Coefs;      // phase-major, 2 x taps floats a phase, each tap's twice (left, right)
    uint32_t Taps;
    uint32_t Up, StepWhole, StepPart;  // output frames advance the input by StepWhole + StepPart / Up
};

// Lanes alternate left and right: the sums of frames 0 .. 3 folded into their left and right
// values, frame by frame.
[[gnu::always_inline]] inline void FoldFour(const Float16* acc, Float8& lr) {
    // halves of frames 0 and 1 side by side, and of 2 and 3
    const Float16 s01 = __builtin_shufflevector(acc[0], acc[1], 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23) +
                        __builtin_shufflevector(acc[0], acc[1], 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29,
                                                30, 31);
    const Float16 s23 = __builtin_shufflevector(acc[2], acc[3], 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23) +
                        __builtin_shufflevector(acc[2], acc[3], 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29,
                                                30, 31);
    // four lanes a frame
    const Float16 q = __builtin_shufflevector(s01, s23, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27) +
                      __builtin_shufflevector(s01, s23, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    // two
    const Float16 r = q + __builtin_shufflevector(q, q, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    lr = __builtin_shufflevector(r, r, 0, 1, 4, 5, 8, 9, 12, 13);
}

// The window of taps in vectors, as last loaded from the history, and where it starts.
template <uint32_t kGroups>
struct Window {
    Float16 X[kGroups == 0 ? 1 : kGroups];
    size_t At = SIZE_MAX;
};

// The dot products of four frames, `kGroups` vectors of taps each (0: run.Taps / kTapGroup,
// counted at run time). An upsampler's neighbouring frames often start their windows on the
// same input frame: such a frame reuses the window's vectors, loaded once.
template <uint32_t kGroups>
[[gnu::always_inline]] inline void FourProducts(const Run& run, const float* history, const size_t* at,
                                                const uint32_t* ph, Window<kGroups>& w, Float16* acc) {
    if constexpr (kGroups == 0) {
        const size_t groups = run.Taps / kTapGroup;
        for (int f = 0; f < 4; ++f) acc[f] = Float16{};
        for (size_t g = 0; g < groups; ++g)
            for (int f = 0; f < 4; ++f) {
                Float16 x, c;
                std::memcpy(&x, history + 2 * at[f] + 16 * g, sizeof x);
                std::memcpy(&c, run.Coefs + size_t(ph[f]) * 2 * run.Taps + 16 * g, sizeof c);
                acc[f] += x * c;
            }
    } else {
        for (int f = 0; f < 4; ++f) {
            if (at[f] != w.At) {
                for (uint32_t g = 0; g < kGroups; ++g) std::memcpy(&w.X[g], history + 2 * at[f] + 16 * g, sizeof w.X[g]);
                w.At = at[f];
            }
            const float* coefs = run.Coefs + size_t(ph[f]) * 2 * kGroups * kTapGroup;
            Float16 sum = {};
            for (uint32_t g = 0; g < kGroups; ++g) {
                Float16 c;
                std::memcpy(&c, coefs + 16 * g, sizeof c);
                sum += w.X[g] * c;
            }
            acc[f] = sum;
        }
    }
}

// Writes output frames into `y` (interleaved) while the window of the next one lies within the
// `frames` frames of history and fewer than `limit` have been made; returns how many. Four frames
// at a time, their sums folded together; fewer at the end, the same sums in the same order, so
// a frame comes out the same however the input was cut up.
template <uint32_t kGroups>
[[gnu::always_inline]] inline size_t ProduceWith(const Run& run, const float* history, size_t frames, size_t& pos,
                                                 uint32_t& phase, float* y, size_t limit) {
    Window<kGroups> window;
    size_t made = 0;
    size_t at[4];
    uint32_t ph[4];
    size_t nextPos = pos;
    uint32_t nextPhase = phase;
    auto step = [&run](size_t& p, uint32_t& f) {
        p += run.StepWhole;
        f += run.StepPart;
        if (f >= run.Up) {
            f -= run.Up;
            ++p;
        }
    };
    for (;;) {
        // the next four frames; those whose windows reach past the history, or past the limit,
        // wait for the next call
        at[0] = nextPos;
        ph[0] = nextPhase;
        for (int f = 1; f < 4; ++f) {
            at[f] = at[f - 1];
            ph[f] = ph[f - 1];
            step(at[f], ph[f]);
        }
        int count = 4;
        if (made + 4 > limit || at[3] + run.Taps > frames) {
            count = 0;
            while (count < 4 && made + size_t(count) < limit && at[count] + run.Taps <= frames) ++count;
            if (count == 0) break;
            for (int f = count; f < 4; ++f) {  // repeats, not kept
                at[f] = at[count - 1];
                ph[f] = ph[count - 1];
            }
        }
        nextPos = at[count - 1];
        nextPhase = ph[count - 1];
        step(nextPos, nextPhase);
        Float16 acc[4];
        FourProducts<kGroups>(run, history, at, ph, window, acc);
        Float8 lr;
        FoldFour(acc, lr);
        if (count == 4) {
            std::memcpy(y + 2 * made, &lr, sizeof lr);
        } else {
            for (int i = 0; i < 2 * count; ++i) y[2 * made + size_t(i)] = lr[i];
        }
        made += size_t(count);
    }
    pos = nextPos;
    phase = nextPhase;
    return made;
}

// The upsamplers of the card's rates all have kTapsAtLowerRate taps: their loop is unrolled.
KYV_POLYPHASE_CLONES
size_t Produce(const Run& run, const float* history, size_t frames, size_t& pos, uint32_t& phase, float* y,
               size_t limit) {
    if (run.Taps == kTapsAtLowerRate)
        return ProduceWith<kTapsAtLowerRate / kTapGroup>(run, history, frames, pos, phase, y, limit);
    return ProduceWith<0>(run, history, frames, pos, phase, y, limit);
}

// The input as floats, after what is there.
KYV_POLYPHASE_CLONES
void Int16ToFloat(const int16_t* in, size_t n, float* out) {
    for (size_t i = 0; i < n; ++i) out[i] = float(in[i]);
}

// out[i] = in[i] rounded to nearest (ties to even) and saturated to 16 bits.
void FloatToInt16(const float* in, size_t n, int16_t* out) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(in + i));
        const __m128i b = _mm_cvtps_epi32(_mm_loadu_ps(in + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
    }
#endif
    for (; i < n; ++i) out[i] = int16_t(std::lrintf(std::fmin(std::fmax(in[i], -32768.0f), 32767.0f)));
}

// Leaves new elements uninitialised: a buffer whose new room is written at once.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

class PolyphaseConverter : public RateConverter {
    // Input frames that go before the history is moved down, and the longest piece of input
    // expected at once (the card hands on 512 frames).
    static constexpr size_t kCompactFrames = 1024, kTypicalPiece = 1024;

public:
    PolyphaseConverter(uint32_t up, uint32_t down, uint32_t taps, std::vector<float> store, const float* coefs)
        : Up(up), Down(down), Taps(taps), Store(std::move(store)), Coefs(coefs) {
        // the first window is centred on input frame 0: silence before it
        History.reserve(2 * (size_t(Taps) + kCompactFrames + kTypicalPiece));
        History.assign(2 * size_t(Taps / 2 - 1), 0.0f);
    }

    void Convert(const int16_t* stereo, size_t frames, std::vector<int16_t>& out) override {
        Compact();
        const size_t at = History.size();
        History.resize(at + 2 * frames);
        Int16ToFloat(stereo, 2 * frames, History.data() + at);
        InFrames += frames;
        Emit(SIZE_MAX, out);
    }

    void Drain(std::vector<int16_t>& out) override {
        // silence after the end, as far as the last window reaches; only frames whose time lies
        // within the input come out
        Compact();
        History.resize(History.size() + 2 * size_t(Taps / 2), 0.0f);
        const uint64_t total = (InFrames * Up + Down - 1) / Down;
        Emit(size_t(total - OutFrames), out);
    }

private:
    void Emit(size_t limit, std::vector<int16_t>& out) {
        const size_t frames = History.size() / 2;
        // an upper bound on what this call can make: the windows that start from Pos on
        const size_t ahead = frames > Pos ? frames - Pos : 0;
        const size_t room = std::min(limit, (ahead + 1) * Up / Down + 2);
        if (Y.size() < 2 * room) Y.resize(2 * room);
        const Run run{Coefs, Taps, Up, Down / Up, Down % Up};
        const size_t made = Produce(run, History.data(), frames, Pos, Phase, Y.data(), room);
        OutFrames += made;
        const size_t at = out.size();
        out.resize(at + 2 * made);
        FloatToInt16(Y.data(), 2 * made, out.data() + at);
    }

    // Drops the history no window will read again, once there is a little of it: the history
    // stays within its first allocation and the processor's first cache.
    void Compact() {
        if (Pos < kCompactFrames) return;
        History.erase(History.begin(), History.begin() + ptrdiff_t(2 * Pos));
        Pos = 0;
    }

    uint32_t Up, Down, Taps;
    std::vector<float> Store;  // the coefficients, from a cache line on
    const float* Coefs;
    // interleaved input, from the silence before the first frame on
    std::vector<float, UninitialisedAllocator<float>> History;
    std::vector<float, UninitialisedAllocator<float>> Y;  // output before rounding
    size_t Pos = 0;              // history frame where the next output's window starts
    uint32_t Phase = 0;          // the next output's time past that window's centre, in 1 / Up
    uint64_t InFrames = 0, OutFrames = 0;
};

double Sinc(double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }

// The modified Bessel function I0, from its power series: for the window's arguments (up to 9)
// the terms fall below 1e-17 of the sum within 40.
double BesselI0(double x) {
    const double q = x * x / 4;
    double term = 1, sum = 1;
    for (int k = 1; k < 60 && term > sum * 1e-17; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
    }
    return sum;
}

}  // namespace

std::unique_ptr<RateConverter> MakePolyphaseConverter(uint32_t inNum, uint32_t inDen, uint32_t outRateHz) {
    if (inNum == 0 || inDen == 0 || outRateHz == 0) return nullptr;
    // out / in = outRateHz x inDen / inNum = up / down
    uint64_t up = uint64_t(outRateHz) * inDen, down = inNum;
    const uint64_t g = std::gcd(up, down);
    up /= g;
    down /= g;
    // In input frames: the cut-off (cycles a frame) and the length, longer when the output's rate
    // is the lower one.
    const double lowerOverIn = std::min(1.0, double(up) / double(down));
    const double cutoff = kCutoff * lowerOverIn;
    const uint32_t groups = uint32_t(std::ceil(kTapsAtLowerRate / lowerOverIn / kTapGroup));
    const uint32_t taps = groups * kTapGroup;
    if (up > kMaxTableFloats / (2 * taps) || down > UINT32_MAX / 2) return nullptr;

    // phases start on cache lines: a phase is whole lines
    std::vector<float> store(size_t(up) * 2 * taps + 16);
    float* coefs = store.data();
    while (reinterpret_cast<uintptr_t>(coefs) % 64) ++coefs;
    const double half = taps / 2.0;
    const double windowNorm = BesselI0(kKaiserBeta);
    std::vector<double> h(taps);
    for (uint64_t p = 0; p < up; ++p) {
        // tap k sits at input frame (k - taps / 2 + 1) from the window's centre, the output p / up past it
        double sum = 0;
        for (uint32_t k = 0; k < taps; ++k) {
            const double t = double(k) - (half - 1) - double(p) / double(up);
            const double r = t / half;
            const double w = r * r < 1 ? BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / windowNorm : 0;
            h[k] = Sinc(2 * cutoff * t) * w;
            sum += h[k];
        }
        // each phase passes a steady level exactly
        float* c = coefs + p * 2 * taps;
        for (uint32_t k = 0; k < taps; ++k) c[2 * k] = c[2 * k + 1] = float(h[k] / sum);
    }
    return std::make_unique<PolyphaseConverter>(uint32_t(up), uint32_t(down), taps, std::move(store), coefs);
}

}  // namespace host
