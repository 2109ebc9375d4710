// The card's voices through the ports: stepping, loops, 16-bit addressing, the end of a sample,
// volume ramps, pan, the output rate and the output gates.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "gf1_rig.h"

using gf1test::CardRig;
using namespace pc;  // the register map: Gf1Port, Gf1Reg and the bit names

namespace {

constexpr uint32_t kSample = 512;  // one sample in position units

// A linear ramp in DRAM: byte i holds i, so an 8-bit voice's interpolated value is exactly
// position / 2 and its full-left output at volume FFFh is (position / 2 x 511) >> 9.
void FillRamp(CardRig& rig, uint32_t from, uint32_t to) {
    for (uint32_t a = from; a <= to; ++a) rig.Poke(a, uint8_t(a));
}
int16_t RampOutput(uint32_t position) { return int16_t((int32_t(position >> 1) * 511) >> 9); }

// Voice 0, full volume, hard left, ramp stopped, at `position`.
void SetUpVoice(CardRig& rig, uint32_t start, uint32_t end, uint32_t position, uint16_t fc, uint8_t control) {
    rig.Voice(0);
    rig.Reg8(Gf1Reg::kVoiceControl, 0x03);
    rig.Address(Gf1Reg::kLoopStartHigh, start);
    rig.Address(Gf1Reg::kEndHigh, end);
    rig.Address(Gf1Reg::kPositionHigh, position);
    rig.Reg16(Gf1Reg::kFrequency, fc);
    rig.Reg8(Gf1Reg::kRampControl, 0x03);
    rig.Reg16(Gf1Reg::kVolume, 0xFFF0);
    rig.Reg8(Gf1Reg::kPan, 0);
    rig.Reg8(Gf1Reg::kVoiceControl, control);
}

TEST(Gf1Voice, AdvancesByHalfTheFrequencyValuePerFrame) {
    struct Case { uint16_t fc; uint32_t step; };
    const Case cases[] = {
        {0x0400, 512},   // one sample per frame
        {0x0200, 256},   // half a sample
        {0x0235, 282},   // odd: bit 0 is dropped
        {0xFFFF, 32767}, // the largest step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fc);
        CardRig rig;
        rig.Run();
        SetUpVoice(rig, 0, 0xFFFFF * kSample, 1000 * kSample, c.fc, 0x00);
        rig.RunFrames(300);
        EXPECT_EQ(rig.Position(), 1000 * kSample + 300 * c.step);
        EXPECT_EQ(rig.Read16(Gf1Reg::kRead | Gf1Reg::kFrequency), c.fc & 0xFFFE);
    }
}

TEST(Gf1Voice, OutputsTheLinearInterpolationAtEachPosition) {
    CardRig rig;
    rig.Run();
    FillRamp(rig, 0, 120);
    SetUpVoice(rig, 0, 200 * kSample, 10 * kSample, 0x0200, 0x00);  // half a sample per frame
    rig.RunFrames(8);
    const int16_t expected[] = {2555, 2682, 2810, 2938, 3066, 3193, 3321, 3449};  // 10, 10.5, 11 ...
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.Sink.Left(size_t(i)), expected[i]);
        EXPECT_EQ(rig.Sink.Left(size_t(i)), RampOutput(10 * kSample + uint32_t(i) * 256));
        EXPECT_EQ(rig.Sink.Right(size_t(i)), 0);  // pan 0: the right side is silent
    }
}

// Positions, in half samples, that a voice between 100 and 110 visits frame by frame.
TEST(Gf1Voice, LoopsTurnWhereThePositionPassesTheBound) {
    struct Case {
        const char* name;
        uint8_t control;
        uint16_t fc;
        uint32_t startAt;  // half samples
        std::vector<uint32_t> halves;
    };
    const Case cases[] = {
        // forward, one sample a frame: End itself is played, then Start + overshoot
        {"forward", 0x08, 0x0400, 216, {216, 218, 220, 202, 204}},
        // forward, 1.5 samples: the overshoot carries over
        {"forward 1.5", 0x08, 0x0600, 214, {214, 217, 220, 203, 206}},
        // bidirectional: End - overshoot and the direction turns
        {"bidirectional", 0x18, 0x0400, 216, {216, 218, 220, 218, 216}},
        // bidirectional downwards past Start
        {"bidirectional down", 0x58, 0x0600, 206, {206, 203, 200, 203, 206}},
        // forward loop, decreasing: End - (Start - new)
        {"forward down", 0x48, 0x0400, 204, {204, 202, 200, 218, 216}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig;
        rig.Run();
        FillRamp(rig, 90, 120);
        SetUpVoice(rig, 100 * kSample, 110 * kSample, c.startAt * 256, c.fc, c.control);
        rig.RunFrames(c.halves.size());
        for (size_t i = 0; i < c.halves.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rig.Sink.Left(i), RampOutput(c.halves[i] * 256));
        }
    }
}

TEST(Gf1Voice, LoopingVoiceReadsTheSampleAfterEndForItsSecondTap) {
    CardRig rig;
    rig.Run();
    FillRamp(rig, 90, 110);
    rig.Poke(111, 0x7F);  // what follows End, not the loop start
    SetUpVoice(rig, 100 * kSample, 110 * kSample, 110 * kSample + 256, 0x0000, 0x08);
    rig.RunFrames(1);
    // x = 110 x 256 + (127 - 110) x 128
    EXPECT_EQ(rig.Sink.Left(0), int16_t(((110 * 256 + 17 * 128) * 511) >> 9));
}

TEST(Gf1Voice, StopsAtItsLastPositionInRangeAndKeepsSounding) {
    CardRig rig;
    rig.Run();
    FillRamp(rig, 90, 120);
    SetUpVoice(rig, 0, 105 * kSample, 100 * kSample, 0x0400, 0x00);
    rig.RunFrames(10);
    for (uint32_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        uint32_t p = std::min<uint32_t>(100 + i, 105);
        EXPECT_EQ(rig.Sink.Left(i), RampOutput(p * kSample));  // a stopped voice is a DC level
    }
    EXPECT_EQ(rig.Position(), 105 * kSample);
    EXPECT_EQ(rig.Read8(Gf1Reg::kRead | Gf1Reg::kVoiceControl) & 0x01, 0x01);
}

TEST(Gf1Voice, RolloverGoesOnPastEndWithoutStopping) {
    CardRig rig;
    rig.Run();
    FillRamp(rig, 90, 120);
    SetUpVoice(rig, 0, 105 * kSample, 100 * kSample, 0x0400, 0x00);
    rig.Reg8(Gf1Reg::kRampControl, 0x07);  // ramp stopped, rollover
    rig.RunFrames(10);
    EXPECT_EQ(rig.Position(), 110 * kSample);
    EXPECT_EQ(rig.Read8(Gf1Reg::kRead | Gf1Reg::kVoiceControl) & 0x03, 0x00);
}

TEST(Gf1Voice, SixteenBitVoicesUseTheWordAddressForm) {
    CardRig rig;
    rig.Run();
    // Three words in bank 1, and the last word of bank 1 whose next word is the bank's start.
    const uint32_t physical = 0x41000;
    const int16_t words[] = {1000, -1000, 32767};
    for (int i = 0; i < 3; ++i) rig.Poke16(physical + 2 * uint32_t(i), words[i]);
    uint32_t a = (physical & 0xC0000) | ((physical & 0x3FFFF) >> 1);
    SetUpVoice(rig, 0, 0xFFFFF * kSample, a * kSample, 0x0400, 0x04);
    rig.RunFrames(3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.Sink.Left(size_t(i)), int16_t((int32_t(words[i]) * 511) >> 9));  // floor: -1000 gives -999
    }

    CardRig top;
    top.Run();
    top.Poke16(0x7FFFE, 1000);
    top.Poke16(0x40000, 3000);
    top.Poke16(0x80000, -20000);  // what a wrap into the next bank would read
    uint32_t last = 0x40000 | (0x3FFFE >> 1);
    SetUpVoice(top, 0, 0xFFFFF * kSample, last * kSample + 256, 0x0000, 0x04);
    top.RunFrames(1);
    EXPECT_EQ(top.Sink.Left(0), int16_t(((500 + 1500) * 511) >> 9));
}

TEST(Gf1Voice, ActiveVoiceCountSetsTheOutputRate) {
    struct Case { uint8_t value; uint32_t voices; size_t framesPerSecond; };
    const Case cases[] = {
        {0xCD, 14, 44100},
        {0xDF, 32, 19293},  // 19,293.75 Hz
        {0xC5, 14, 44100},  // below 14 the card keeps 14
        {0x13, 20, 30870},  // bits 7..5 are ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.value));
        CardRig rig;
        rig.Run();
        rig.Reg8(Gf1Reg::kActiveVoices, c.value);
        rig.Pc.Clock.AdvanceBy(pc::kNanosPerSecond);
        pc::FlushAudio(rig.Pc);
        EXPECT_EQ(rig.Sink.RateNum, 617400u);
        EXPECT_EQ(rig.Sink.RateDen, c.voices);
        EXPECT_NEAR(double(rig.Sink.Frames()), double(c.framesPerSecond), 1.0);
        EXPECT_EQ(rig.Read8(Gf1Reg::kRead | Gf1Reg::kActiveVoices), uint8_t(0xE0 | (c.voices - 1)));
    }
}

TEST(Gf1Voice, OnlyActiveVoicesMove) {
    CardRig rig;
    rig.Run();
    rig.Voice(20);
    rig.Address(Gf1Reg::kEndHigh, 0xFFFFF * kSample);
    rig.Address(Gf1Reg::kPositionHigh, 0);
    rig.Reg16(Gf1Reg::kFrequency, 0x0400);
    rig.Reg8(Gf1Reg::kVoiceControl, 0x00);
    rig.RunFrames(100);
    EXPECT_EQ(rig.Position(), 0u);  // 14 active voices: voice 20 is inert
    rig.Reg8(Gf1Reg::kActiveVoices, 0xD5);           // 22 voices
    rig.Pc.Clock.AdvanceBy(10 * pc::kNanosPerMs);
    EXPECT_GT(rig.Position(), 0u);
}

// Ramps: 31 per frame from 400h toward the bound F0h (F00h): 90 steps reach 3814, the next
// would pass F00h, so the ramp holds 3814 and stops.
TEST(Gf1Ramp, RampsToTheLastValueInsideTheBoundAndStops) {
    struct Case {
        const char* name;
        uint16_t from;
        uint8_t control;
        uint8_t rate;
        size_t framesToEnd;   // update frames until the ramp stops
        uint16_t held;
    };
    const Case cases[] = {
        {"up every frame", 0x4000, 0x00, 0x1F, 91, 0xEE6},
        {"down every frame", 0xF000, 0x40, 0x1F, 91, 0x41A},
        {"up every 8th frame", 0x4000, 0x00, 0x5F, 91 * 8, 0xEE6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig;
        rig.Run();
        rig.Voice(0);
        rig.Reg8(Gf1Reg::kVoiceControl, 0x03);
        rig.Reg8(Gf1Reg::kRampControl, 0x03);
        rig.Reg16(Gf1Reg::kVolume, c.from);
        rig.Reg8(Gf1Reg::kRampRate, c.rate);
        rig.Reg8(Gf1Reg::kRampLower, 0x40);
        rig.Reg8(Gf1Reg::kRampUpper, 0xF0);
        rig.Reg8(Gf1Reg::kRampControl, c.control);
        size_t every = c.rate >> 6 ? 8 : 1;
        rig.RunFrames(c.framesToEnd - 2 * every);
        EXPECT_EQ(rig.Read8(Gf1Reg::kRead | Gf1Reg::kRampControl) & 0x01, 0) << "still ramping";
        uint16_t mid = uint16_t(rig.Read16(Gf1Reg::kRead | Gf1Reg::kVolume) >> 4);
        EXPECT_NE(mid, c.held);
        EXPECT_EQ((int(mid) - int(c.from >> 4)) % 31, 0);
        rig.RunFrames(c.framesToEnd + every);
        EXPECT_EQ(rig.Read8(Gf1Reg::kRead | Gf1Reg::kRampControl) & 0x01, 0x01);
        EXPECT_EQ(rig.Read16(Gf1Reg::kRead | Gf1Reg::kVolume), uint16_t((c.held << 4) | 0x0F));
        rig.RunFrames(c.framesToEnd + 200);
        EXPECT_EQ(rig.Read16(Gf1Reg::kRead | Gf1Reg::kVolume) >> 4, c.held);
    }
}

TEST(Gf1Ramp, StoppedRampTakesAVolumeWriteAtOnce) {
    CardRig rig;
    rig.Run();
    rig.Voice(3);
    rig.Reg16(Gf1Reg::kVolume, 0x4000);
    rig.Reg8(Gf1Reg::kRampRate, 0x1F);
    rig.Reg8(Gf1Reg::kRampLower, 0x40);
    rig.Reg8(Gf1Reg::kRampUpper, 0xF0);
    rig.Reg8(Gf1Reg::kRampControl, 0x00);  // ramping up
    rig.RunFrames(10);
    rig.Reg8(Gf1Reg::kRampControl, 0x03);
    rig.Reg16(Gf1Reg::kVolume, 0x8A50);
    EXPECT_EQ(rig.Read16(Gf1Reg::kRead | Gf1Reg::kVolume), 0x8A5F);
    rig.RunFrames(200);
    EXPECT_EQ(rig.Read16(Gf1Reg::kRead | Gf1Reg::kVolume), 0x8A5F);
}

TEST(Gf1Ramp, VolumeFollowsTheCardsLogarithmicGain) {
    struct Case { uint16_t volume; int16_t left; };
    const Case cases[] = {
        {0xFFF0, 16352},  // 511/512
        {0xF800, 12288},  // F80h: 0.75
        {0xF000, 8192},   // F00h: 0.5
        {0xE000, 4096},   // E00h: 0.25
        {0x8000, 64},     // 800h: 2^-8
        {0x0000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        CardRig rig;
        rig.Run();
        rig.Poke(0, 0x40);  // 16384 as a stopped voice's level
        SetUpVoice(rig, 0, 0, 0, 0, 0x03);
        rig.Reg16(Gf1Reg::kVolume, c.volume);
        rig.RunFrames(2);
        EXPECT_EQ(rig.Sink.Left(1), c.left);
    }
}

TEST(Gf1Pan, FollowsTheCardsPanLaw) {
    struct Case { uint8_t pan; int16_t left, right; };
    const Case cases[] = {
        {0, 16352, 0}, {1, 15328, 1022}, {4, 12256, 4592}, {7, 9184, 8176},
        {8, 8176, 9184}, {13, 2296, 14304}, {14, 1022, 15328}, {15, 0, 16352},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.pan));
        CardRig rig;
        rig.Run();
        rig.Poke(0, 0x40);
        SetUpVoice(rig, 0, 0, 0, 0, 0x03);
        rig.Reg8(Gf1Reg::kPan, c.pan);
        rig.RunFrames(2);
        EXPECT_EQ(rig.Sink.Left(1), c.left);
        EXPECT_EQ(rig.Sink.Right(1), c.right);
    }
}

TEST(Gf1Mix, SumsVoicesAndSaturates) {
    CardRig rig;
    rig.Run();
    rig.Poke(0, 0x7F);
    rig.Poke(1, 0x80);
    for (uint8_t v = 0; v < 3; ++v) {
        rig.Voice(v);
        rig.Address(Gf1Reg::kPositionHigh, (v == 2 ? 1 : 0) * kSample);
        rig.Reg8(Gf1Reg::kRampControl, 0x03);
        rig.Reg16(Gf1Reg::kVolume, 0xFFF0);
        rig.Reg8(Gf1Reg::kPan, 0);
        rig.Reg8(Gf1Reg::kVoiceControl, 0x03);
    }
    rig.RunFrames(2);
    // Voices give 32448, 32448 and -32704; the sum is clipped once, after all voices.
    EXPECT_EQ(rig.Sink.Left(1), 32448 + 32448 - 32704);
    const pc::Gf1Saturation& saturated = rig.Pc.Card->Saturation();
    EXPECT_EQ(saturated.Total(), 0u) << "a sum within 16 bits saturates nothing";
    rig.Voice(2);
    rig.Reg8(Gf1Reg::kPan, 15);  // the negative voice goes right: left has two full positives
    rig.RunFrames(4);
    EXPECT_EQ(rig.Sink.Left(3), 32767);
    EXPECT_EQ(saturated.Samples[0], 2u) << "frames 2 and 3, left";
    EXPECT_EQ(saturated.Samples[1], 0u);
    EXPECT_EQ(saturated.Peak, 2 * 32448);
    rig.Pc.Card->ClearSaturation();
    EXPECT_EQ(saturated.Total(), 0u);
    rig.Voice(0);
    rig.Address(Gf1Reg::kPositionHigh, kSample);
    rig.Voice(1);
    rig.Address(Gf1Reg::kPositionHigh, kSample);
    rig.RunFrames(6);
    EXPECT_EQ(rig.Sink.Left(5), -32768);
    EXPECT_EQ(rig.Sink.Right(5), -32704);
    EXPECT_EQ(saturated.Samples[0], 2u) << "frames 4 and 5, left, counted afresh";
    EXPECT_EQ(saturated.Samples[1], 0u);
    EXPECT_EQ(saturated.Peak, 2 * 32704);
}

// The count and the peak are the same whichever mixer makes the frames, and they cover every
// frame of a block (the vector groups and the frames after the last whole one).
TEST(Gf1Mix, SaturationCountedAlikeByEveryMixer) {
    struct Case { const char* name; bool reference, portable; };
    const Case cases[] = {{"per frame", true, false}, {"block, vector", false, false}, {"block, portable", false, true}};
    uint64_t expected = 0;
    int64_t expectedPeak = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig;
        rig.Pc.Card->ReferenceMixing = c.reference;
        rig.Pc.Card->PortableKernels = c.portable;
        rig.Run();
        // A sawtooth through 256 bytes, two voices in step on the left and one right.
        for (uint32_t a = 0; a < 256; ++a) rig.Poke(a, uint8_t(a));
        for (uint8_t v = 0; v < 3; ++v) {
            rig.Voice(v);
            rig.Reg8(Gf1Reg::kRampControl, Gf1Ramp::kHalt);
            rig.Address(Gf1Reg::kPositionHigh, 0);
            rig.Address(Gf1Reg::kLoopStartHigh, 0);
            rig.Address(Gf1Reg::kEndHigh, 255 * kSample);
            rig.Reg16(Gf1Reg::kFrequency, 3 * 1024);  // 3 bytes a frame
            rig.Reg16(Gf1Reg::kVolume, 0xFFF0);
            rig.Reg8(Gf1Reg::kPan, v == 2 ? 15 : 0);
            rig.Reg8(Gf1Reg::kVoiceControl, Gf1Voice::kLoop);
        }
        rig.RunFrames(1001);
        uint64_t left = 0, right = 0;
        for (size_t i = 0; i < 1001; ++i) {
            left += rig.Sink.Left(i) == 32767 || rig.Sink.Left(i) == -32768;
            right += rig.Sink.Right(i) == 32767 || rig.Sink.Right(i) == -32768;
        }
        const pc::Gf1Saturation& saturated = rig.Pc.Card->Saturation();
        EXPECT_GT(saturated.Samples[0], 300u);
        EXPECT_EQ(saturated.Samples[1], 0u) << "one voice alone stays within 16 bits";
        // Every saturated sum is a flat top; a sum that lands exactly on a bound is not counted.
        EXPECT_LE(saturated.Samples[0], left);
        EXPECT_GE(saturated.Samples[0] + 8, left);
        EXPECT_EQ(right, 0u);
        if (expected == 0) {
            expected = saturated.Samples[0];
            expectedPeak = saturated.Peak;
        }
        EXPECT_EQ(saturated.Samples[0], expected);
        EXPECT_EQ(saturated.Peak, expectedPeak);
        EXPECT_GT(saturated.Peak, 32768);
    }
}

TEST(Gf1Mix, LineOutOffAndDacOffMuteWhileVoicesMove) {
    struct Case { const char* name; uint8_t mix; uint8_t reset; };
    const Case cases[] = {
        {"line out off", 0x0B, 0x07},
        {"DAC off", 0x09, 0x05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig;
        rig.Run();
        FillRamp(rig, 0, 120);
        SetUpVoice(rig, 0, 0xFFFFF * kSample, 10 * kSample, 0x0400, 0x00);
        rig.Out(Gf1Port::kMixControl, c.mix);
        rig.Reg8(Gf1Reg::kReset, c.reset);
        rig.RunFrames(20);
        for (size_t i = 0; i < 20; ++i) EXPECT_EQ(rig.Sink.Left(i), 0) << i;
        EXPECT_EQ(rig.Position(), 30 * kSample);
        rig.Out(Gf1Port::kMixControl, 0x09);
        rig.Reg8(Gf1Reg::kReset, 0x07);
        rig.RunFrames(21);
        EXPECT_EQ(rig.Sink.Left(20), RampOutput(30 * kSample));
    }
}

TEST(Gf1Mix, VoicesHoldStillInReset) {
    CardRig rig;
    rig.Run();
    SetUpVoice(rig, 0, 0xFFFFF * kSample, 10 * kSample, 0x0400, 0x00);
    rig.Reg8(Gf1Reg::kReset, 0x00);
    rig.RunFrames(20);
    EXPECT_EQ(rig.Position(), 10 * kSample);
    EXPECT_EQ(rig.Read8(Gf1Reg::kReset), 0x00);
    rig.Reg8(Gf1Reg::kReset, 0x07);
    EXPECT_EQ(rig.Read8(Gf1Reg::kReset), 0x01) << "leaving reset keeps the enables off";
}

// The block mixer must give exactly what the per-frame rules give, over voices of every kind:
// both directions, loops, 16-bit voices across the bank edge where the second tap wraps, ramps,
// stopped voices, with and without the vector kernels. `rampingShare`: one voice in that many
// has a running ramp (1: all), with bounds, rate and starting volume drawn at random (the volume
// also beyond the bounds, where the ramp moves it on any frame).
void CheckBlockMixingAgainstThePerFrameRules(uint32_t seed, int rounds, uint32_t rampingShare, size_t totalFrames,
                                             uint32_t longestPiece = 300) {
    std::mt19937 random(seed);
    auto draw = [&](uint32_t n) { return uint32_t(random() % n); };
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        CardRig block, reference;
        block.Pc.Card->PortableKernels = round % 2 == 1;
        reference.Pc.Card->ReferenceMixing = true;
        auto both = [&](auto&& f) {
            f(block);
            f(reference);
        };
        both([](CardRig& r) { r.Run(); });
        // Random data where the voices play: 8-bit at 3F000h.., 16-bit words at 3E000h..3FFFFh
        // (word addresses 1F000h..1FFFFh) and at 0h.. (what 20000h.. maps to).
        std::vector<uint8_t> data(0x3000);
        for (auto& b : data) b = uint8_t(random());
        both([&](CardRig& r) {
            for (uint32_t a = 0; a < 0x3000; ++a) r.Poke(0x3E000 + a, data[a]);
            for (uint32_t a = 0; a < 0x1000; ++a) r.Poke(a, data[a]);
        });
        uint8_t voices = uint8_t(14 + draw(19));
        both([&](CardRig& r) { r.Reg8(Gf1Reg::kActiveVoices, uint8_t(0xC0 | (voices - 1))); });
        for (uint8_t v = 0; v < 32; ++v) {
            bool is16 = draw(2);
            uint32_t lo = is16 ? 0x1F800 + draw(0x7F0) : 0x3F000 + draw(2000);
            uint32_t hi = lo + 16 + draw(is16 ? 0x800 : 2000);
            uint32_t start = lo * kSample + draw(512), end = hi * kSample + draw(512);
            uint32_t pos = start + draw(end - start + 1);
            uint8_t control = uint8_t((draw(4) == 0 ? 0x03 : 0) | (is16 ? 0x04 : 0) | (draw(2) << 3) | (draw(2) << 4) |
                                      (draw(2) << 6));
            uint16_t fc = uint16_t(draw(4) == 0 ? draw(0x10000) : draw(0x1000));
            // running: direction, loop, bidirectional, rollover; else stopped
            bool ramping = draw(rampingShare) == 0;
            uint8_t ramp = uint8_t(ramping ? (draw(2) << 6) | (draw(2) << 3) | (draw(2) << 4) | (draw(4) == 0 ? 0x04 : 0)
                                           : 0x03 | (draw(4) == 0 ? 0x04 : 0));
            uint16_t volume = uint16_t(rampingShare == 1 ? draw(0x10000) : 0x8000 + draw(0x7FF0));
            uint8_t rampStart = uint8_t(rampingShare == 1 ? draw(0x100) : 0x60);
            uint8_t rampEnd = uint8_t(rampingShare == 1 ? rampStart + draw(0x100 - rampStart) : 0xE0);
            uint8_t pan = uint8_t(draw(16)), rate = uint8_t(draw(256));
            both([&](CardRig& r) {
                r.Voice(v);
                r.Address(Gf1Reg::kLoopStartHigh, start);
                r.Address(Gf1Reg::kEndHigh, end);
                r.Address(Gf1Reg::kPositionHigh, pos);
                r.Reg16(Gf1Reg::kFrequency, fc);
                r.Reg16(Gf1Reg::kVolume, volume);
                r.Reg8(Gf1Reg::kRampRate, rate);
                r.Reg8(Gf1Reg::kRampLower, rampStart);
                r.Reg8(Gf1Reg::kRampUpper, rampEnd);
                r.Reg8(Gf1Reg::kPan, pan);
                r.Reg8(Gf1Reg::kRampControl, ramp);
                r.Reg8(Gf1Reg::kVoiceControl, control);
            });
        }
        // Rendered in uneven pieces, as port accesses and events cut them.
        for (size_t frames = 0; frames < totalFrames;) {
            frames += 1 + draw(longestPiece);
            both([&](CardRig& r) { r.RunFrames(frames); });
        }
        ASSERT_EQ(block.Sink.Samples.size(), reference.Sink.Samples.size());
        for (size_t i = 0; i < block.Sink.Samples.size(); ++i)
            ASSERT_EQ(block.Sink.Samples[i], reference.Sink.Samples[i]) << "sample " << i;
        for (uint8_t v = 0; v < 32; ++v) {
            const auto& a = block.Pc.Card->VoiceState(v);
            const auto& b = reference.Pc.Card->VoiceState(v);
            EXPECT_EQ(a.Position, b.Position) << int(v);
            EXPECT_EQ(a.Volume, b.Volume) << int(v);
            EXPECT_EQ(a.Control, b.Control) << int(v);
            EXPECT_EQ(a.RampControl, b.RampControl) << int(v);
        }
    }
}

TEST(Gf1Mix, BlockMixingMatchesThePerFrameRules) { CheckBlockMixingAgainstThePerFrameRules(12345, 16, 3, 3000); }

// An 8-bit voice looping at the top of DRAM: the vector kernels read a group's taps through a
// window that reaches into the copy of DRAM's first bytes past its end. Up and down, one and
// almost two samples a frame, the same sound as by the per-frame rules.
TEST(Gf1Mix, AnEightBitVoiceAtTheTopOfMemoryMixesAsThePerFrameRules) {
    struct Case {
        uint16_t fc;
        uint8_t control;  // loop, and backward or not
    };
    const Case cases[] = {{0x0400, 0x08}, {0x07FE, 0x08}, {0x0400, 0x48}, {0x07FE, 0x48}};
    std::mt19937 random(4711);
    std::vector<uint8_t> data(0x140);
    for (auto& b : data) b = uint8_t(random());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fc " << c.fc << " control " << int(c.control));
        CardRig block, reference;
        reference.Pc.Card->ReferenceMixing = true;
        for (CardRig* r : {&block, &reference}) {
            r->Run();
            // the last 256 bytes and the first 64, which the top's second taps read
            for (uint32_t i = 0; i < 0x100; ++i) r->Poke(0xFFF00 + i, data[i]);
            for (uint32_t i = 0; i < 0x40; ++i) r->Poke(i, data[0x100 + i]);
            const uint32_t position = (c.control & 0x40) ? 0xFFFFF * kSample : 0xFFF40 * kSample + 100;
            SetUpVoice(*r, 0xFFF40 * kSample, 0xFFFFF * kSample, position, c.fc, c.control);
            r->RunFrames(2000);
        }
        ASSERT_EQ(block.Sink.Samples.size(), reference.Sink.Samples.size());
        for (size_t i = 0; i < block.Sink.Samples.size(); ++i)
            ASSERT_EQ(block.Sink.Samples[i], reference.Sink.Samples[i]) << "sample " << i;
        EXPECT_EQ(block.Position(), reference.Position());
    }
}

// A stopped voice holds one level, which the block mixer keeps from block to block: it must
// follow every change to what the level is made of (volume, pan, position, the bytes under
// either tap, the sample width), alone or beside a moving voice, as the per-frame rules do.
TEST(Gf1Mix, AStoppedVoiceFollowsEveryChangeToItsLevel) {
    std::mt19937 random(2024);
    std::vector<uint8_t> data(0x3000);
    for (auto& b : data) b = uint8_t(random());
    constexpr uint32_t kAt = 0x1010;  // the stopped voice's address
    struct Step {
        const char* name;
        void (*change)(CardRig&, const std::vector<uint8_t>&);
    };
    const Step steps[] = {
        {"as set up", [](CardRig&, const std::vector<uint8_t>&) {}},
        {"volume", [](CardRig& r, const std::vector<uint8_t>&) { r.Reg16(Gf1Reg::kVolume, 0xB800); }},
        {"pan", [](CardRig& r, const std::vector<uint8_t>&) { r.Reg8(Gf1Reg::kPan, 12); }},
        {"position", [](CardRig& r, const std::vector<uint8_t>&) { r.Address(Gf1Reg::kPositionHigh, (kAt + 3) * kSample + 300); }},
        {"first tap's byte", [](CardRig& r, const std::vector<uint8_t>& d) { r.Poke(kAt + 3, uint8_t(d[kAt + 3] + 0x40)); }},
        {"second tap's byte", [](CardRig& r, const std::vector<uint8_t>& d) { r.Poke(kAt + 4, uint8_t(d[kAt + 4] + 0x40)); }},
        {"16-bit", [](CardRig& r, const std::vector<uint8_t>&) { r.Reg8(Gf1Reg::kVoiceControl, 0x07); }},
        {"16-bit word's byte", [](CardRig& r, const std::vector<uint8_t>& d) {
             const uint32_t p = Gf1WordPhysical(kAt + 3) + 1;
             r.Poke(p, uint8_t(d[p] + 0x40));
         }},
        {"volume down to a whisper", [](CardRig& r, const std::vector<uint8_t>&) { r.Reg16(Gf1Reg::kVolume, 0x5000); }},
    };
    struct Case {
        const char* name;
        bool moving, portable;
    };
    const Case cases[] = {{"alone", false, false}, {"alone, portable", false, true},
                          {"beside a moving voice", true, false}, {"beside a moving voice, portable", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig block, reference;
        block.Pc.Card->PortableKernels = c.portable;
        reference.Pc.Card->ReferenceMixing = true;
        for (CardRig* r : {&block, &reference}) {
            r->Run();
            for (uint32_t a = 0; a < data.size(); ++a) r->Poke(a, data[a]);
            if (c.moving) {
                SetUpVoice(*r, 0x1100 * kSample, 0x11FF * kSample, 0x1100 * kSample, 0x0400, Gf1Voice::kLoop);
                r->Reg8(Gf1Reg::kPan, 9);
            }
            r->Voice(1);
            r->Reg8(Gf1Reg::kRampControl, 0x03);
            r->Address(Gf1Reg::kPositionHigh, kAt * kSample + 100);
            r->Reg16(Gf1Reg::kVolume, 0xD000);
            r->Reg8(Gf1Reg::kPan, 3);
            r->Reg8(Gf1Reg::kVoiceControl, 0x03);
        }
        size_t frames = 0;
        int16_t lastLeft = 0, lastRight = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.change(block, data);
            step.change(reference, data);
            frames += 1500;  // blocks of the mixer's full size and a shorter one
            block.RunFrames(frames);
            reference.RunFrames(frames);
            if (!c.moving && step.change != steps[0].change) {
                // the change shows: the level after it is another
                EXPECT_TRUE(reference.Sink.Left(frames - 1) != lastLeft || reference.Sink.Right(frames - 1) != lastRight);
            }
            lastLeft = reference.Sink.Left(frames - 1);
            lastRight = reference.Sink.Right(frames - 1);
            ASSERT_EQ(block.Sink.Samples.size(), reference.Sink.Samples.size());
            for (size_t i = 0; i < block.Sink.Samples.size(); ++i)
                ASSERT_EQ(block.Sink.Samples[i], reference.Sink.Samples[i]) << "sample " << i;
        }
    }
}

// Every voice ramping, long enough for the slowest ramps (a step every 512 frames) to take many
// steps, reach their bounds, loop, bounce and stop.
TEST(Gf1Mix, RampingVoicesMixedInBlocksMatchThePerFrameRules) {
    CheckBlockMixingAgainstThePerFrameRules(67890, 8, 1, 40000);
}

// Pieces longer than the mixer's block, as long stretches between accesses are, cut into
// blocks by the mixer itself.
TEST(Gf1Mix, LongPiecesMixedInBlocksMatchThePerFrameRules) {
    CheckBlockMixingAgainstThePerFrameRules(24680, 6, 3, 20000, 3000);
}

}  // namespace
