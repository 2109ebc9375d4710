// The card's stereo frames at its own rate (617,400 / voices Hz, which changes with the voice
// count) to float frames at the page's sound rate. Where the two rates are equal (14 voices into
// a 44,100 Hz context) the frames pass through unchanged; otherwise each output frame is a
// windowed-sinc interpolation of the 64 input frames around it (a Kaiser window, about 60 dB
// down in the stop band, the cut-off at 0.9 of the lower rate's Nyquist frequency), so the
// response stays flat to 18 kHz between 44.1 and 48 kHz. The position carries over from block
// to block and across a rate change, so the output has no seams. The page needs its own: an
// audio context's rate is fixed when it is made, while the card's follows its voice count, and
// the native back-ends' converter libraries are not there in the browser.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace web {

class Resampler {
public:
    explicit Resampler(double outRateHz);
    // Adds `frames` interleaved left/right frames at rateNum / rateDen Hz and appends what is
    // ready to `out` (interleaved, full scale 1.0).
    void Put(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, std::vector<float>& out);
    double OutRateHz() const { return OutRate; }
    // Seconds of input received whose output is not out yet (the filter's look-ahead).
    double HeldSeconds() const;

private:
    void MakeKernel(double step);
    double Interpolate(double position, int side) const;

    double OutRate;
    double InRate = 0;
    // Input frames kept (interleaved, full scale 1.0): the filter's history and look-ahead.
    std::vector<float> In;
    // Where the next output frame falls, in input frames from In's first frame.
    double Position;
    // The kernel for the current rate ratio: its value at every 1 / kTableSteps of an input
    // frame from the centre out to Half input frames.
    double KernelStep = 0;
    double Half = 0;
    std::vector<float> Kernel;
    // Where the rate last changed (an index into In) and the step before it: output frames
    // before that index still step by the old rate, so each keeps its own time.
    double ChangeAt = 0;
    double OldStep = 0;
};

}  // namespace web
