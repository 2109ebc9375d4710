#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/core/resampler.h"

namespace {

// Power of the left channel at `hz` (Goertzel), over frames [from, to) of 44.1 kHz output,
// Hann-windowed so the tone's leakage stays far below an image 80 dB down.
double PowerAt(const std::vector<int16_t>& stereo, double hz, size_t from, size_t to) {
    const double k = 2 * std::cos(2 * M_PI * hz / 44100);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i - from) / double(to - from));
        double s0 = w * stereo[2 * i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Stereo noise of `frames` frames from a linear congruential generator seeded with `seed`.
std::vector<int16_t> Noise(size_t frames, uint32_t seed) {
    std::vector<int16_t> v(2 * frames);
    for (auto& x : v) {
        seed = seed * 1103515245u + 12345u;
        x = int16_t(seed >> 16);
    }
    return v;
}

// A tone at 45% of the card's rate, handed over 256 frames at a time as the card does: what comes
// out is the tone, at its pitch and level, and not its image mirrored about the card's rate.
TEST(Resampler, KeepsTheToneAndRejectsItsImageAtEveryVoiceCount) {
    for (uint32_t voices : {15u, 20u, 26u, 32u}) {
        SCOPED_TRACE(voices);
        const double inRate = 617400.0 / voices, toneHz = 0.45 * inRate, imageHz = inRate - toneHz;
        const size_t frames = size_t(inRate);
        std::vector<int16_t> in(2 * frames), out;
        for (size_t i = 0; i < frames; ++i)
            in[2 * i] = in[2 * i + 1] = int16_t(std::lround(8000 * std::sin(2 * M_PI * toneHz * double(i) / inRate)));
        auto convert = [&](std::vector<int16_t>& to) {
            host::Resampler r(44100);
            for (size_t at = 0; at < frames; at += 256)
                r.Put(in.data() + 2 * at, std::min<size_t>(256, frames - at), 617400, voices, to);
            r.Flush(to);
        };
        convert(out);
        std::vector<int16_t> again;
        convert(again);
        EXPECT_EQ(out, again) << "the same input gives the same output";
        // one second in, one second out, to a few samples
        EXPECT_NEAR(double(out.size() / 2), 44100, 8);
        const size_t from = 4410, to = 4410 + 32768;
        const double tone = PowerAt(out, toneHz, from, to), image = PowerAt(out, imageHz, from, to);
        // a tone of amplitude A over n frames shows (A n / 4)^2 through the window
        EXPECT_NEAR(std::sqrt(tone) / (double(to - from) / 4), 8000, 400);
        EXPECT_LT(10 * std::log10(image / tone), -80);
    }
}

// Tones across the card's band keep their level within 0.1 dB, up to 18 kHz at 15 voices (87.5%
// of the card's half rate, as far at the other voice counts), at 44.1 and 48 kHz, and at 48 kHz
// from 32 voices, where the ratio needs a table too large and the back end converts.
TEST(Resampler, KeepsTheLevelAcrossThePassband) {
    struct Case {
        uint32_t Voices, OutHz;
    };
    for (const Case c : {Case{15, 44100}, Case{19, 44100}, Case{32, 44100}, Case{14, 48000}, Case{16, 48000},
                         Case{32, 48000}}) {
        const double inRate = 617400.0 / c.Voices;
        for (const double hz : {440.0, 5000.0, 0.875 * inRate / 2}) {
            SCOPED_TRACE(testing::Message() << c.Voices << " voices to " << c.OutHz << " Hz, " << hz << " Hz");
            const size_t frames = size_t(inRate / 2);
            std::vector<int16_t> in(2 * frames), out;
            for (size_t i = 0; i < frames; ++i)
                in[2 * i] = in[2 * i + 1] = int16_t(std::lround(16000 * std::sin(2 * M_PI * hz * double(i) / inRate)));
            host::Resampler r(c.OutHz);
            for (size_t at = 0; at < frames; at += 256)
                r.Put(in.data() + 2 * at, std::min<size_t>(256, frames - at), 617400, c.Voices, out);
            r.Flush(out);
            ASSERT_NEAR(double(out.size() / 2), double(c.OutHz) / 2, 8);
            // the level by a fit of the tone at its pitch over the middle half
            const size_t from = out.size() / 8, to = out.size() / 2 - out.size() / 8;
            double ss = 0, sc = 0, cc = 0, sy = 0, cy = 0;
            for (size_t i = from; i < to; ++i) {
                const double w = 2 * M_PI * hz * double(i) / c.OutHz, s = std::sin(w), k = std::cos(w);
                ss += s * s, sc += s * k, cc += k * k, sy += s * out[2 * i], cy += k * out[2 * i];
            }
            const double det = ss * cc - sc * sc;
            const double level = std::hypot((sy * cc - cy * sc) / det, (cy * ss - sy * sc) / det);
            EXPECT_NEAR(20 * std::log10(level / 16000), 0, 0.1);
        }
    }
}

// At the output rate nothing is converted; a change of rate drains the converter first, so the
// stream keeps its order and nothing is lost.
TEST(Resampler, PassesTheOutputRateThroughAndDrainsAtAChangeOfRate) {
    host::Resampler r(44100);
    std::vector<int16_t> ramp(2 * 1000), out;
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(i * 7 - 3000);
    r.Put(ramp.data(), 1000, 617400, 14, out);
    EXPECT_EQ(out, ramp);

    out.clear();
    std::vector<int16_t> level(2 * 19293, 5000);
    r.Put(level.data(), 19293, 617400, 32, out);
    r.Put(ramp.data(), 1000, 617400, 14, out);
    ASSERT_NEAR(double(out.size() / 2), 44100 + 1000, 8);
    // the converted second, settled at its level, then the ramp as it was
    EXPECT_NEAR(out[2 * 22050], 5000, 5);
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), out.end() - ramp.size()));
}

// What comes out does not depend on how the input is cut up: pieces of 1, 7, 256 and 5,000
// frames, at each kind of ratio, give the same stream to the sample.
TEST(Resampler, GivesTheSameStreamWhateverThePieces) {
    const std::vector<int16_t> in = Noise(20000, 12345);
    for (const uint32_t voices : {16u, 23u, 32u}) {
        for (const uint32_t outHz : {44100u, 48000u}) {
            SCOPED_TRACE(testing::Message() << voices << " voices to " << outHz << " Hz");
            std::vector<int16_t> whole;
            for (const size_t piece : {size_t(5000), size_t(256), size_t(7), size_t(1)}) {
                host::Resampler r(outHz);
                std::vector<int16_t> out;
                for (size_t at = 0; at < in.size() / 2; at += piece)
                    r.Put(in.data() + 2 * at, std::min(piece, in.size() / 2 - at), 617400, voices, out);
                r.Flush(out);
                if (whole.empty()) whole = out;
                else EXPECT_EQ(out, whole) << "in pieces of " << piece;
            }
        }
    }
}

// Full-scale square waves ring past full scale after each edge: the overshoot is clipped to the
// 16-bit range, never wrapped to the other sign, on both channels.
TEST(Resampler, ClipsTheOvershootOfAFullScaleSquareWave) {
    constexpr size_t kHalf = 50, kFrames = 4000;  // input frames a half-period, in all
    for (uint32_t voices : {16u, 32u}) {
        SCOPED_TRACE(voices);
        host::Resampler r(44100);
        std::vector<int16_t> in(2 * kFrames), out;
        for (size_t i = 0; i < kFrames; ++i) {
            in[2 * i] = (i / kHalf) % 2 ? int16_t(-32768) : int16_t(32767);
            in[2 * i + 1] = int16_t(-in[2 * i] - 1);
        }
        for (size_t at = 0; at < kFrames; at += 256)
            r.Put(in.data() + 2 * at, std::min<size_t>(256, kFrames - at), 617400, voices, out);
        r.Flush(out);
        ASSERT_GT(out.size(), 2000u);
        size_t clippedHigh = 0, clippedLow = 0;
        for (size_t j = 0; j < out.size() / 2; ++j) {
            clippedHigh += (out[2 * j] == 32767) + (out[2 * j + 1] == 32767);
            clippedLow += (out[2 * j] == -32768) + (out[2 * j + 1] == -32768);
            // away from the edges every sample keeps the sign of its half-period
            const size_t k = size_t(double(j) * 617400 / voices / 44100);
            if (k >= kFrames || k % kHalf < 10 || k % kHalf > 40) continue;
            const bool high = (k / kHalf) % 2 == 0;
            EXPECT_EQ(out[2 * j] > 0, high) << "frame " << j;
            EXPECT_EQ(out[2 * j + 1] > 0, !high) << "frame " << j;
        }
        EXPECT_GT(clippedHigh, 20u);
        EXPECT_GT(clippedLow, 20u);
    }
}

// The filter's loop is built for several processors; each must round every product and sum
// alike (no fused multiply-adds), so a render is the same whichever runs it. The digests are of
// this input's conversions as the plain x86-64, AVX2 and AVX-512 builds of the loop all give them;
// a change of the filter itself changes them too.
TEST(Resampler, GivesTheSameSamplesOnEveryProcessor) {
    const std::vector<int16_t> in = Noise(6000, 2027);
    const struct {
        uint32_t Voices, OutHz;
        uint64_t Digest;
    } cases[] = {{16, 44100, 17963027834452731690ull}, {22, 44100, 15741740989269509929ull}, {14, 48000, 623745319714822942ull}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Voices << " voices to " << c.OutHz << " Hz");
        host::Resampler r(c.OutHz);
        std::vector<int16_t> out;
        r.Put(in.data(), in.size() / 2, 617400, c.Voices, out);
        r.Flush(out);
        uint64_t digest = 14695981039346656037ull;  // FNV-1a over the samples' bytes
        for (const int16_t v : out)
            for (const uint8_t b : {uint8_t(uint16_t(v)), uint8_t(uint16_t(v) >> 8)}) digest = (digest ^ b) * 1099511628211ull;
        EXPECT_EQ(digest, c.Digest);
    }
}

}  // namespace
