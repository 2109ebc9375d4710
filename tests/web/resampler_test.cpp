// The web back-end's resampler: card frames at the card's rate to float frames at the page's.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "resampler.h"

namespace {

// Feeds `seconds` of input in blocks of the given sizes (cycled) at rateNum / rateDen Hz.
template <typename Fill>
std::vector<float> Feed(web::LinearResampler& r, double seconds, uint32_t rateNum, uint32_t rateDen,
                       const std::vector<size_t>& blocks, Fill fill, uint64_t& inputDone) {
    std::vector<float> out;
    const uint64_t total = uint64_t(seconds * rateNum / rateDen);
    for (size_t b = 0; inputDone < total; ++b) {
        const size_t n = std::min<uint64_t>(blocks[b % blocks.size()], total - inputDone);
        std::vector<int16_t> in(2 * n);
        for (size_t i = 0; i < n; ++i) {
            in[2 * i] = fill(inputDone + i);
            in[2 * i + 1] = int16_t(-fill(inputDone + i));
        }
        r.Put(in.data(), n, rateNum, rateDen, out);
        inputDone += n;
    }
    return out;
}

TEST(WebResampler, MakesTheOutputRateFromEveryCardRate) {
    struct Case {
        uint32_t Num, Den;
        double Out;
    };
    // 14 voices (44,100 Hz), 32 voices, 20 voices; to the usual context rates
    for (const Case c : {Case{617400, 14, 48000}, Case{617400, 32, 44100}, Case{617400, 20, 96000},
                         Case{617400, 14, 44100}}) {
        web::LinearResampler r(c.Out);
        uint64_t done = 0;
        const auto out = Feed(r, 2.0, c.Num, c.Den, {7, 441, 1024, 1}, [](uint64_t) { return int16_t(1000); }, done);
        // one output frame per 1 / Out seconds of input, up to the last input frame, which
        // waits for its successor
        const double expected = double(done - 1) * c.Out * c.Den / c.Num;
        EXPECT_NEAR(double(out.size() / 2), expected, 1.0) << c.Num << "/" << c.Den << " -> " << c.Out;
    }
}

// Linear interpolation reproduces a straight line exactly: every output frame is the ramp's
// value at its own time, through block edges of any size and through a change of the card's
// rate, so there are no seams.
TEST(WebResampler, FollowsARampThroughBlockEdgesAndARateChange) {
    const double outRate = 48000;
    web::LinearResampler r(outRate);
    auto ramp = [](uint64_t i) { return int16_t(int64_t(i % 8192) * 4 - 16384); };
    uint64_t done = 0;
    auto out = Feed(r, 0.5, 617400, 14, {5, 300, 2048, 1, 17}, ramp, done);
    // Output frame k lies at input frame k * step.
    const double step = 44100.0 / outRate;
    size_t checked = 0;
    for (size_t k = 0; k < out.size() / 2; ++k) {
        const double at = double(k) * step;
        const uint64_t i = uint64_t(at);
        if (i % 8192 == 8191) continue;  // the ramp's own jump back
        const double expected = (ramp(i) + (at - double(i)) * 4.0) / 32768.0;
        ASSERT_NEAR(out[2 * k], expected, 1e-5) << "frame " << k;
        ASSERT_NEAR(out[2 * k + 1], -expected, 1e-5) << "frame " << k;
        ++checked;
    }
    EXPECT_GT(checked, 20000u);

    // At a rate change the steps get longer; the first frames after it still lie on the ramp.
    std::vector<float> more;
    std::vector<int16_t> block(2 * 64);
    for (size_t i = 0; i < 64; ++i) block[2 * i] = block[2 * i + 1] = int16_t(1000 + 10 * i);
    r.Put(block.data(), 64, 617400, 28, more);  // 22,050 Hz: about 29 output frames
    ASSERT_GT(more.size(), 40u);
    // (the first three may still lie between the last frame before and the block's first)
    for (size_t k = 3; k + 1 < more.size() / 2; ++k) {
        const float d = more[2 * (k + 1)] - more[2 * k];
        EXPECT_NEAR(d, 10.0 / 32768.0 * (22050.0 / 48000.0), 1e-5) << "frame " << k;
    }
}

}  // namespace
