// Converts the card's stereo 16-bit samples from its own rate to a fixed output rate. The card's
// rate changes with its active-voice count; at a change the converter is drained and rebuilt.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct _SDL_AudioStream;

namespace host {

class Resampler {
public:
    explicit Resampler(uint32_t outRateHz);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Adds input at rateNum / rateDen Hz and appends what is ready to `out` (interleaved L/R).
    void Put(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, std::vector<int16_t>& out);
    // Drains what is left.
    void Flush(std::vector<int16_t>& out);
    uint32_t OutRate() const { return OutRateHz; }

private:
    void Drain(std::vector<int16_t>& out);
    uint32_t OutRateHz;
    uint32_t InRateHz = 0;
    _SDL_AudioStream* Stream = nullptr;
};

}  // namespace host
