// One-shot commands and panning played through the engine: set panning and panning slides in
// both columns, sample offset (with the end-of-sample rule of each format), set tempo, set
// finetune and set envelope position.
#include <gtest/gtest.h>

#include "effects_rig.h"
#include "gus/gus.h"

namespace effects_test {
namespace {

using namespace player;

constexpr uint8_t kC3 = 0x30;
constexpr uint8_t kCentre = 128;

TEST(Panning, CommandsAndSlides) {
    struct Case {
        const char* name;
        Format format;
        RowCell cell;       // row 0, with the note added
        bool commandsOn;    // PanningCommands
        uint8_t startPan;   // sample panning of the XM sample (MOD and S3M: the channel's centre)
        uint8_t pans[6];    // Pan after each tick at speed 6
    };
    const Case cases[] = {
        {"set", Format::Mod, Command(0x08, 0x40), true, kCentre, {64, 64, 64, 64, 64, 64}},
        {"set, commands off", Format::Mod, Command(0x08, 0x40), false, kCentre, {128, 128, 128, 128, 128, 128}},
        // XM volume byte C8h: 8 x 17
        {"column set", Format::XmAmiga, VolumeOnly(0xB8), true, kCentre, {136, 136, 136, 136, 136, 136}},
        {"column set, commands off", Format::XmAmiga, VolumeOnly(0xB8), false, kCentre, {128, 128, 128, 128, 128, 128}},
        // the high nibble slides right, else the low nibble left
        {"slide right", Format::XmAmiga, Command(0x18, 0x20), true, kCentre, {128, 130, 132, 134, 136, 138}},
        {"slide left", Format::XmAmiga, Command(0x18, 0x03), true, kCentre, {128, 125, 122, 119, 116, 113}},
        {"slide right wins", Format::XmAmiga, Command(0x18, 0x23), true, kCentre, {128, 130, 132, 134, 136, 138}},
        {"slide to the right edge", Format::XmAmiga, Command(0x18, 0xF0), true, 230, {230, 245, 255, 255, 255, 255}},
        {"slide to the left edge", Format::XmAmiga, Command(0x18, 0x0F), true, 20, {20, 5, 0, 0, 0, 0}},
        {"slide, commands off", Format::XmAmiga, Command(0x18, 0x20), false, kCentre, {128, 128, 128, 128, 128, 128}},
        // XM volume bytes D3h and E3h
        {"column slide left", Format::XmAmiga, VolumeOnly(0xC3), true, kCentre, {128, 125, 122, 119, 116, 113}},
        {"column slide right", Format::XmAmiga, VolumeOnly(0xD3), true, kCentre, {128, 131, 134, 137, 140, 143}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectsRig rig(c.format);
        FixtureSample fixture;
        fixture.Panning = c.startPan;
        rig.AddSample(fixture);
        SetPanningCommands(rig.P, c.commandsOn ? 1 : 0);
        RowCell cell = c.cell;
        cell.Note = kC3;
        cell.Instrument = 0;
        rig.Put(0, 0, cell);
        rig.Start(6);
        for (int t = 0; t < 6; ++t) {
            rig.FullTick();
            EXPECT_EQ(rig.Ch(0).Pan, c.pans[t]) << "tick " << t;
            EXPECT_EQ(rig.Ch(0).OutputPan, c.pans[t]) << "tick " << t;
            EXPECT_EQ(rig.Voice(0).Pan, c.pans[t] >> 4) << "tick " << t;
        }
    }
}

TEST(Panning, SlideTakesTheMemory) {
    EffectsRig rig(Format::XmAmiga);
    rig.AddSample();
    rig.Put(0, 0, Cell(kC3, 0, 0x18, 0x02));
    rig.Put(1, 0, Command(0x18, 0x00));
    rig.Start(6);
    rig.TickToRow(2);
    EXPECT_EQ(rig.Ch(0).Pan, kCentre - 2 * 10);
}

TEST(SampleOffset, PastTheEndByFormat) {
    struct Case {
        const char* name;
        Format format;
        uint32_t length;
        uint8_t sampleFormat;
        uint8_t param;
        bool starts;      // the voice runs after the voice phases
        uint32_t offset;  // from the sample's start, in the card's address form
    };
    const Case cases[] = {
        {"inside", Format::Mod, 2000, 0, 0x04, true, 1024},
        // at or past the end: MOD and XM leave the note silent, S3M plays it from its start
        {"past, MOD", Format::Mod, 2000, 0, 0x10, false, 0},
        {"past, XM", Format::XmAmiga, 2000, 0, 0x10, false, 0},
        {"past, S3M", Format::S3m, 2000, 0, 0x10, true, 0},
        {"at the end, MOD", Format::Mod, 2048, 0, 0x08, false, 0},
        {"last step inside, MOD", Format::Mod, 2049, 0, 0x08, true, 2048},
        // 16-bit: the offset counts samples of two bytes
        {"16-bit inside", Format::XmAmiga, 3000, 1, 0x05, true, 1280},
        {"16-bit past", Format::XmAmiga, 3000, 1, 0x06, false, 0},
        {"16-bit past, S3M", Format::S3m, 3000, 1, 0x06, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectsRig rig(c.format);
        FixtureSample fixture;
        fixture.Length = c.length;
        fixture.SampleFormat = c.sampleFormat;
        rig.AddSample(fixture);
        rig.Put(0, 0, Cell(kC3, 0, 0x09, c.param));
        rig.Start(6);
        rig.Tick();
        const Channel& ch = rig.Ch(0);
        EXPECT_EQ(ch.TriggerState, c.starts ? 2 : 1);
        EXPECT_EQ(ch.SampleOffset, c.offset);
        const uint32_t start = ch.StartAddress;
        rig.Settle();
        for (int t = 0; t < 3; ++t) {
            EXPECT_EQ((rig.Voice(0).Control & 0x03) == 0, c.starts) << "tick " << t;
            EXPECT_EQ(rig.Voice(0).Position >> 9, start + c.offset) << "tick " << t;
            rig.FullTick();
        }
    }
}

TEST(SampleOffset, OnlyWithANote) {
    EffectsRig rig(Format::Mod);
    rig.AddSample();
    rig.Put(0, 0, Cell(kC3, 0, 0x09, 0x04));
    rig.Put(1, 0, Command(0x09, 0x02));  // no note: no jump
    rig.Put(2, 0, Command(0x09, 0x00));  // no note: not even the memory
    rig.Put(3, 0, Cell(kC3, 0, 0x09, 0x00));  // the memory: the last nonzero parameter, 02h
    rig.Start(6);
    rig.TickToRow(1);
    EXPECT_EQ(rig.Ch(0).SampleOffset, 0);
    EXPECT_EQ(rig.Ch(0).TriggerState, 0);
    rig.TickToRow(2);
    EXPECT_EQ(rig.Ch(0).Param, 0);
    rig.TickToRow(3);
    EXPECT_EQ(rig.Ch(0).Param, 0x02);
    EXPECT_EQ(rig.Ch(0).SampleOffset, 0x200);
    const uint32_t start = rig.Ch(0).StartAddress;
    rig.Settle();
    EXPECT_EQ(rig.Voice(0).Position >> 9, start + 0x200);
}

TEST(SetTempo, AboveThirtyTwoOnly) {
    struct Case {
        Format format;
        uint8_t param;
        uint8_t tempo;
        uint32_t ticksPerSecond;
    };
    const Case cases[] = {
        {Format::Mod, 0x20, 125, 50},  // ignored
        {Format::Mod, 0x21, 33, 13},   // 33 x 64 / 159
        {Format::Mod, 0xFF, 255, 102},
        {Format::S3m, 0x96, 150, 60},  // 150 x 2 / 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.param));
        EffectsRig rig(c.format);
        rig.AddSample();
        rig.Put(0, 0, Cell(kC3, 0, 0x0E, c.param));
        rig.Start(6, 125);
        rig.FullTick();
        EXPECT_EQ(rig.Engine().Tempo, c.tempo);
        EXPECT_EQ(rig.Engine().SongTempo, c.tempo);
        EXPECT_EQ(rig.Engine().TickIncrement, uint32_t((uint64_t(c.ticksPerSecond) << 32) / 1000));
        // The ticks come at the new rate: ticksPerSecond of them in 1000 interrupts.
        rig.Tick();
        const uint32_t before = rig.Engine().InterruptCount;
        for (uint32_t t = 0; t < c.ticksPerSecond; ++t) rig.Tick();
        const uint32_t interrupts = rig.Engine().InterruptCount - before;
        EXPECT_GE(interrupts, 999u);
        EXPECT_LE(interrupts, 1001u);
    }
}

TEST(SetFinetune, FactorFromTheRateTable) {
    struct Case {
        uint8_t param;
        uint32_t factor;
    };
    const Case cases[] = {
        {0x00, 4096},
        {0x08, 4339},  // -8: 34254848 / 7894
        {0x18, 4339},  // only the low nibble counts
        {0x0F, 34254848u / FinetuneRateTable[128 - 16]},
        {0x07, 34254848u / FinetuneRateTable[128 + 112]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.param));
        EffectsRig rig(Format::Mod);
        rig.AddSample();
        rig.Put(0, 0, Cell(kC3, 0, 0x15, c.param));
        rig.Put(1, 0, Command(0x00, 0x0C));  // arpeggio: an octave up at the new factor
        rig.Start(3);
        rig.Tick();
        EXPECT_EQ(rig.Ch(0).PitchFactor, c.factor);
        EXPECT_EQ(rig.Ch(0).Period, 3424u) << "the sounding note keeps its period";
        rig.TickToRow(1);
        rig.FullTick();
        const uint32_t octaveUp = ((uint32_t(PeriodTable[0]) * c.factor) >> 8) >> 4;
        EXPECT_EQ(rig.Voice(0).Frequency, EffectsRig::OnCard(uint16_t(332528 / octaveUp)));
    }
}

TEST(SetEnvelopePosition, PlacesBothEnvelopes) {
    struct Case {
        const char* name;
        uint8_t points;
        uint8_t flags;
        uint8_t param;
        uint16_t tick;  // after the row's first tick (UpdateChannel has stepped once if on)
        uint8_t index;
        uint8_t value;
    };
    const Case cases[] = {
        // points at 0, 10, 20 with values 64, 32, 0
        {"between points", 3, 1, 5, 6, 0, 64 - 32 * 6 / 10},
        {"on a point", 3, 1, 10, 11, 1, 32 - 32 * 1 / 10},
        {"on the last point", 3, 1, 20, 19, 2, 0},
        {"beyond the last", 3, 1, 200, 19, 2, 0},
        // an envelope that is off is placed as well, and does not step
        {"off", 3, 0, 5, 5, 0, 64},
        // a single point: the index stays on it
        {"one point", 1, 1, 0, 0xFFFF, 0, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectsRig rig(Format::XmAmiga);
        FixtureSample fixture;
        EnvelopeBlock& env = fixture.Envelopes;
        env.Volume.Flags = env.Pan.Flags = c.flags;
        env.Volume.Points = env.Pan.Points = c.points;
        env.Volume.X = env.Pan.X = {0, 10, 20};
        env.Volume.Y = env.Pan.Y = {64, 32, 0};
        rig.AddSample(fixture);
        rig.Put(0, 0, Cell(kC3, 0, 0x26, c.param));
        rig.Start(6);
        rig.Tick();
        const Channel& ch = rig.Ch(0);
        EXPECT_EQ(ch.VolEnv.Tick, c.tick);
        EXPECT_EQ(ch.VolEnv.Index, c.index);
        EXPECT_EQ(ch.VolEnv.Value, c.value);
        EXPECT_EQ(ch.PanEnv.Tick, c.tick);
        EXPECT_EQ(ch.PanEnv.Index, c.index);
        EXPECT_EQ(ch.PanEnv.Value, c.value);
    }
}

}  // namespace
}  // namespace effects_test
