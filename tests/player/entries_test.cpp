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
    EXPECT_EQ(v.Frequency, player::FrequencyValue(rig.P, 1712) & 0xFFFE);
    player::StopVoice(rig.P, rig.Machine, 20);
    EXPECT_EQ(v.Control & 0x03, 0x03);
    player::StopPlayback(rig.P, rig.Machine);
}

TEST(Entries, QueriesAndSettersKeepTheirRanges) {
    PlayerRig rig;
    auto song = SimpleSong({0, 1}, 2);
    song.Patterns[0].At(0, 3) = {428, 1, 0, 0};
    ASSERT_EQ(rig.Load(song), 0);
    player::Player& p = rig.P;
    EXPECT_EQ(player::GetCurrentOrder(p), 0);
    player::StartPlayback(p, rig.Machine, 255, 36, 1);
    player::SetGlobalVolume(p, rig.Machine, 300);
    EXPECT_EQ(player::GetGlobalVolume(p), 64);
    player::SetMasterVolume(p, rig.Machine, 20);
    EXPECT_EQ(player::GetMasterVolume(p), 20);
    player::SetAmigaLimits(p, 1);
    EXPECT_EQ(p.Song.PeriodMin, 453u);
    EXPECT_EQ(p.Song.PeriodMax, 3424u);
    EXPECT_EQ(player::GetOrderRows(p, 1), 64);
    player::SetTempo(p, rig.Machine, 255);
    EXPECT_EQ(p.Engine.TickIncrement, player::ComputeTickIncrement(102, 1250));
    player::ResetSpeedAndTempo(p, rig.Machine);
    EXPECT_EQ(player::GetTempo(p), 125);
    player::SetChannelMuted(p, rig.Machine, 2, 1);
    EXPECT_EQ(player::IsChannelMuted(p, 2), 1);
    EXPECT_EQ(player::IsChannelMuted(p, 40), 0);
    player::SetChannelPan(p, rig.Machine, 1, 0xF0);
    EXPECT_EQ(player::GetChannelOutputPan(p, 1), 0xF0);
    EXPECT_EQ(rig.Machine.Card->VoiceState(1).Pan, 15);
    player::SetStereoSeparation(p, rig.Machine, 64);
    EXPECT_EQ(player::GetChannelOutputPan(p, 0), 64);
    EXPECT_EQ(player::GetChannelOutputPan(p, 1), 192);
    player::SetStereoSeparation(p, rig.Machine, 128);  // full width: right stays right, not wrapped
    EXPECT_EQ(player::GetChannelOutputPan(p, 0), 0);
    EXPECT_EQ(player::GetChannelOutputPan(p, 1), 255);
    EXPECT_EQ(rig.Machine.Card->VoiceState(1).Pan, 15);
    EXPECT_EQ(player::GetSample(p, rig.Machine, 200, 0).Name[0], 0);
    EXPECT_EQ(player::GetSamplePlayLength(p, rig.Machine, 0, 0), 2000u);
    EXPECT_EQ(player::GetSamplePlayLength(p, rig.Machine, 0, 3), 0u);
    player::SetSampleMute(p, rig.Machine, 0, 0, 1);
    EXPECT_EQ(player::GetSampleMuted(p, rig.Machine, 0, 0), 1);
    rig.RunMs(300);
    EXPECT_EQ(player::GetElapsedSeconds(p, rig.Machine), 0);
    EXPECT_EQ(player::GetInterruptCount(p, rig.Machine), 375u);
    player::StopPlayback(p, rig.Machine);
    player::FreeModule(p, rig.Machine);
    player::FreeModule(p, rig.Machine);  // a second release changes nothing
    EXPECT_EQ(p.PatternBlock, 0);
}

}  // namespace
