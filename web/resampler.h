// The card's stereo frames at its own rate (617,400 / voices Hz, which changes with the voice
// count) to float frames at the page's sound rate, by linear interpolation between neighbouring
// input frames. The position carries over from block to block and across a rate change, so the
// output has no seams. The page needs its own: an audio context's rate is fixed when it is
// made, while the card's follows its voice count, and the native back-ends' converter libraries
// are not there in the browser.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace web {

class LinearResampler {
public:
    explicit LinearResampler(double outRateHz) : OutRate(outRateHz) {}
    // Adds `frames` interleaved left/right frames at rateNum / rateDen Hz and appends what is
    // ready to `out` (interleaved, full scale 1.0).
    void Put(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, std::vector<float>& out);
    double OutRateHz() const { return OutRate; }

private:
    double OutRate;
    // Where the next output frame falls, in input frames after the last frame of the previous
    // block (which is kept in Last); 0..1 lies between that frame and the block's first.
    double Position = 1.0;
    float Last[2] = {0, 0};
};

}  // namespace web
