// The resampling back end on SDL's audio stream, for a build where SDL is the only library at
// hand. It takes whole hertz and lets images through (see bench/bench_resampler).
#include <SDL.h>

#include "host/core/resampler.h"

namespace host {

namespace {

class SdlConverter : public RateConverter {
public:
    explicit SdlConverter(SDL_AudioStream* stream) : Stream(stream) {}
    ~SdlConverter() override { SDL_FreeAudioStream(Stream); }
    void Convert(const int16_t* stereo, size_t frames, std::vector<int16_t>& out) override {
        SDL_AudioStreamPut(Stream, stereo, int(frames * 2 * sizeof(int16_t)));
        Take(out);
    }
    void Drain(std::vector<int16_t>& out) override {
        SDL_AudioStreamFlush(Stream);
        Take(out);
    }

private:
    void Take(std::vector<int16_t>& out) {
        for (;;) {
            int available = SDL_AudioStreamAvailable(Stream);
            if (available <= 0) return;
            size_t at = out.size();
            out.resize(at + size_t(available) / sizeof(int16_t));
            int got = SDL_AudioStreamGet(Stream, out.data() + at, available);
            out.resize(at + (got > 0 ? size_t(got) / sizeof(int16_t) : 0));
            if (got <= 0) return;
        }
    }
    SDL_AudioStream* Stream;
};

}  // namespace

std::unique_ptr<RateConverter> MakeRateConverter(uint32_t inNum, uint32_t inDen, uint32_t outRateHz) {
    const int rate = int((uint64_t(inNum) + inDen / 2) / inDen);
    SDL_AudioStream* stream = SDL_NewAudioStream(AUDIO_S16SYS, 2, rate, AUDIO_S16SYS, 2, int(outRateHz));
    if (!stream) return nullptr;
    return std::make_unique<SdlConverter>(stream);
}

}  // namespace host
