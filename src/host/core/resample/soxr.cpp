// The resampling back end on libsoxr: its 16-bit-precision linear-phase filter, one thread.
// Measured against the other candidates in bench/bench_resampler: images of a tone at the top of
// the card's band come out about 80 dB down.
//
// The library takes 16-bit input but gives floats out, rounded and clipped to 16 bits here: the
// library's own 16-bit output rounds one sample at a time and takes a slow path at every clipped
// one. The result is the same (round to nearest even, then saturate), at about half the cost.
#include <soxr.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>

#include "host/core/resampler.h"

namespace host {

namespace {

// out[i] = in[i] x 32768, rounded to nearest (ties to even) and saturated to 16 bits.
void FloatToInt16(const float* in, size_t n, int16_t* out) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f);
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i), scale));
        const __m128i b = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
    }
#endif
    for (; i < n; ++i) {
        const float v = std::fmin(std::fmax(in[i] * 32768.0f, -32768.0f), 32767.0f);
        out[i] = int16_t(std::lrintf(v));
    }
}

class SoxrConverter : public RateConverter {
public:
    SoxrConverter(soxr_t soxr, double ratio) : Soxr(soxr), Ratio(ratio) {}
    ~SoxrConverter() override { soxr_delete(Soxr); }
    void Convert(const int16_t* stereo, size_t frames, std::vector<int16_t>& out) override {
        Process(stereo, frames, out);
    }
    void Drain(std::vector<int16_t>& out) override { Process(nullptr, 0, out); }

private:
    // A null input is the end of the stream: the filter's tail comes out in as many calls as
    // the room takes.
    void Process(const int16_t* in, size_t frames, std::vector<int16_t>& out) {
        for (;;) {
            const size_t room = size_t(double(frames) * Ratio) + 256;
            if (Floats.size() < 2 * room) Floats.resize(2 * room);
            size_t used = 0, done = 0;
            soxr_process(Soxr, in, frames, &used, Floats.data(), room, &done);
            const size_t at = out.size();
            out.resize(at + 2 * done);
            FloatToInt16(Floats.data(), 2 * done, out.data() + at);
            if (in) {
                in += 2 * used;
                frames -= used;
                if (frames == 0) return;
            } else if (done < room) {
                return;
            }
        }
    }
    soxr_t Soxr;
    double Ratio;
    std::vector<float> Floats;  // the library's output before rounding
};

}  // namespace

std::unique_ptr<RateConverter> MakeRateConverter(uint32_t inNum, uint32_t inDen, uint32_t outRateHz) {
    // Float output, so no dither either: its noise would differ from run to run, and headless
    // output is reproducible.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    const double inRate = double(inNum) / double(inDen);
    soxr_t soxr = soxr_create(inRate, outRateHz, 2, &error, &io, &quality, &runtime);
    if (error || !soxr) return nullptr;
    return std::make_unique<SoxrConverter>(soxr, double(outRateHz) / inRate);
}

}  // namespace host
