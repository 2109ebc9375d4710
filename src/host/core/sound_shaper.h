// What the listener's settings do to the card's sound before it reaches a sink (the device, a
// file): a gain in dB after the card, with a count of the samples it drove past 16 bits (held
// there), and a mono mix (both sides become their mean). The card itself saturates as it does.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/outputs.h"

namespace host {

class SoundShaper : public pc::AudioSink {
public:
    SoundShaper(pc::AudioSink& next, double gainDb, bool mono);
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override;
    // Samples (one side of one frame each) held at the 16-bit limits.
    uint64_t Clipped() const { return ClippedSamples; }

private:
    pc::AudioSink& Next;
    int64_t GainQ16;  // the factor x 65536
    bool Mono;
    uint64_t ClippedSamples = 0;
    std::vector<int16_t> Block;
};

}  // namespace host
