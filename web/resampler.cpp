/*
 * Converts blocks of 16-bit stereo to floats at another rate, keeping the last frame and the
 * fractional position between calls.
 */
#include "resampler.h"

namespace web {

void LinearResampler::Put(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen,
                          std::vector<float>& out) {
    if (frames == 0 || rateNum == 0 || rateDen == 0) return;
    constexpr float kScale = 1.0f / 32768.0f;
    const double step = double(rateNum) / double(rateDen) / OutRate;
    // Input frame i of the block sits at position i + 1; position 0 is Last.
    auto at = [&](size_t i, int side) { return i == 0 ? Last[side] : float(stereo[2 * (i - 1) + side]) * kScale; };
    while (Position < double(frames)) {
        const size_t i = size_t(Position);
        const float f = float(Position - double(i));
        for (int side = 0; side < 2; ++side) {
            const float a = at(i, side), b = at(i + 1, side);
            out.push_back(a + (b - a) * f);
        }
        Position += step;
    }
    // Rebases the position on the next block. With 4 frames, step 1.5 and a start at 1.0, output
    // falls at 1.0 and 2.5; 4.0 becomes 0.0, which is Last.
    Position -= double(frames);
    Last[0] = float(stereo[2 * (frames - 1)]) * kScale;
    Last[1] = float(stereo[2 * (frames - 1) + 1]) * kScale;
}

}  // namespace web
