// Pitch commands played through the engine: portamento up and down in their plain, fine and extra
// fine forms, in both pitch models, and the parameter memory they share with the other commands.
#include <gtest/gtest.h>

#include "effects_rig.h"

namespace effects_test {
namespace {

using namespace player;

constexpr uint8_t kC3 = 0x30;
constexpr uint8_t kC4 = 0x40;
constexpr int32_t kC4Note = 48 * 64;  // octave 4 C in 1/64 semitone

// The pitch state of the model: the period, or the note number in 1/64 semitone.
int32_t Pitch(const Channel& ch, bool linear) {
    if (!linear) return int32_t(ch.Period);
    return (ch.EffOctave * 12 + ch.EffSemitone) * 64 + ch.FineStep;
}

TEST(PitchCommands, SlidesOverARow) {
    struct Case {
        const char* name;
        Format format;
        uint8_t effect, param;
        int32_t ticks[6];  // pitch after each tick of the row at speed 6
    };
    const Case cases[] = {
        // plain slides move Param x 4 period units (Param/16 semitone) on every later tick
        {"porta up", Format::Mod, 0x01, 0x10, {3424, 3360, 3296, 3232, 3168, 3104}},
        {"porta down", Format::Mod, 0x02, 0x10, {3424, 3488, 3552, 3616, 3680, 3744}},
        // fine and extra fine slides act once, on the first tick
        {"fine up", Format::Mod, 0x11, 0x04, {3408, 3408, 3408, 3408, 3408, 3408}},
        {"fine down", Format::Mod, 0x12, 0x04, {3440, 3440, 3440, 3440, 3440, 3440}},
        {"extra fine up", Format::S3m, 0x21, 0x04, {3420, 3420, 3420, 3420, 3420, 3420}},
        {"extra fine down", Format::S3m, 0x22, 0x04, {3428, 3428, 3428, 3428, 3428, 3428}},
        // linear model: note numbers rise as the pitch rises; 10h is one semitone a tick
        {"linear porta up", Format::XmLinear, 0x01, 0x10,
         {kC4Note, kC4Note + 64, kC4Note + 128, kC4Note + 192, kC4Note + 256, kC4Note + 320}},
        {"linear porta down", Format::XmLinear, 0x02, 0x08,
         {kC4Note, kC4Note - 32, kC4Note - 64, kC4Note - 96, kC4Note - 128, kC4Note - 160}},
        {"linear fine up", Format::XmLinear, 0x11, 0x04, {kC4Note + 16, kC4Note + 16, kC4Note + 16,
                                                          kC4Note + 16, kC4Note + 16, kC4Note + 16}},
        {"linear extra fine down", Format::XmLinear, 0x22, 0x04, {kC4Note - 4, kC4Note - 4, kC4Note - 4,
                                                                  kC4Note - 4, kC4Note - 4, kC4Note - 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool linear = c.format == Format::XmLinear;
        EffectsRig rig(c.format);
        const uint8_t ins = rig.AddSample();
        rig.Put(0, 0, Cell(linear ? kC4 : kC3, ins, c.effect, c.param));
        rig.Start(6);
        for (int t = 0; t < 6; ++t) {
            rig.FullTick();
            EXPECT_EQ(Pitch(rig.Ch(0), linear), c.ticks[t]) << "tick " << t;
            // The card plays the slid pitch.
            const uint32_t period = linear ? rig.Ch(0).Period : uint32_t(c.ticks[t]);
            EXPECT_EQ(rig.Voice(0).Frequency, EffectsRig::OnCard(uint16_t(rig.P.Card.FrequencyConstant / period)))
                << "tick " << t;
        }
    }
}

// Sliding up to the lowest period the song allows: the card's frequency value rises to the
// highest the card takes and stays there; it never wraps back to a low pitch.
TEST(PitchCommands, APortamentoUpToTheLowestPeriodHoldsTheHighestFrequency) {
    EffectsRig rig(Format::Mod);
    const uint8_t ins = rig.AddSample();
    rig.Put(0, 0, Cell(kC4, ins, 0x01, 0xFF));
    for (unsigned row = 1; row < 4; ++row) rig.Put(row, 0, Command(0x01, 0xFF));
    rig.Start(6);
    uint16_t last = 0;
    for (int t = 0; t < 24; ++t) {
        rig.FullTick();
        const uint16_t frequency = rig.Voice(0).Frequency;
        EXPECT_GE(frequency, last) << "tick " << t;
        last = frequency;
    }
    EXPECT_EQ(rig.Ch(0).Period, rig.P.Song.PeriodMin);
    EXPECT_EQ(last, EffectsRig::OnCard(0xFFFF));
}

TEST(PitchCommands, ZeroParameterTakesTheLastOneOfAnyCommand) {
    struct Case {
        const char* name;
        RowCell row0, row1;
        int32_t endOfRow1;  // period after row 1 at speed 4 (3 later ticks)
    };
    const Case cases[] = {
        // porta up 00 after porta down 08h slides up by 8 x 4 per tick
        {"up after down", Cell(kC3, 0, 0x02, 0x08), Command(0x01, 0x00), 3424 + 3 * 32 - 3 * 32},
        // fine porta down 00 after a volume slide 05h: 5 x 4 once
        {"fine after volume slide", Cell(kC3, 0, 0x0A, 0x05), Command(0x12, 0x00), 3424 + 20},
        // extra fine up 00 after a sample offset 03h: 3 once
        {"extra fine after offset", Cell(kC3, 0, 0x09, 0x03), Command(0x21, 0x00), 3424 - 3},
        // a zero parameter on its own row keeps the memory empty: no slide
        {"nothing remembered", Cell(kC3, 0), Command(0x01, 0x00), 3424},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectsRig rig(Format::S3m);
        rig.AddSample();
        rig.Put(0, 0, c.row0);
        rig.Put(1, 0, c.row1);
        rig.Start(4);
        rig.TickToRow(1);
        for (int t = 0; t < 3; ++t) rig.FullTick();
        EXPECT_EQ(int32_t(rig.Ch(0).Period), c.endOfRow1);
    }
}

}  // namespace
}  // namespace effects_test
