#include "resampler.h"

#include <algorithm>
#include <cmath>

namespace web {

namespace {

constexpr double kZeroCrossings = 32;  // each side of the centre, at the lower rate
constexpr double kCutoff = 0.9;        // of the lower rate's Nyquist frequency
constexpr double kKaiserBeta = 5.65;   // about 60 dB of stop-band attenuation
constexpr int kTableSteps = 512;       // kernel values per input frame
constexpr double kPi = 3.14159265358979323846;

// The zeroth-order modified Bessel function of the first kind, by its power series.
double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

}  // namespace

Resampler::Resampler(double outRateHz) : OutRate(outRateHz) {
    // The first output frame falls on the first input frame, with silence before it.
    In.assign(2 * size_t(kZeroCrossings * 4 + 1), 0.0f);
    Position = double(In.size() / 2);
}

void Resampler::MakeKernel(double step) {
    KernelStep = step;
    // Cut-off in cycles per input frame: below the input's Nyquist frequency when upsampling,
    // below the output's when downsampling (the kernel then spans more input frames).
    const double cutoff = 0.5 * kCutoff * std::min(1.0, 1.0 / step);
    Half = kZeroCrossings * std::max(1.0, step);
    const size_t n = size_t(Half * kTableSteps) + 2;
    Kernel.assign(n, 0.0f);
    const double norm = BesselI0(kKaiserBeta);
    for (size_t i = 0; i < n; ++i) {
        const double d = double(i) / kTableSteps;
        if (d >= Half) break;
        const double x = 2 * cutoff * d;
        const double sinc = x == 0 ? 1 : std::sin(kPi * x) / (kPi * x);
        const double r = d / Half;
        Kernel[i] = float(2 * cutoff * sinc * BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / norm);
    }
}

double Resampler::Interpolate(double position, int side) const {
    const long first = long(std::ceil(position - Half));
    const long last = long(std::floor(position + Half));
    double sum = 0, weights = 0;
    for (long i = first; i <= last; ++i) {
        const double t = std::fabs(double(i) - position) * kTableSteps;
        const size_t k = size_t(t);
        const double f = t - double(k);
        const double w = Kernel[k] + (Kernel[k + 1] - Kernel[k]) * f;
        sum += w * In[2 * size_t(i) + side];
        weights += w;
    }
    return weights != 0 ? sum / weights : 0;  // the weights sum to 1 exactly: no DC ripple
}

void Resampler::Put(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen,
                    std::vector<float>& out) {
    if (frames == 0 || rateNum == 0 || rateDen == 0) return;
    constexpr float kScale = 1.0f / 32768.0f;
    const double inRate = double(rateNum) / double(rateDen);
    if (InRate != 0 && inRate != InRate) {
        ChangeAt = double(In.size() / 2);
        OldStep = InRate / OutRate;
    }
    InRate = inRate;
    const double step = InRate / OutRate;
    for (size_t i = 0; i < 2 * frames; ++i) In.push_back(float(stereo[i]) * kScale);
    // One output frame on from `at`: by the old step up to the change, by the new one after.
    auto next = [&](double at) {
        if (at >= ChangeAt) return at + step;
        const double to = at + OldStep;
        return to <= ChangeAt ? to : ChangeAt + (to - ChangeAt) / OldStep * step;
    };
    const double available = double(In.size() / 2);

    if (step == 1.0 && Position == std::floor(Position) && Position >= ChangeAt) {
        // equal rates: the frames themselves
        for (; Position < available; Position += 1) {
            out.push_back(In[2 * size_t(Position)]);
            out.push_back(In[2 * size_t(Position) + 1]);
        }
    } else {
        if (step != KernelStep) MakeKernel(step);
        while (Position + Half + 1 < available) {
            out.push_back(float(Interpolate(Position, 0)));
            out.push_back(float(Interpolate(Position, 1)));
            Position = next(Position);
        }
    }
    // Keep enough history for the widest kernel before the next output frame.
    const double keep = std::max(kZeroCrossings * 4 + 1, Half + 2);
    if (Position > keep * 2) {
        const size_t drop = size_t(Position - keep);
        In.erase(In.begin(), In.begin() + long(2 * drop));
        Position -= double(drop);
        ChangeAt = std::max(0.0, ChangeAt - double(drop));
    }
}

double Resampler::HeldSeconds() const {
    if (InRate <= 0) return 0;
    return std::max(0.0, double(In.size() / 2) - Position) / InRate;
}

}  // namespace web
