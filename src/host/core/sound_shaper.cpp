#include "host/core/sound_shaper.h"

#include <cmath>

namespace host {

SoundShaper::SoundShaper(pc::AudioSink& next, double gainDb, bool mono)
    : Next(next), GainQ16(std::llround(std::pow(10.0, gainDb / 20.0) * 65536.0)), Mono(mono) {}

void SoundShaper::OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) {
    if (GainQ16 == 65536 && !Mono) {
        Next.OnAudio(stereo, frames, rateNum, rateDen, end);
        return;
    }
    Block.resize(frames * 2);
    for (size_t i = 0; i < frames * 2; i += 2) {
        int64_t left = stereo[i], right = stereo[i + 1];
        if (Mono) left = right = (left + right) / 2;
        for (int64_t* side : {&left, &right}) {
            const int64_t v = *side * GainQ16 / 65536;
            *side = v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v;
            if (*side != v) ++ClippedSamples;
        }
        Block[i] = int16_t(left);
        Block[i + 1] = int16_t(right);
    }
    Next.OnAudio(Block.data(), frames, rateNum, rateDen, end);
}

}  // namespace host
