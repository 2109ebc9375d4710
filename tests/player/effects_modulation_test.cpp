// Tone portamento, vibrato and arpeggio played through the engine, checked in the channel
// records and in the frequency the card's voice is given.
#include <gtest/gtest.h>

#include <set>

#include "effects_rig.h"

namespace effects_test {
namespace {

using namespace player;

constexpr uint8_t kC3 = 0x30, kD3 = 0x32, kB3 = 0x3B, kB9 = 0x9B;
constexpr uint8_t kC4 = 0x40, kCs4 = 0x41, kD4 = 0x42;
constexpr int32_t kC4Note = 48 * 64;

// Period of a semitone of an octave for a sample at 8363 Hz (factor 4096).
uint32_t PeriodOf(unsigned semitone, unsigned octave) {
    return ((uint32_t(PeriodTable[semitone * 64]) * 4096) >> 8) >> octave;
}

int32_t Pitch(const Channel& ch, bool linear) {
    if (!linear) return int32_t(ch.Period);
    return (ch.EffOctave * 12 + ch.EffSemitone) * 64 + ch.FineStep;
}

TEST(TonePortamento, StopsOnTheTarget) {
    struct Case {
        const char* name;
        Format format;
        RowCell row0, row1;
        int32_t row1Ticks[6];
    };
    const Case cases[] = {
        // 50 units above the target at speed 08h (32 a tick): 32, then the remaining 18
        {"period, from above", Format::Mod, Cell(kC3, 0, 0x22, 50), Cell(kC3, 0, 0x03, 0x08),
         {3474, 3442, 3424, 3424, 3424, 3424}},
        // up to a lower note: 256 a tick, the last step shortened
        {"period, from below", Format::Mod, Cell(kD3, 0), Cell(kC3, 0, 0x03, 0x40),
         {3050, 3306, 3424, 3424, 3424, 3424}},
        // linear: 20/64 semitone a tick toward C#4
        {"linear", Format::XmLinear, Cell(kC4, 0), Cell(kCs4, 0, 0x03, 0x05),
         {kC4Note, kC4Note + 20, kC4Note + 40, kC4Note + 60, kC4Note + 64, kC4Note + 64}},
        // volume column E1h: speed 1 x 16 x 4 = one semitone a tick toward D4
        {"volume column", Format::XmLinear, Cell(kC4, 0), Cell(kD4, 0, 0x7F, 0, 0xE1),
         {kC4Note, kC4Note + 64, kC4Note + 128, kC4Note + 128, kC4Note + 128, kC4Note + 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool linear = c.format == Format::XmLinear;
        EffectsRig rig(c.format);
        rig.AddSample();
        rig.Put(0, 0, c.row0);
        rig.Put(1, 0, c.row1);
        rig.Start(6);
        rig.TickToRow(1);
        for (int t = 0; t < 6; ++t) {
            if (t > 0) rig.Tick();
            EXPECT_EQ(rig.Ch(0).TriggerState, 0) << "tick " << t << ": the slide never restarts the note";
            EXPECT_EQ(Pitch(rig.Ch(0), linear), c.row1Ticks[t]) << "tick " << t;
        }
    }
}

TEST(TonePortamento, RowWithoutNoteKeepsTargetAndSpeed) {
    EffectsRig rig(Format::Mod);
    rig.AddSample();
    rig.Put(0, 0, Cell(kC3, 0));
    rig.Put(1, 0, Cell(kD3, 0xFF, 0x03, 0x01));  // toward D-3 (3050) at 4 a tick
    rig.Put(2, 0, Command(0x03, 0x00));
    rig.Put(3, 0, Command(0x05, 0x00));  // with a volume slide: the speed of the last tone portamento
    rig.Start(6);
    rig.TickToRow(2);
    EXPECT_EQ(rig.Ch(0).Period, 3424u - 5 * 4);
    rig.TickToRow(3);
    EXPECT_EQ(rig.Ch(0).Period, 3424u - 10 * 4);
    rig.TickToRow(4);
    EXPECT_EQ(rig.Ch(0).Period, 3424u - 15 * 4);
}

TEST(TonePortamento, GlissandoPlaysSemitoneSteps) {
    const uint32_t fc = 332528;  // four channels
    const std::set<uint16_t> semitones = {EffectsRig::OnCard(uint16_t(fc / PeriodOf(0, 3))),
                                          EffectsRig::OnCard(uint16_t(fc / PeriodOf(1, 3))),
                                          EffectsRig::OnCard(uint16_t(fc / PeriodOf(2, 3)))};
    for (const uint8_t glissando : {0, 1}) {
        SCOPED_TRACE(glissando);
        EffectsRig rig(Format::Mod);
        rig.AddSample();
        rig.Put(0, 0, Cell(kC3, 0, 0x13, glissando));
        for (unsigned row = 1; row < 8; ++row) rig.Put(row, 0, Cell(row == 1 ? kD3 : 0xFF, 0xFF, 0x03, 0x04));
        rig.Start(6);
        rig.TickToRow(1);
        unsigned between = 0;
        for (int t = 0; t < 35; ++t) {
            rig.FullTick();
            if (!semitones.count(rig.Voice(0).Frequency)) ++between;
        }
        EXPECT_EQ(rig.Ch(0).Period, PeriodOf(2, 3)) << "the slide itself reaches D-3 either way";
        if (glissando) {
            EXPECT_EQ(between, 0u);
        } else {
            EXPECT_GT(between, 10u);
        }
    }
}

TEST(Vibrato, SwingAndPeriod) {
    struct Case {
        const char* name;
        Format format;
        uint8_t effect, volume;  // command 04h/24h with 4Fh, or the volume column
        RowCell setup;          // channel 3, row 0
        const WaveTable* wave;
        int shift;
        int32_t peak;  // PitchDelta at position 64
    };
    const Case cases[] = {
        {"vibrato", Format::Mod, 0x04, 0xFF, Command(0x7F, 0), &SineWave, 5, 120},
        {"fine vibrato", Format::S3m, 0x24, 0xFF, Command(0x7F, 0), &SineWave, 7, 30},
        // a waveform command on another channel changes this channel's vibrato
        {"ramp down from channel 3", Format::Mod, 0x04, 0xFF, Command(0x14, 0x01), &RampDownWave, 5, 60},
        {"square from channel 3", Format::Mod, 0x04, 0xFF, Command(0x14, 0x06), &SquareWave, 5, 120},
        {"random from channel 3", Format::Mod, 0x04, 0xFF, Command(0x14, 0x07), &RandomWave, 5,
         (int16_t(RandomWave[64] * 15)) >> 5},
        // volume column: speed from 94h on row 0, depth from AFh on the later rows
        {"volume column", Format::XmAmiga, 0x7F, 0xAF, Command(0x7F, 0), &SineWave, 5, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectsRig rig(c.format);
        rig.AddSample();
        const bool column = c.volume != 0xFF;
        rig.Put(0, 0, Cell(kC3, 0, column ? 0x7F : c.effect, column ? 0 : 0x4F, column ? 0x94 : 0xFF));
        rig.Put(0, 3, c.setup);
        for (unsigned row = 1; row < 5; ++row) rig.Put(row, 0, Cell(0xFF, 0xFF, column ? 0x7F : c.effect, 0, c.volume));
        rig.Start(6);
        rig.TickToRow(column ? 1 : 0);
        unsigned laterTicks = 0;
        for (int t = 0; t < 20; ++t) {
            rig.Settle();
            const Channel& ch = rig.Ch(0);
            if (t % 6 != 0) {
                ++laterTicks;
                EXPECT_EQ(ch.VibratoPos, uint8_t(16 * laterTicks)) << "tick " << t;
                EXPECT_EQ(ch.PitchDelta, (int16_t((*c.wave)[ch.VibratoPos] * 15)) >> c.shift) << "tick " << t;
                if (ch.VibratoPos == 64) {
                    EXPECT_EQ(ch.PitchDelta, c.peak);
                }
                if (laterTicks == 16) {
                    EXPECT_EQ(ch.VibratoPos, 0) << "a full cycle after 16 later ticks at speed 4";
                }
                EXPECT_EQ(rig.Voice(0).Frequency, EffectsRig::OnCard(uint16_t(332528 / (3424 + ch.PitchDelta))));
            }
            EXPECT_EQ(ch.Period, 3424u) << "tick " << t << ": the vibrato never moves the note";
            if (t < 19) rig.Tick();
        }
        EXPECT_EQ(laterTicks, 16u);
    }
}

TEST(Vibrato, LinearModelKeepsTheNote) {
    EffectsRig rig(Format::XmLinear);
    rig.AddSample();
    rig.Put(0, 0, Cell(kC4, 0, 0x04, 0x4F));
    rig.Start(6);
    rig.TickToRow(0);
    for (int t = 0; t < 6; ++t) {
        if (t > 0) rig.Tick();
        rig.Settle();
        const Channel& ch = rig.Ch(0);
        EXPECT_EQ(Pitch(ch, true), kC4Note) << "tick " << t;
        if (t == 0) continue;
        EXPECT_EQ(ch.PitchDelta, int16_t(SineWave[16 * t] * 15) >> 5) << "tick " << t;
        // A positive delta lowers the note by delta/64 semitone.
        const int32_t m = kC4Note - ch.PitchDelta;
        const uint32_t period = NotePeriod(4096, unsigned(m / 64 % 12), unsigned(m / 64 / 12), unsigned(m % 64));
        EXPECT_EQ(rig.Voice(0).Frequency, EffectsRig::OnCard(uint16_t(332528 / period))) << "tick " << t;
    }
}

TEST(Vibrato, NextRowWithoutVibratoRestoresTheNote) {
    EffectsRig rig(Format::Mod);
    rig.AddSample();
    rig.Put(0, 0, Cell(kC3, 0, 0x04, 0x8F));
    rig.Start(6);
    rig.TickToRow(0);
    for (int t = 0; t < 3; ++t) rig.FullTick();
    EXPECT_NE(rig.Voice(0).Frequency, EffectsRig::OnCard(332528 / 3424));
    rig.TickToRow(1);
    rig.Settle();
    EXPECT_EQ(rig.Voice(0).Frequency, EffectsRig::OnCard(332528 / 3424));
}

TEST(CombinedCommands, KeepTheirPartnersSettings) {
    // 06h continues the vibrato of the rows before while it slides the volume; 05h continues the
    // tone portamento with its last speed and target.
    struct Case {
        const char* name;
        RowCell rows[3];
        int volumeEnd;        // end of row 2, speed 6
        uint8_t vibratoPos;   // end of row 2
        uint32_t periodEnd;   // end of row 2
    };
    const Case cases[] = {
        {"vibrato and slide", {Cell(kC3, 0, 0x04, 0x4F), Command(0x06, 0x02), Command(0x06, 0x00)}, 48 - 20,
         uint8_t(15 * 16), 3424},
        // the memory holds the vibrato's 4Fh: a slide down by 15
        {"vibrato and slide with memory", {Cell(kC3, 0, 0x04, 0x4F), Command(0x06, 0x00), Command(0x7F, 0)}, 0,
         uint8_t(10 * 16), 3424},
        {"tone portamento and slide", {Cell(kD3, 0), Cell(kC3, 0, 0x03, 0x02), Command(0x05, 0x30)}, 48 + 15, 0,
         3050 + 10 * 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectsRig rig(Format::Mod);
        rig.AddSample();
        for (unsigned r = 0; r < 3; ++r) rig.Put(r, 0, c.rows[r]);
        rig.Start(6);
        rig.TickToRow(2);
        for (int t = 0; t < 5; ++t) rig.FullTick();
        const Channel& ch = rig.Ch(0);
        EXPECT_EQ(ch.CurrentVolume, c.volumeEnd);
        EXPECT_EQ(ch.VibratoPos, c.vibratoPos);
        EXPECT_EQ(ch.Period, c.periodEnd);
    }
}

TEST(Arpeggio, PlaysBaseLowNibbleHighNibble) {
    struct Case {
        const char* name;
        uint8_t note, param;
        uint32_t periods[3];
    };
    const Case cases[] = {
        // 37h: base, +7 semitones, +3 semitones
        {"minor chord", kC3, 0x37, {PeriodOf(0, 3), PeriodOf(7, 3), PeriodOf(3, 3)}},
        // intervals past the octave wrap into the next ones
        {"wrap", kB3, 0xF1, {PeriodOf(11, 3), PeriodOf(0, 4), PeriodOf(2, 5)}},
        // above octave 9 the note is B of octave 10
        {"top", kB9, 0x01, {PeriodOf(11, 9), PeriodOf(11, 10), PeriodOf(11, 9)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectsRig rig(Format::Mod);
        rig.AddSample();
        rig.Put(0, 0, Cell(c.note, 0, 0x00, c.param));
        rig.Put(1, 0, Command(0x00, 0x00));  // the previous row's frequencies again
        rig.Start(3);
        rig.TickToRow(0);
        for (int t = 0; t < 6; ++t) {
            if (t > 0) rig.Tick();
            rig.Settle();
            EXPECT_EQ(rig.Voice(0).Frequency, EffectsRig::OnCard(uint16_t(332528 / c.periods[t % 3]))) << "tick " << t;
        }
        rig.Tick();  // a row without arpeggio: the base note again
        rig.Settle();
        EXPECT_EQ(rig.Voice(0).Frequency, EffectsRig::OnCard(uint16_t(332528 / c.periods[0])));
    }
}

}  // namespace
}  // namespace effects_test
