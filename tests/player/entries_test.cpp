#include <gtest/gtest.h>

#include "rig.h"

namespace {

using player_test::PlayerRig;
using player_test::SimpleSong;

TEST(Entries, PlaySampleStartsAVoiceOnlyForAValidSample) {
    PlayerRig rig;
    auto song = SimpleSong({0}, 1);
    song.Samples[0].LoopStartWords = 0;
    song.Samples[0].LoopLengthWords = 1000;
    ASSERT_EQ(rig.Load(song), 0);
    player::StartPlayback(rig.P, rig.Machine, 255, 36, 1);
    player::PlaySample(rig.P, rig.Machine, 20, 5, 0, 0, 4);  // instrument 5 has no sample
    player::PlaySample(rig.P, rig.Machine, 20, 0, 1, 0, 4);  // sample 1 does not exist
    player::PlaySample(rig.P, rig.Machine, 40, 0, 0, 0, 4);  // no such voice
    EXPECT_EQ(rig.Machine.Card->VoiceState(20).Control & 0x03, 0x03);
    player::PlaySample(rig.P, rig.Machine, 20, 0, 0, 0, 4);
    const auto& v = rig.Machine.Card->VoiceState(20);
    EXPECT_EQ(v.Control & 0x7F, 0x08) << "running with a forward loop";
    EXPECT_EQ(v.Frequency, 194);  // 332528 (14 voices) / period 1712, bit 0 clear
    player::StopVoice(rig.P, rig.Machine, 20);
    EXPECT_EQ(v.Control & 0x03, 0x03);
    player::StopPlayback(rig.P, rig.Machine);
}

// A loaded two-order song with one 2000-byte sample and a note on channel 3 (four channels used).
struct LoadedRig : PlayerRig {
    LoadedRig() {
        auto song = SimpleSong({0, 1}, 2);
        song.Patterns[0].At(0, 3) = {428, 1, 0, 0};
        EXPECT_EQ(Load(song), 0);
    }
    void Start() { player::StartPlayback(P, Machine, 255, 36, 1); }
};

TEST(Entries, PositionQueriesBeforeAndAfterTheStart) {
    LoadedRig rig;
    EXPECT_EQ(player::GetCurrentOrder(rig.P), 0) << "NextOrder 0: order 0";
    rig.Start();
    EXPECT_EQ(player::GetCurrentOrder(rig.P), 0);
    EXPECT_EQ(player::GetOrderRows(rig.P, 1), 64);
    player::StopPlayback(rig.P, rig.Machine);
}

TEST(Entries, GlobalAndMasterVolumesHoldAt64) {
    LoadedRig rig;
    rig.Start();
    player::SetGlobalVolume(rig.P, rig.Machine, 300);
    EXPECT_EQ(player::GetGlobalVolume(rig.P), 64);
    player::SetGlobalVolume(rig.P, rig.Machine, 10);
    EXPECT_EQ(player::GetGlobalVolume(rig.P), 10);
    player::ResetGlobalVolume(rig.P, rig.Machine);
    EXPECT_EQ(player::GetGlobalVolume(rig.P), 64) << "the song's initial global volume";
    player::SetMasterVolume(rig.P, rig.Machine, 20);
    EXPECT_EQ(player::GetMasterVolume(rig.P), 20);
    player::SetMasterVolume(rig.P, rig.Machine, 65);
    EXPECT_EQ(player::GetMasterVolume(rig.P), 64);
    player::StopPlayback(rig.P, rig.Machine);
}

TEST(Entries, AmigaLimitsSetThePeriodRange) {
    LoadedRig rig;
    player::SetAmigaLimits(rig.P, 1);
    EXPECT_EQ(rig.P.Song.PeriodMin, 453u);
    EXPECT_EQ(rig.P.Song.PeriodMax, 3424u);
    player::SetAmigaLimits(rig.P, 0);
    EXPECT_EQ(rig.P.Song.PeriodMin, 4u);
    EXPECT_EQ(rig.P.Song.PeriodMax, 27392u);
}

TEST(Entries, SpeedAndTempoAndTheirReset) {
    LoadedRig rig;
    rig.Start();
    player::SetTempo(rig.P, rig.Machine, 255);
    EXPECT_EQ(player::GetTempo(rig.P), 255);
    EXPECT_EQ(rig.P.Engine.TickIncrement, 350469331u);  // 102 ticks a second: 2^32 * 102 / 1250
    player::SetSpeed(rig.P, rig.Machine, 3);
    EXPECT_EQ(player::GetSpeed(rig.P), 3);
    EXPECT_EQ(rig.P.Engine.TickCountdown, 3);
    player::ResetSpeedAndTempo(rig.P, rig.Machine);
    EXPECT_EQ(player::GetTempo(rig.P), 125);
    EXPECT_EQ(rig.P.Engine.TickIncrement, 171798691u);  // 50 ticks a second on the card timer
    EXPECT_EQ(player::GetSpeed(rig.P), 6);
    player::StopPlayback(rig.P, rig.Machine);
}

TEST(Entries, ChannelMuteTakesOnlyChannelsThatExist) {
    LoadedRig rig;
    rig.Start();
    player::SetChannelMuted(rig.P, rig.Machine, 2, 1);
    EXPECT_EQ(player::IsChannelMuted(rig.P, 2), 1);
    EXPECT_EQ(player::IsChannelMuted(rig.P, 1), 0);
    player::SetChannelMuted(rig.P, rig.Machine, 2, 0);
    EXPECT_EQ(player::IsChannelMuted(rig.P, 2), 0);
    player::SetChannelMuted(rig.P, rig.Machine, 40, 1);
    EXPECT_EQ(player::IsChannelMuted(rig.P, 40), 0);
    EXPECT_EQ(rig.P.Engine.ChannelEnableMask, 0xFFFFFFFFu);
    player::StopPlayback(rig.P, rig.Machine);
}

TEST(Entries, ChannelPanAndStereoSeparationReachTheCard) {
    LoadedRig rig;
    rig.Start();
    player::SetChannelPan(rig.P, rig.Machine, 1, 0xF0);
    EXPECT_EQ(player::GetChannelOutputPan(rig.P, 1), 0xF0);
    EXPECT_EQ(rig.Machine.Card->VoiceState(1).Pan, 15);
    // MOD pans: channel 0 left (code 0), channel 1 right (code 2): 128 -/+ separation.
    player::SetStereoSeparation(rig.P, rig.Machine, 64);
    EXPECT_EQ(player::GetChannelOutputPan(rig.P, 0), 64);
    EXPECT_EQ(player::GetChannelOutputPan(rig.P, 1), 192);
    EXPECT_EQ(rig.Machine.Card->VoiceState(0).Pan, 4);
    EXPECT_EQ(rig.Machine.Card->VoiceState(1).Pan, 12);
    player::SetStereoSeparation(rig.P, rig.Machine, 128);  // full width: right stays right, not wrapped
    EXPECT_EQ(player::GetChannelOutputPan(rig.P, 0), 0);
    EXPECT_EQ(player::GetChannelOutputPan(rig.P, 1), 255);
    EXPECT_EQ(rig.Machine.Card->VoiceState(1).Pan, 15);
    player::StopPlayback(rig.P, rig.Machine);
}

TEST(Entries, SampleQueriesAndMuteByIndex) {
    LoadedRig rig;
    EXPECT_EQ(player::GetSample(rig.P, rig.Machine, 200, 0).Name[0], 0) << "an instrument out of range";
    EXPECT_EQ(player::GetSamplePlayLength(rig.P, rig.Machine, 0, 0), 2000u);
    EXPECT_EQ(player::GetSamplePlayLength(rig.P, rig.Machine, 0, 3), 0u) << "a sample out of range";
    EXPECT_EQ(player::GetSampleMuted(rig.P, rig.Machine, 0, 0), 0);
    player::SetSampleMute(rig.P, rig.Machine, 0, 0, 1);
    EXPECT_EQ(player::GetSampleMuted(rig.P, rig.Machine, 0, 0), 1);
    player::SetSampleMute(rig.P, rig.Machine, 0, 3, 1);  // no such sample: nothing
    EXPECT_EQ(player::GetSampleMuted(rig.P, rig.Machine, 0, 3), 0);
}

TEST(Entries, ElapsedSecondsCountWholeSecondsOfInterrupts) {
    LoadedRig rig;
    rig.Start();
    rig.RunMs(300);
    EXPECT_EQ(player::GetInterruptCount(rig.P, rig.Machine), 375u);  // 0.8 ms each
    EXPECT_EQ(player::GetElapsedSeconds(rig.P, rig.Machine), 0);
    rig.RunMs(1000);
    EXPECT_EQ(player::GetElapsedSeconds(rig.P, rig.Machine), 1);
    player::StopPlayback(rig.P, rig.Machine);
}

TEST(Entries, FreeModuleReleasesOnce) {
    LoadedRig rig;
    rig.Start();
    player::FreeModule(rig.P, rig.Machine);
    EXPECT_EQ(rig.P.Engine.Playing, 0) << "FreeModule stops playback first";
    EXPECT_EQ(rig.P.PatternBlock, 0);
    EXPECT_EQ(rig.P.InstrumentBlock, 0);
    player::FreeModule(rig.P, rig.Machine);  // a second release changes nothing
    EXPECT_EQ(rig.P.PatternBlock, 0);
}

}  // namespace
