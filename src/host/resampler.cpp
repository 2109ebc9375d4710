#include "host/resampler.h"

#include <SDL.h>

namespace host {

Resampler::Resampler(uint32_t outRateHz) : OutRateHz(outRateHz) {}

Resampler::~Resampler() {
    if (Stream) SDL_FreeAudioStream(Stream);
}

void Resampler::Drain(std::vector<int16_t>& out) {
    if (!Stream) return;
    for (;;) {
        int available = SDL_AudioStreamAvailable(Stream);
        if (available <= 0) break;
        size_t at = out.size();
        out.resize(at + size_t(available) / sizeof(int16_t));
        int got = SDL_AudioStreamGet(Stream, out.data() + at, available);
        out.resize(at + (got > 0 ? size_t(got) / sizeof(int16_t) : 0));
        if (got <= 0) break;
    }
}

void Resampler::Put(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen,
                    std::vector<int16_t>& out) {
    if (frames == 0 || rateNum == 0 || rateDen == 0) return;
    uint32_t rate = uint32_t((uint64_t(rateNum) + rateDen / 2) / rateDen);
    if (rate != InRateHz || !Stream) {
        Flush(out);
        InRateHz = rate;
        if (rate == OutRateHz) {
            Stream = nullptr;
        } else {
            Stream = SDL_NewAudioStream(AUDIO_S16SYS, 2, int(rate), AUDIO_S16SYS, 2, int(OutRateHz));
        }
    }
    if (!Stream) {
        out.insert(out.end(), stereo, stereo + frames * 2);
        return;
    }
    SDL_AudioStreamPut(Stream, stereo, int(frames * 2 * sizeof(int16_t)));
    Drain(out);
}

void Resampler::Flush(std::vector<int16_t>& out) {
    if (!Stream) return;
    SDL_AudioStreamFlush(Stream);
    Drain(out);
    SDL_FreeAudioStream(Stream);
    Stream = nullptr;
    InRateHz = 0;
}

}  // namespace host
