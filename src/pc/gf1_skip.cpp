// The card's fast-forward: frames counted and the voices moved through them by the same rules as
// the mixer's, without computing a sample. A stretch of frames that reaches no bound moves a
// voice's position by step x frames and its ramp by its updates at once; only the frames that
// reach a bound go through the per-frame rules. While voice IRQs are live every frame goes
// through them, in the order of the voices, as when mixing.
#include <algorithm>

#include "pc/gf1_mixer.h"

namespace pc {

void Gf1Mixer::Skip(const Gf1MixMode& mode, uint64_t frames) {
    if (!mode.Running) return;  // voices move only while the chip runs
    while (frames > 0) {
        const uint32_t n = uint32_t(std::min<uint64_t>(frames, 1u << 30));
        if (mode.FrameByFrame) {
            int32_t left = 0, right = 0;  // the frames' sound, not kept
            for (uint32_t j = 0; j < n; ++j, ++RampFrame)
                for (uint32_t v = 0; v < mode.Voices; ++v) FrameVoice(int(v), left, right);
        } else {
            for (uint32_t v = 0; v < mode.Voices; ++v) {
                if (Voices[v].RampControl & Gf1Ramp::kHalt) SkipWave(int(v), n);
                else SkipRampVoice(int(v), n);
            }
            RampFrame += n;
        }
        frames -= n;
    }
}

// The wave's steps over n frames (BlockVoice's runs, without the sound).
void Gf1Mixer::SkipWave(int v, uint32_t frames) {
    Gf1VoiceState& s = Voices[v];
    uint32_t j = 0;
    int32_t left = 0, right = 0;
    while (j < frames) {
        if (s.Control & Gf1Voice::kHalt) return;  // stopped: the position stays
        const uint32_t step = s.Frequency >> 1;
        const bool down = s.Control & Gf1Voice::kBackward;
        const uint32_t run = Gf1FramesBeforeBound(s, frames - j);
        s.Position = down ? s.Position - run * step : s.Position + run * step;
        j += run;
        if (j < frames) {
            FrameWave(v, s.Volume, left, right);
            ++j;
        }
    }
}

// A running ramp over n frames from RampFrame (RampVoice's stretches, without noting each
// frame's volume), then the wave.
void Gf1Mixer::SkipRampVoice(int v, uint32_t frames) {
    Gf1VoiceState& s = Voices[v];
    uint32_t j = 0;
    while (j < frames && !(s.RampControl & Gf1Ramp::kHalt)) {
        const bool down = s.RampControl & Gf1Ramp::kDown;
        const int lower = s.RampStart << 4, upper = s.RampEnd << 4, rate = s.RampRate & Gf1Ramp::kStepMask;
        if (down ? lower >= rate : upper + rate <= 0xFFF) {
            // Update u (from 1) comes on frame first + (u - 1) x 2^shift of the stretch.
            const uint32_t shift = Gf1Ramp::kIntervalShiftPerStep * (s.RampRate >> 6);
            const uint32_t mask = (1u << shift) - 1;
            const uint32_t first = (mask + 1 - ((RampFrame + j + uint32_t(v)) & mask)) & mask;
            const int room = down ? s.Volume - lower : upper - s.Volume;
            const uint64_t boundAt = room < 0    ? 0
                                     : rate == 0 ? UINT64_MAX
                                                 : first + (uint64_t(room / rate) << shift);
            const uint32_t m = uint32_t(std::min<uint64_t>(frames - j, boundAt));
            if (m > 0) {
                const uint32_t updates = m > first ? ((m - first - 1) >> shift) + 1 : 0;
                s.Volume = uint16_t(s.Volume + (down ? -rate : rate) * int(updates));
                j += m;
                if (j == frames) break;
            }
        }
        RampStep(v, RampFrame + j);
        ++j;
    }
    SkipWave(v, frames);
}

}  // namespace pc
