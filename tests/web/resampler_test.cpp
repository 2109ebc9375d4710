// The web back-end's resampler: card frames at the card's rate to float frames at the page's.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "resampler.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Feeds `seconds` of input in blocks of the given sizes (cycled) at rateNum / rateDen Hz; the
// right channel is the left one negated.
template <typename Fill>
std::vector<float> Feed(web::Resampler& r, double seconds, uint32_t rateNum, uint32_t rateDen,
                        const std::vector<size_t>& blocks, Fill fill, uint64_t& inputDone) {
    std::vector<float> out;
    const uint64_t total = inputDone + uint64_t(seconds * rateNum / rateDen);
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

// The amplitude of the sine at `hz` in `out`'s left channel (least squares against sine and
// cosine) and the level of what is left over, relative to it, in dB.
struct Tone {
    double Amplitude = 0, ResidualDb = 0;
};
Tone MeasureTone(const std::vector<float>& out, size_t skip, double hz, double rate) {
    double ss = 0, cc = 0, sc = 0, sy = 0, cy = 0;
    const size_t n = out.size() / 2;
    for (size_t k = skip; k < n; ++k) {
        const double w = 2 * kPi * hz * double(k) / rate;
        const double s = std::sin(w), c = std::cos(w), y = out[2 * k];
        ss += s * s, cc += c * c, sc += s * c, sy += s * y, cy += c * y;
    }
    const double det = ss * cc - sc * sc;
    const double a = (sy * cc - cy * sc) / det, b = (cy * ss - sy * sc) / det;
    double residual = 0;
    for (size_t k = skip; k < n; ++k) {
        const double w = 2 * kPi * hz * double(k) / rate;
        const double e = out[2 * k] - (a * std::sin(w) + b * std::cos(w));
        residual += e * e;
    }
    const double amplitude = std::hypot(a, b);
    const double rms = std::sqrt(residual / double(n - skip));
    return {amplitude, 20 * std::log10(rms / (amplitude / std::sqrt(2.0)))};
}

TEST(WebResampler, MakesTheOutputRateFromEveryCardRate) {
    struct Case {
        uint32_t Num, Den;
        double Out;
    };
    // 14 voices (44,100 Hz), 32 voices, 20 voices; to the usual context rates, and down
    for (const Case c : {Case{617400, 14, 48000}, Case{617400, 32, 44100}, Case{617400, 20, 96000},
                         Case{617400, 14, 44100}, Case{617400, 14, 22050}}) {
        web::Resampler r(c.Out);
        uint64_t done = 0;
        const auto out = Feed(r, 2.0, c.Num, c.Den, {7, 441, 1024, 1}, [](uint64_t) { return int16_t(1000); }, done);
        // one output frame per 1 / Out seconds of input, up to what the filter still holds
        const double inRate = double(c.Num) / c.Den;
        const double expected = (double(done) / inRate - r.HeldSeconds()) * c.Out;
        EXPECT_NEAR(double(out.size() / 2), expected, 1.5) << c.Num << "/" << c.Den << " -> " << c.Out;
        // a constant stays that constant (the weights sum to one), once the silence before it
        // has left the filter
        for (size_t k = 200; k < out.size() / 2; ++k) {
            if (std::fabs(out[2 * k] - 1000.0f / 32768) > 1e-6f) {
                ADD_FAILURE() << c.Num << "/" << c.Den << " -> " << c.Out << ": frame " << k << " is " << out[2 * k];
                break;
            }
        }
    }
}

// At the card's own rate the frames pass through as they are, over any block edges.
TEST(WebResampler, PassesEqualRatesThroughUnchanged) {
    web::Resampler r(44100);
    uint32_t seed = 1;
    std::vector<int16_t> all;
    auto noise = [&](uint64_t i) {
        while (all.size() <= i) {
            seed = seed * 1103515245u + 12345u;
            all.push_back(int16_t(seed >> 16));
        }
        return all[i];
    };
    uint64_t done = 0;
    const auto out = Feed(r, 0.5, 617400, 14, {1, 5, 128, 2048, 3}, noise, done);
    ASSERT_EQ(out.size() / 2, done);
    EXPECT_EQ(r.HeldSeconds(), 0.0);
    for (size_t k = 0; k < done; ++k) {
        ASSERT_EQ(out[2 * k], float(all[k]) / 32768.0f) << "frame " << k;
        ASSERT_EQ(out[2 * k + 1], float(int16_t(-all[k])) / 32768.0f) << "frame " << k;
    }
}

// A tone keeps its level to within 0.1 dB up to 18 kHz and comes out clean; above the lower
// rate's Nyquist frequency it is gone.
TEST(WebResampler, KeepsTonesFlatTo18KHzAndStopsWhatTheOutputCannotHold) {
    struct Case {
        uint32_t Num, Den;
        double Out, Hz;
        bool Passes;
    };
    const Case cases[] = {
        {617400, 14, 48000, 1000, true},  {617400, 14, 48000, 10000, true}, {617400, 14, 48000, 16000, true},
        {617400, 14, 48000, 18000, true}, {617400, 14, 96000, 18000, true}, {617400, 16, 48000, 15000, true},
        {617400, 14, 22050, 6000, true},  {617400, 14, 22050, 15000, false},
    };
    for (const Case& c : cases) {
        web::Resampler r(c.Out);
        const double inRate = double(c.Num) / c.Den;
        uint64_t done = 0;
        const auto out = Feed(r, 0.5, c.Num, c.Den, {300, 1024, 17},
                              [&](uint64_t i) { return int16_t(std::lround(16000 * std::sin(2 * kPi * c.Hz * double(i) / inRate))); },
                              done);
        const Tone t = MeasureTone(out, 200, c.Hz, c.Out);
        const double levelDb = 20 * std::log10(t.Amplitude / (16000.0 / 32768.0));
        if (c.Passes) {
            EXPECT_NEAR(levelDb, 0.0, 0.1) << c.Hz << " Hz, " << inRate << " -> " << c.Out;
            EXPECT_LT(t.ResidualDb, -50.0) << c.Hz << " Hz, " << inRate << " -> " << c.Out;
        } else {
            EXPECT_LT(levelDb, -40.0) << c.Hz << " Hz, " << inRate << " -> " << c.Out;
        }
    }
}

// Through a change of the card's rate (its voice count) a slow sine goes on where it was: the
// output frames after the change lie on it at their own times, so there is no seam.
TEST(WebResampler, FollowsASineThroughARateChange) {
    const double outRate = 48000, hz = 440;
    web::Resampler r(outRate);
    std::vector<float> out;
    double inputSeconds = 0;  // the time of the next input frame
    auto feed = [&](uint32_t num, uint32_t den, size_t frames) {
        const double rate = double(num) / den;
        std::vector<int16_t> in(2 * frames);
        for (size_t i = 0; i < frames; ++i) {
            const auto v = int16_t(std::lround(16000 * std::sin(2 * kPi * hz * (inputSeconds + double(i) / rate))));
            in[2 * i] = v;
            in[2 * i + 1] = v;
        }
        inputSeconds += double(frames) / rate;
        r.Put(in.data(), frames, num, den, out);
    };
    for (int b = 0; b < 40; ++b) feed(617400, 14, 512);   // 44,100 Hz
    for (int b = 0; b < 40; ++b) feed(617400, 20, 512);   // 30,870 Hz
    // Output frame k lies at k / outRate seconds from the first input frame. The filter's
    // width on either side of the change mixes the two spacings; beyond it, and beyond the
    // silence before the start, every frame is on the sine.
    const double change = 40 * 512 / 44100.0 * outRate;
    size_t checked = 0;
    double worst = 0;
    for (size_t k = 100; k < out.size() / 2; ++k) {
        if (std::fabs(double(k) - change) < 100) continue;
        const double expected = 16000.0 / 32768.0 * std::sin(2 * kPi * hz * double(k) / outRate);
        worst = std::max(worst, std::fabs(out[2 * k] - expected));
        ++checked;
    }
    EXPECT_GT(checked, 30000u);
    EXPECT_LT(worst, 2e-3) << "the output leaves the sine";
}

}  // namespace
