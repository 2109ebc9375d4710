// The GF1's voices and their mixing: the registers of the 32 voices, and the rules by which the
// chip makes one stereo frame per pass over its active voices (interpolation, the 12-bit
// logarithmic volume and its ramp, pan, the wave's loops and ends, and the saturation of the
// sum to 16 bits). The card (pc/gf1.h) owns a mixer, writes the voice registers into it, and
// asks it for blocks of frames; the mixer reads the card's DRAM and tells the card which voice
// first raised an interrupt.
//
// Three mixers that give the same frames bit for bit:
//   - per frame: every voice, frame by frame, by the chip's rules (while a voice IRQ may come, so
//     interrupts are latched in the order they arise, and as the diagnostic reference);
//   - by block: each voice over a block of frames at a time, in runs that reach no bound, with
//     a running ramp followed ahead (RampVoice) and the frames that reach a bound done by the
//     per-frame rules;
//   - the block mixer's runs eight frames at a time with the processor's AVX2 extensions, when
//     it has them.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

#include "pc/gf1_registers.h"

namespace pc {

constexpr uint32_t kGf1DramBytes = 0x100000;

// One voice's registers as the chip holds them.
struct Gf1VoiceState {
    uint8_t Control = Gf1Voice::kHalt;      // 00h; see Gf1Voice
    uint16_t Frequency = 0;                 // 01h, bit 0 dropped
    uint32_t Start = 0;                     // 29-bit positions: address x 512 + fraction
    uint32_t End = 0;
    uint32_t Position = 0;
    uint8_t RampRate = 0;                   // 06h
    uint8_t RampStart = 0;                  // 07h
    uint8_t RampEnd = 0;                    // 08h
    uint16_t Volume = 0;                    // 09h bits 15..4
    uint8_t Pan = 7;                        // 0Ch
    uint8_t RampControl = Gf1Ramp::kHalt;   // 0Dh; see Gf1Ramp
};

// What a block of frames is made under; none of it changes while frames are made.
struct Gf1MixMode {
    uint32_t Voices = 14;       // active voices
    bool Running = false;       // 4Ch bit 0: the voices move
    bool Audible = false;       // the DAC (4Ch bit 1) on and line out (mix control bit 1) on
    bool FrameByFrame = false;  // the per-frame mixer: a voice IRQ may come, or the diagnostic
    bool Portable = false;      // the block mixer without the processor's vector extensions
};

struct Gf1RampVolumes;  // a running ramp's volume frame by frame, for the block mixer

// The levels a block's sums start from where a voice is the first to write them (the frames
// hold nothing yet): the standing voices' level each side.
struct Gf1Levels {
    int32_t Left = 0, Right = 0;
};

// What the sum of the voices lost to the 16-bit saturation of the output, since the count was
// last cleared: samples each side (left, right), and the largest magnitude a saturated sum had.
struct Gf1Saturation {
    uint64_t Samples[2] = {0, 0};
    int64_t Peak = 0;
    uint64_t Total() const { return Samples[0] + Samples[1]; }
};

class Gf1Mixer {
public:
    // `dram` is the card's memory: kGf1DramBytes bytes followed by a copy of its first bytes,
    // so that a sample's second tap at the top of memory reads the wrapped address.
    explicit Gf1Mixer(const uint8_t* dram) : Dram(dram) {}

    // Makes `frames` stereo frames into `out` (interleaved left, right), moving the voices on.
    void Render(const Gf1MixMode& mode, uint32_t frames, int16_t* out);
    // Fast-forward (gf1_skip.cpp): the voices moved through `frames` frames exactly as Render
    // moves them (positions, loops, ramps, IRQ flags), without computing a sample.
    void Skip(const Gf1MixMode& mode, uint64_t frames);

    // The bytes past the DRAM's end, a copy of its first ones, that a second tap may read, or
    // the 64-byte window a group of an 8-bit voice's taps is read through.
    static constexpr uint32_t kDramMirror = 64;

    std::array<Gf1VoiceState, 32> Voices = {};
    uint32_t RampFrame = 0;  // frames since power-on, for the ramp update staggering
    // The first voice that set a pending IRQ bit since the card last looked (-1 none): the chip
    // latches it if it shows no voice.
    int FirstIrqVoice = -1;
    Gf1Saturation Saturation;  // of the audible frames made

private:
    void FrameVoice(int v, int32_t& left, int32_t& right);
    void FrameWave(int v, uint16_t volume, int32_t& left, int32_t& right);
    void RampStep(int v, uint32_t frame);
    void RaiseIrq(int v) {
        if (FirstIrqVoice < 0) FirstIrqVoice = v;
    }
    // `start`: the voice is the first to write these frames, its sums start from these levels;
    // null: it adds to the sums there.
    void BlockVoice(int v, uint32_t frames, int32_t* left, int32_t* right, const Gf1RampVolumes* ramp = nullptr,
                    const Gf1Levels* start = nullptr);
    void RampVoice(int v, uint32_t frames, int32_t* left, int32_t* right, const Gf1Levels* start);
    int32_t Sample(const Gf1VoiceState& voice, uint32_t position) const;
    void SkipWave(int v, uint32_t frames);
    void SkipRampVoice(int v, uint32_t frames);
    bool AnyBeyond16(const int32_t* left, const int32_t* right, uint32_t n) const;
    void NoteSaturation(const int32_t* left, const int32_t* right, uint32_t n);
    // A voice whose wave and ramp both stand: true, with the level it holds (all it gives while
    // they stand) added to each side.
    bool StandingLevel(int v, int32_t& left, int32_t& right);

    const uint8_t* Dram;
    bool Vector = false;  // the block being made takes the AVX2 kernels (not asked for the portable ones)
    // A standing voice's level as last worked out, under what it is made of: the sample value at
    // its position, its volume and its pan, all compared afresh each block (so any register or
    // DRAM write that changes one is seen). Key 0: none yet.
    struct StandingMemo {
        uint64_t Key = 0;
        int32_t Left = 0, Right = 0;
    };
    std::array<StandingMemo, 32> Standing = {};
};

// 16-bit voices: register address -> physical byte address of the word.
// Of `rest` frames, how many a running voice plays before the one that reaches its bound (End
// going up, Start going down); the division only when the bound is near.
inline uint32_t Gf1FramesBeforeBound(const Gf1VoiceState& s, uint32_t rest) {
    const uint32_t step = s.Frequency >> 1;
    const uint64_t travel = uint64_t(rest) * step;
    if (!(s.Control & Gf1Voice::kBackward)) {
        return s.Position > s.End ? 0
               : s.Position + travel <= s.End ? rest
                                              : uint32_t(std::min<uint64_t>(rest, (s.End - s.Position) / step));
    }
    return s.Position < s.Start ? 0
           : travel <= s.Position - s.Start ? rest
                                            : uint32_t(std::min<uint64_t>(rest, (s.Position - s.Start) / step));
}

inline uint32_t Gf1WordPhysical(uint32_t a) { return (a & 0xC0000) | ((a & 0x1FFFF) << 1); }

}  // namespace pc
