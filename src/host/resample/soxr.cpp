// The resampling back end on libsoxr: its 16-bit-precision linear-phase filter, one thread.
// Measured against the other candidates in bench/bench_resampler: images of a tone at the top of
// the card's band come out about 80 dB down.
#include <soxr.h>

#include "host/resampler.h"

namespace host {

namespace {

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
            const size_t at = out.size();
            out.resize(at + 2 * room);
            size_t used = 0, done = 0;
            soxr_process(Soxr, in, frames, &used, out.data() + at, room, &done);
            out.resize(at + 2 * done);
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
};

}  // namespace

std::unique_ptr<RateConverter> MakeRateConverter(uint32_t inNum, uint32_t inDen, uint32_t outRateHz) {
    // No dither: its noise would differ from run to run, and headless output is reproducible.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    const double inRate = double(inNum) / double(inDen);
    soxr_t soxr = soxr_create(inRate, outRateHz, 2, &error, &io, &quality, &runtime);
    if (error || !soxr) return nullptr;
    return std::make_unique<SoxrConverter>(soxr, double(outRateHz) / inRate);
}

}  // namespace host
