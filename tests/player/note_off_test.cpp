// Notes after a note-off: the key-off of an instrument without a volume envelope (XM) or the note
// cut (S3M) sets the channel's volume to 0 once, and a later note sounds as soon as a volume
// command or an instrument number gives it a volume; the S3M cut also stops the voice. Followed
// tick by tick on the machine's own card.
#include <gtest/gtest.h>

#include <vector>

#include "loader_rig.h"
#include "modwriter/s3m_writer.h"
#include "modwriter/xm_writer.h"

namespace {

using loadertest::TickRig;

bool Running(const pc::Gf1::Voice& v) { return (v.Control & 0x01) == 0; }

// A looping sample, so that a voice stops only when the player stops it.
modwriter::XmSample XmTone(uint8_t volume) {
    modwriter::XmSample s;
    for (int i = 0; i < 256; ++i) s.Pcm.push_back((i / 16) % 2 ? 50 : -50);
    s.LoopType = 1;
    s.LoopLength = 256;
    s.Volume = volume;
    return s;
}

TEST(KeyOff, XmInstrumentWithoutVolumeEnvelopeSoundsAgainOnceGivenAVolume) {
    modwriter::XmSong song;
    song.Channels = 1;
    song.InitialSpeed = 2;
    song.Orders = {0};
    song.Patterns.emplace_back(16);
    song.Instruments.resize(1);
    song.Instruments[0].Samples = {XmTone(48)};
    auto& cells = song.Patterns[0].Cells;
    cells[0][0] = {49, 1, 0, 0, 0};     // C-4 with the instrument
    cells[2][0] = {97, 0, 0, 0, 0};     // key off
    cells[4][0] = {51, 0, 0x50, 0, 0};  // D-4 with volume 64 in the volume column
    cells[6][0] = {53, 0, 0, 0, 0};     // E-4, no volume: the channel's
    cells[8][0] = {97, 0, 0, 0, 0};     // key off
    cells[10][0] = {54, 0, 0, 0, 0};    // F-4 with nothing to give it a volume: silent
    cells[12][0] = {0, 1, 0, 0, 0};     // the instrument number alone: its volume
    TickRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(song), "keyoff.xm"), 0);
    const auto ticks = rig.Play(28)[0];
    ASSERT_EQ(ticks.size(), 28u);
    struct Want {
        int row;
        uint16_t finalVolume;  // on the row's first tick and its second
        bool started;          // a note starts on the row
    };
    const Want want[] = {{0, 192, true}, {2, 0, false},  {4, 256, true},  {6, 256, true},
                         {8, 0, false},  {10, 0, true},  {12, 192, false}};
    for (const Want& w : want) {
        SCOPED_TRACE(w.row);
        const auto& first = ticks[size_t(2 * w.row)];
        const auto& second = ticks[size_t(2 * w.row + 1)];
        ASSERT_EQ(first.Row, w.row);
        EXPECT_EQ(first.Ch.FinalVolume, w.finalVolume);
        EXPECT_EQ(second.Ch.FinalVolume, w.finalVolume) << "the key-off acts once, not on every tick";
        EXPECT_EQ(first.Ch.TriggerState == 2, w.started);
        EXPECT_TRUE(Running(second.Voice)) << "the voice runs on at volume 0";
    }
    EXPECT_EQ(ticks[2 * 6].Ch.KeyOff, 0) << "a new note clears the key-off";
}

TEST(KeyOff, S3mNoteCutStopsTheVoiceUntilANoteWithAVolume) {
    modwriter::S3mSong song;
    song.InitialSpeed = 2;
    song.Orders = {0, 0xFF};
    modwriter::S3mSample smp;
    for (int i = 0; i < 256; ++i) smp.Data.push_back((i / 16) % 2 ? 0xB0 : 0x50);
    smp.LoopStart = 0;
    smp.LoopEnd = 256;
    smp.Flags = 1;
    smp.Volume = 64;
    song.Samples = {smp};
    song.Patterns.resize(1);
    auto& rows = song.Patterns[0].Rows;
    rows[0][0] = {0x40, 1, 40, 0, 0};     // C-4, volume 40
    rows[2][0] = {0xFE, 0, 0xFF, 0, 0};   // note cut
    rows[4][0] = {0x42, 0, 0xFF, 0, 0};   // D-4 without instrument or volume: silent
    rows[6][0] = {0x44, 0, 30, 0, 0};     // E-4 with volume 30
    rows[8][0] = {0xFE, 0, 0xFF, 0, 0};   // note cut
    rows[10][0] = {0x45, 1, 0xFF, 0, 0};  // F-4 with the instrument: its volume
    rows[12][0] = {0xFE, 0, 0xFF, 0, 0};  // note cut
    rows[14][0] = {0xFF, 0, 20, 0, 0};    // a volume alone: the cut note stays stopped
    TickRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteS3m(song), "cut.s3m"), 0);
    const auto ticks = rig.Play(32)[0];
    ASSERT_EQ(ticks.size(), 32u);
    struct Want {
        int row;
        uint16_t finalVolume;
        uint8_t trigger;  // 2 a note starts, 1 the voice is stopped
        bool running;     // the voice on the row's second tick
    };
    const Want want[] = {{0, 160, 2, true}, {2, 0, 1, false},  {4, 0, 2, true},   {6, 120, 2, true},
                         {8, 0, 1, false},  {10, 256, 2, true}, {12, 0, 1, false}, {14, 0, 0, false}};
    for (const Want& w : want) {
        SCOPED_TRACE(w.row);
        const auto& first = ticks[size_t(2 * w.row)];
        ASSERT_EQ(first.Row, w.row);
        EXPECT_EQ(first.Ch.FinalVolume, w.finalVolume);
        EXPECT_EQ(first.Ch.TriggerState, w.trigger);
        EXPECT_EQ(Running(ticks[size_t(2 * w.row + 1)].Voice), w.running);
    }
}

}  // namespace
