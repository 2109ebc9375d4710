// Volume commands played through the engine: slides and fine slides in both columns, set volume,
// tremolo, tremor, note cut, retrigger, note delay and the global volume.
#include <gtest/gtest.h>

#include "effects_rig.h"

namespace effects_test {
namespace {

using namespace player;

constexpr uint8_t kC3 = 0x30, kD3 = 0x32;
constexpr uint8_t kStart = 48;  // the fixture sample's volume

struct RowCase {
    const char* name;
    Format format;
    RowCell cell;      // row 0, with note C-3 and the instrument added
    bool fastSlides;
    int volumes[6];    // CurrentVolume after each tick at speed 6
};

void PlayRow(const RowCase& c, uint8_t startVolume = kStart) {
    SCOPED_TRACE(c.name);
    EffectsRig rig(c.format);
    FixtureSample fixture;
    fixture.Volume = startVolume;
    rig.AddSample(fixture);
    rig.P.Song.FastVolumeSlides = c.fastSlides ? 1 : 0;
    RowCell cell = c.cell;
    cell.Note = kC3;
    cell.Instrument = 0;
    rig.Put(0, 0, cell);
    rig.Start(6);
    for (int t = 0; t < 6; ++t) {
        rig.FullTick();
        EXPECT_EQ(rig.Ch(0).CurrentVolume, c.volumes[t]) << "tick " << t;
        EXPECT_EQ(rig.Ch(0).FinalVolume, c.volumes[t] * 4) << "tick " << t << ": volume x 4 at full global volume";
    }
}

TEST(VolumeCommands, SlidesOverARow) {
    const RowCase cases[] = {
        // the low nibble slides down, else the high nibble up; both given: down
        {"down 3", Format::Mod, Command(0x0A, 0x23), false, {48, 45, 42, 39, 36, 33}},
        {"up 2", Format::Mod, Command(0x0A, 0x20), false, {48, 50, 52, 54, 56, 58}},
        {"up to the top", Format::Mod, Command(0x0A, 0xF0), false, {48, 63, 64, 64, 64, 64}},
        {"down to nothing", Format::Mod, Command(0x0A, 0x0F), false, {48, 33, 18, 3, 0, 0}},
        // fast slides of S3M songs also slide on the first tick
        {"fast down 3", Format::S3m, Command(0x0A, 0x03), true, {45, 42, 39, 36, 33, 30}},
        {"plain S3M", Format::S3m, Command(0x0A, 0x03), false, {48, 45, 42, 39, 36, 33}},
        // fine slides act once
        {"fine up", Format::Mod, Command(0x1A, 0x05), false, {53, 53, 53, 53, 53, 53}},
        {"fine down", Format::Mod, Command(0x1B, 0x05), false, {43, 43, 43, 43, 43, 43}},
        {"fine up past 64", Format::Mod, Command(0x1A, 0x20), false, {64, 64, 64, 64, 64, 64}},
        {"fine down past 0", Format::Mod, Command(0x1B, 0x40), false, {0, 0, 0, 0, 0, 0}},
        // set volume, held at 64
        {"set 20h", Format::XmAmiga, Command(0x0C, 0x20), false, {32, 32, 32, 32, 32, 32}},
        {"set 70h", Format::XmAmiga, Command(0x0C, 0x70), false, {64, 64, 64, 64, 64, 64}},
        // the volume column of XM songs (stored byte = XM byte - 10h)
        {"column down 3", Format::XmAmiga, VolumeOnly(0x53), false, {48, 45, 42, 39, 36, 33}},
        {"column up 3", Format::XmAmiga, VolumeOnly(0x63), false, {48, 51, 54, 57, 60, 63}},
        {"column fine down 3", Format::XmAmiga, VolumeOnly(0x73), false, {45, 45, 45, 45, 45, 45}},
        {"column fine up 3", Format::XmAmiga, VolumeOnly(0x83), false, {51, 51, 51, 51, 51, 51}},
        {"column slide by 0", Format::XmAmiga, VolumeOnly(0x50), false, {48, 48, 48, 48, 48, 48}},
        {"column fine by 0", Format::XmAmiga, VolumeOnly(0x70), false, {48, 48, 48, 48, 48, 48}},
        // both columns act, the volume column first
        {"both columns", Format::XmAmiga, Cell(0xFF, 0xFF, 0x0A, 0x01, 0x62), false, {48, 49, 50, 51, 52, 53}},
        // note cut: silent from the given tick on; 0 never cuts
        {"cut at 3", Format::Mod, Command(0x1C, 0x03), false, {48, 48, 48, 0, 0, 0}},
        {"cut at 0", Format::Mod, Command(0x1C, 0x00), false, {48, 48, 48, 48, 48, 48}},
    };
    for (const RowCase& c : cases) PlayRow(c);
}

TEST(VolumeCommands, SlideMemory) {
    struct Case {
        const char* name;
        RowCell rows[3];
        int volumes[3];  // at the end of each row, speed 6
    };
    const Case cases[] = {
        // 00 after 24h: the low nibble 4 wins, down by 4 a tick
        {"after a slide", {Cell(kC3, 0, 0x0A, 0x24), Command(0x0A, 0x00), Command(0x7F, 0)}, {48 - 20, 48 - 40, 8}},
        // a volume-column slide between them uses no memory and leaves the command's untouched
        {"across the volume column", {Cell(kC3, 0, 0x0A, 0x24), Cell(0xFF, 0xFF, 0x7F, 0, 0x61), Command(0x0A, 0x00)},
         {48 - 20, 48 - 20 + 5, 48 - 20 + 5 - 20}},
        // a fine slide with 00 after a volume slide 03h: 3 once
        {"fine after a slide", {Cell(kC3, 0, 0x0A, 0x03), Command(0x1A, 0x00), Command(0x1B, 0x00)},
         {48 - 15, 48 - 15 + 3, 48 - 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectsRig rig(Format::XmAmiga);
        rig.AddSample();
        for (unsigned r = 0; r < 3; ++r) rig.Put(r, 0, c.rows[r]);
        rig.Start(6);
        for (unsigned r = 0; r < 3; ++r) {
            rig.TickToRow(r + 1);
            EXPECT_EQ(rig.Ch(0).VolumeBefore, c.volumes[r]) << "row " << r;
        }
    }
}

TEST(VolumeCommands, TremoloSwingsAroundTheBaseVolume) {
    // 47h: speed 4 (position step 16), depth 7; the sine at 16, 32, 48, 64, 80: 98, 181, 237, 256, 237
    const RowCase cases[] = {
        {"tremolo", Format::Mod, Command(0x07, 0x47), false,
         {32, 32 + (98 * 7 >> 6), 32 + (181 * 7 >> 6), 32 + (237 * 7 >> 6), 32 + (256 * 7 >> 6), 32 + (237 * 7 >> 6)}},
    };
    for (const RowCase& c : cases) PlayRow(c, 32);
    // a waveform command on another channel: the square wave's +256 in the first half
    {
        EffectsRig rig(Format::Mod);
        FixtureSample fixture;
        fixture.Volume = 20;
        rig.AddSample(fixture);
        rig.Put(0, 0, Cell(kC3, 0, 0x07, 0x47));
        rig.Put(0, 2, Command(0x17, 0x02));
        rig.Start(6);
        for (int t = 0; t < 6; ++t) {
            rig.FullTick();
            EXPECT_EQ(rig.Ch(0).CurrentVolume, t == 0 ? 20 : 20 + (256 * 7 >> 6)) << "tick " << t;
        }
    }
    // clamped at 64
    PlayRow({"tremolo deep", Format::Mod, Command(0x07, 0x4F), false, {48, 64, 64, 64, 64, 64}});
    // The base volume does not move; a volume slide on the next row starts from it.
    EffectsRig rig(Format::Mod);
    rig.AddSample();
    rig.Put(0, 0, Cell(kC3, 0, 0x07, 0x4F));
    rig.Put(1, 0, Command(0x1B, 0x01));
    rig.Start(6);
    rig.TickToRow(0);
    for (int t = 0; t < 5; ++t) rig.FullTick();
    EXPECT_EQ(rig.Ch(0).BaseVolume, kStart);
    rig.TickToRow(1);
    EXPECT_EQ(rig.Ch(0).CurrentVolume, 63) << "the slide works on the tremolo's last volume";
}

TEST(VolumeCommands, TremorPhases) {
    // 21h: two ticks sounding, one silent, from the first later tick on; speed 8
    EffectsRig rig(Format::S3m);
    rig.AddSample();
    rig.Put(0, 0, Cell(kC3, 0, 0x20, 0x21));
    rig.Put(1, 0, Command(0x20, 0x00));  // continued: keeps its phase and times
    rig.Put(2, 0, Command(0x20, 0x12));  // new times, phase kept
    rig.Start(8);
    rig.TickToRow(0);
    const int volumes[] = {
        48, 48, 48, 0, 48, 48, 0, 48,  // row 0: on 1, 2; off 3; on 4, 5; off 6; on 7
        48, 48, 0, 48, 48, 0, 48, 48,  // row 1: first ticks do nothing; the count goes on
        48, 0, 0, 48, 0, 0, 48, 0,     // row 2: one on, two off, from the phase it was in
    };
    for (int t = 0; t < 24; ++t) {
        if (t > 0) rig.Tick();
        EXPECT_EQ(rig.Ch(0).CurrentVolume, volumes[t]) << "tick " << t;
    }
}

TEST(VolumeCommands, RetriggerRestartsAndChangesVolume) {
    struct Case {
        uint8_t change;
        int volume;  // after the first restart from 32
    };
    const Case cases[] = {
        {0, 32}, {1, 31}, {2, 30}, {3, 28}, {4, 24}, {5, 16}, {6, 21}, {7, 16},
        {8, 32}, {9, 33}, {10, 34}, {11, 36}, {12, 40}, {13, 48}, {14, 48}, {15, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.change));
        EffectsRig rig(Format::S3m);
        FixtureSample fixture;
        fixture.Volume = 32;
        rig.AddSample(fixture);
        rig.Put(0, 0, Cell(kC3, 0, 0x19, uint8_t(c.change << 4 | 1)));
        rig.Start(6);
        rig.Tick();
        EXPECT_EQ(rig.Ch(0).CurrentVolume, 32) << "the first tick of a new retrigger does not count";
        rig.FullTick();
        EXPECT_EQ(rig.Ch(0).CurrentVolume, c.volume);
        EXPECT_EQ(rig.Ch(0).BaseVolume, c.volume);
    }
    // At the limits: 16 off 10 leaves 0; doubling 40 gives 64.
    for (const auto& [param, start, after] : {std::tuple{0x51, 10, 0}, std::tuple{0xF1, 40, 64}}) {
        EffectsRig rig(Format::S3m);
        FixtureSample fixture;
        fixture.Volume = uint8_t(start);
        rig.AddSample(fixture);
        rig.Put(0, 0, Cell(kC3, 0, 0x19, uint8_t(param)));
        rig.Start(6);
        rig.FullTick();
        rig.FullTick();
        EXPECT_EQ(rig.Ch(0).CurrentVolume, after);
    }
}

TEST(VolumeCommands, RetriggerCountsAcrossRows) {
    // 93h: every third counted tick a restart with one more volume; the row after continues
    // the count from its first tick (parameter 0 reads the memory without keeping it).
    EffectsRig rig(Format::S3m);
    FixtureSample fixture;
    fixture.Volume = 40;
    rig.AddSample(fixture);
    rig.Put(0, 0, Cell(kC3, 0, 0x19, 0x93));
    rig.Put(1, 0, Command(0x19, 0x00));
    rig.Start(6);
    const struct {
        bool restart;
        int volume;
    } ticks[] = {
        {true, 40},                                                     // row 0, tick 0: the note itself
        {false, 40}, {false, 40}, {true, 41}, {false, 41}, {false, 41},  // counts 1, 2, 3, 1, 2
        {true, 42}, {false, 42}, {false, 42}, {true, 43}, {false, 43},   // row 1: counts 3, 1, 2, 3, 1
        {false, 43},
    };
    for (int t = 0; t < 12; ++t) {
        rig.Tick();
        EXPECT_EQ(rig.Ch(0).TriggerState == 2, ticks[t].restart) << "tick " << t;
        EXPECT_EQ(rig.Ch(0).CurrentVolume, ticks[t].volume) << "tick " << t;
        rig.Settle();
        if (ticks[t].restart) {
            // The voice restarts from the sample's start.
            EXPECT_EQ(rig.Voice(0).Control & 0x03, 0) << "tick " << t;
            EXPECT_EQ(rig.Voice(0).Position >> 9, rig.Ch(0).StartAddress) << "tick " << t;
        }
    }
    EXPECT_EQ(rig.Ch(1).Param, 0);
    EXPECT_EQ(rig.Ch(0).Param, 0) << "the memory is read, not stored";
}

TEST(VolumeCommands, NoteDelay) {
    struct Case {
        const char* name;
        Format format;
        RowCell row1;
        int startTick;          // tick of row 1 the delayed note starts on; -1 never
        int volumeBefore;       // volume on row 1 before the start
        int volumeAfter;
    };
    const Case cases[] = {
        // XM: the previous volume holds until tick 2, then the note starts with the column's 32
        {"xm with volume", Format::XmAmiga, Cell(kD3, 0, 0x1D, 0x02, 0x20), 2, 20, 32},
        // without a volume the instrument's default volume comes with the note
        {"xm instrument volume", Format::XmAmiga, Cell(kD3, 0, 0x1D, 0x03), 3, 20, 48},
        // without an instrument the volume stays
        {"no instrument", Format::S3m, Cell(kD3, 0xFF, 0x1D, 0x01), 1, 20, 20},
        // MOD form (bit 7): the intake's volume, the instrument's default, holds from tick 0
        {"mod form", Format::Mod, Cell(kD3, 0, 0x1D, 0x82), 2, 48, 48},
        // a delay of 0 starts on the first later tick; speed or more drops the note
        {"delay 0", Format::S3m, Cell(kD3, 0xFF, 0x1D, 0x00), 1, 20, 20},
        {"delay 6", Format::S3m, Cell(kD3, 0xFF, 0x1D, 0x06), -1, 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectsRig rig(c.format);
        rig.AddSample();
        rig.Put(0, 0, Cell(kC3, 0, 0x0C, 20));  // C-3 at volume 20
        rig.Put(1, 0, c.row1);
        rig.Start(6);
        rig.TickToRow(1);
        for (int t = 0; t < 6; ++t) {
            if (t > 0) rig.Tick();
            const Channel& ch = rig.Ch(0);
            const bool starts = t == c.startTick;
            EXPECT_EQ(ch.TriggerState == 2, starts) << "tick " << t;
            EXPECT_EQ(ch.CurrentVolume, c.startTick >= 0 && t >= c.startTick ? c.volumeAfter : c.volumeBefore)
                << "tick " << t;
            if (starts) {
                EXPECT_EQ(ch.Period, 3050u);
                EXPECT_EQ(ch.VibratoPos, 0x80);
                EXPECT_EQ(ch.RecentTrigger, 1);
            } else if (c.startTick < 0 || t < c.startTick) {
                EXPECT_EQ(ch.Period, 3424u) << "tick " << t << ": C-3 plays on";
            }
            rig.Settle();
        }
    }
}

TEST(GlobalVolume, SetAndSlide) {
    struct Case {
        const char* name;
        RowCell row0, row1;
        int row0End, row1End;  // global volume at the end of each row, speed 4
    };
    const Case cases[] = {
        {"set", Command(0x23, 0x20), Command(0x7F, 0), 32, 32},
        {"set past 64", Command(0x23, 0x50), Command(0x7F, 0), 64, 64},
        // the high nibble wins; a zero parameter takes the memory
        {"slide down", Command(0x25, 0x03), Command(0x25, 0x00), 64 - 9, 64 - 18},
        {"slide up wins", Cell(0xFF, 0xFF, 0x23, 0x10), Command(0x25, 0x23), 16, 16 + 6},
        {"slide below 0", Command(0x23, 0x04), Command(0x25, 0x0F), 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectsRig rig(Format::XmAmiga);
        rig.AddSample();
        rig.Put(0, 0, Cell(kC3, 0));
        rig.Put(0, 1, c.row0);
        rig.Put(1, 1, c.row1);
        rig.Start(4);
        rig.TickToRow(1);
        EXPECT_EQ(rig.Engine().GlobalVolume, c.row0End);
        rig.TickToRow(2);
        EXPECT_EQ(rig.Engine().GlobalVolume, c.row1End);
        // the channel's final volume follows
        EXPECT_EQ(rig.Ch(0).FinalVolume, (48 * 4 * 64 * c.row1End) >> 12);
    }
}

}  // namespace
}  // namespace effects_test
