#include <gtest/gtest.h>

#include <functional>

#include "player/loaders.h"
#include "rig.h"

namespace {

using player::RowCell;

// A one-channel song put together in memory the way a loader would, played tick by tick by
// calling the engine's row step and later ticks directly (the clock does not move).
struct HandSong {
    player_test::PlayerRig Rig;
    player::Player& P = Rig.P;
    pc::Pc& Pc = Rig.Machine;
    std::vector<std::array<RowCell, 2>> Rows = std::vector<std::array<RowCell, 2>>(64);

    void Build(const player::Instrument& ins, const player::EnvelopeBlock* env, const player::Sample& s,
               uint8_t xmRules) {
        player::Song& song = P.Song;
        song.FormatKind = env ? player::kFormatXm : player::kFormatMod;
        song.OrderCount = 1;
        song.PatternLastRow[0] = 63;
        song.PeriodMin = 4;
        song.PeriodMax = 27392;
        song.InitialSpeed = 6;
        song.InitialTempo = 125;
        song.InitialGlobalVolume = 64;
        song.StereoPanning = 1;
        song.XmInstrumentRules = xmRules;
        song.OffsetPastEndStops = 1;
        song.ChannelPan[0] = 1;
        ASSERT_TRUE(player::ClaimInstrumentBlock(P, Pc));
        std::vector<player::Sample> samples(ins.SampleCount, s);
        ASSERT_TRUE(player::StoreInstrument(P, Pc, 0, ins, env, samples.data()));
        song.InstrumentCount = 1;
        player::ShrinkInstrumentBlock(P, Pc);
        ASSERT_TRUE(player::ClaimPatternBlock(P, Pc));
        ASSERT_TRUE(player::BeginPattern(P, Pc, 0));
        for (auto& row : Rows) {
            song.Rows[0] = row[0];
            song.Rows[1] = row[1];
            ASSERT_TRUE(player::PackLoaderRow(P, Pc));
        }
        song.UsedChannels = 2;
        gus::ResetCard(P.Card, Pc, song.UsedChannels, 0);
        player::StartPlayback(P, Pc, 255, 36, 1);
    }
    player::Channel& Ch() { return P.Engine.Channels[0]; }
    void Row() { player::NewRow(P, Pc); }
    void Later() { player::LaterTick(P, Pc); }
    // Plays the next row and its later ticks, calling `each` after every tick.
    void PlayRow(const std::function<void(int)>& each) {
        Row();
        each(0);
        for (int t = 1; t < P.Engine.Speed; ++t) {
            Later();
            each(t);
        }
    }
};

player::Sample PlainSample(uint32_t factor = 4096, uint8_t volume = 64) {
    player::Sample s;
    s.CardAddress = 0x1000;
    s.PlayLength = s.StoredLength = 4000;
    s.PeriodFactor = factor;
    s.C4Rate = 8363;
    s.Volume = volume;
    return s;
}

player::Instrument OneSample() {
    player::Instrument ins;
    ins.SampleCount = 1;
    return ins;
}

TEST(NoteStart, PeriodFrequencyAndRelativeNote) {
    struct Case {
        const char* name;
        uint8_t relativeNote;
        uint8_t semitone, octave;
        uint32_t period;
    };
    const Case cases[] = {
        {"plain", 0x00, 0, 3, 3424},
        {"one semitone down", 0xFB, 11, 2, 0},  // octave -1, semitone 11
        {"one octave up", 0x10, 0, 4, 1712},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandSong h;
        player::Sample s = PlainSample();
        s.RelativeNote = c.relativeNote;
        h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
        h.Build(OneSample(), nullptr, s, 0);
        h.Row();
        EXPECT_EQ(h.Ch().EffSemitone, c.semitone);
        EXPECT_EQ(h.Ch().EffOctave, c.octave);
        EXPECT_EQ(h.Ch().TriggerState, 2);
        if (c.period) {
            EXPECT_EQ(h.Ch().Period, c.period);
            EXPECT_EQ(h.Ch().BaseFrequency, 332528 / c.period);
        }
        EXPECT_EQ(h.Ch().CurrentVolume, 64);
        EXPECT_EQ(h.Ch().FinalVolume, 256);
    }
}

TEST(NoteStart, ANoteWithoutInstrumentOnAFreshChannelStaysSilent) {
    HandSong h;
    h.Rows[0][0] = {0x30, 0xFF, 0x7F, 0, 0xFF};
    h.Build(OneSample(), nullptr, PlainSample(), 0);
    h.Row();
    EXPECT_EQ(h.Ch().CurrentVolume, 0);
    EXPECT_EQ(h.Ch().FinalVolume, 0);
    EXPECT_EQ(h.Ch().InstrumentNo, player::kNoInstrument);
}

TEST(NoteStart, AnInvalidInstrumentSilencesAndKeepsThePreviousNumber) {
    HandSong h;
    h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
    h.Rows[1][0] = {0x32, 0x05, 0x7F, 0, 0xFF};
    h.Build(OneSample(), nullptr, PlainSample(), 0);
    h.PlayRow([](int) {});
    h.Row();
    EXPECT_EQ(h.Ch().InstrumentNo, 0);
    EXPECT_EQ(h.Ch().CurrentVolume, 0);
    EXPECT_EQ(h.Ch().StartAddress, 0u);
}

TEST(NoteStart, StoredSampleVolumeAbove64CannotIndexPastTheVolumeTable) {
    HandSong h;
    h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
    h.Build(OneSample(), nullptr, PlainSample(4096, 200), 0);
    h.Row();
    EXPECT_EQ(h.Ch().CurrentVolume, 200);
    EXPECT_EQ(h.Ch().FinalVolume, 256);
}

// The note-off of a MOD or S3M channel sets its volume to 0 and stops its voice at the tick's
// voice write.
TEST(NoteOff, ModChannelStopsItsVoiceOnTheSameTick) {
    HandSong h;
    h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
    h.Rows[1][0] = {0xFE, 0xFF, 0x7F, 0, 0xFF};
    h.Build(OneSample(), nullptr, PlainSample(), 0);
    h.PlayRow([](int) {});
    h.Row();
    EXPECT_EQ(h.Ch().TriggerState, 1);
    EXPECT_EQ(h.Ch().FinalVolume, 0);
    player::RampDownPhase(h.P, h.Pc);
    player::VoiceWritePhase(h.P, h.Pc);
    EXPECT_EQ(h.Pc.Card->VoiceState(0).Control & 0x01, 0x01) << "stopped";
}

player::EnvelopeBlock VolumeEnvelope(std::vector<std::pair<uint16_t, uint8_t>> points, uint8_t flags,
                                     uint8_t sustain = 0, uint8_t loopStart = 0, uint8_t loopEnd = 0) {
    player::EnvelopeBlock env;
    env.Volume.Flags = flags;
    env.Volume.Points = uint8_t(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        env.Volume.X[i] = points[i].first;
        env.Volume.Y[i] = points[i].second;
    }
    env.Volume.Sustain = sustain;
    env.Volume.LoopStart = loopStart;
    env.Volume.LoopEnd = loopEnd;
    return env;
}

player::Instrument WithEnvelopes() {
    player::Instrument ins;
    ins.SampleCount = 1;
    ins.HasEnvelopes = 1;
    return ins;
}

TEST(VolumeEnvelope, SustainHoldsUntilNoteOffThenRunsToTheLastPoint) {
    HandSong h;
    auto env = VolumeEnvelope({{0, 64}, {4, 32}, {8, 0}}, 0x03, 1);
    env.Fadeout = 0x800;
    h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
    h.Rows[2][0] = {0xFE, 0xFF, 0x7F, 0, 0xFF};
    h.Build(WithEnvelopes(), &env, PlainSample(), 1);
    std::vector<int> values;
    std::vector<int> fade;
    auto record = [&](int) {
        values.push_back(h.Ch().VolEnv.Value);
        fade.push_back(h.Ch().FadeoutVolume);
    };
    for (int r = 0; r < 4; ++r) h.PlayRow(record);
    // Row 0 and 1: interpolated down to point 1 (tick 4, value 32), then held.
    const std::vector<int> expectedStart = {56, 48, 40, 32, 32, 32, 32, 32, 32, 32, 32, 32};
    EXPECT_EQ(std::vector<int>(values.begin(), values.begin() + 12), expectedStart);
    // Note-off on row 2: on to point 2 (value 0) and stays there; the fadeout runs from 8000h.
    EXPECT_EQ(values[12], 24);
    EXPECT_EQ(values[15], 0);
    EXPECT_EQ(values.back(), 0);
    EXPECT_EQ(fade[11], 0x8000);
    EXPECT_EQ(fade[12], 0x8000 - 0x800);
    EXPECT_EQ(fade[13], 0x8000 - 2 * 0x800);
}

TEST(VolumeEnvelope, LoopJumpsBackToTheLoopStart) {
    HandSong h;
    auto env = VolumeEnvelope({{0, 0}, {2, 40}, {4, 20}, {10, 64}}, 0x05, 0, 1, 2);
    h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
    h.Build(WithEnvelopes(), &env, PlainSample(), 1);
    std::vector<int> ticks, values;
    h.PlayRow([&](int) {
        ticks.push_back(h.Ch().VolEnv.Tick);
        values.push_back(h.Ch().VolEnv.Value);
    });
    // 1, 2 (point 1), 3, 4 (point 2), then back to point 1's tick 2: 3, 4 ...
    EXPECT_EQ(ticks, (std::vector<int>{1, 2, 3, 4, 3, 4}));
    EXPECT_EQ(values, (std::vector<int>{20, 40, 30, 20, 30, 20}));
}

TEST(VolumeEnvelope, SwitchedOnWithoutPointsPlaysAsIfOff) {
    HandSong h;
    auto env = VolumeEnvelope({}, 0x07, 11, 11, 11);
    h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
    h.Build(WithEnvelopes(), &env, PlainSample(), 1);
    h.PlayRow([](int) {});
    EXPECT_EQ(h.Ch().VolEnv.Flags & 1, 0);
    EXPECT_EQ(h.Ch().FinalVolume, 256);
}

TEST(VolumeEnvelope, PointIndicesBeyondThePointsStayInside) {
    HandSong h;
    auto env = VolumeEnvelope({{0, 64}, {3, 0}}, 0x07, 200, 150, 99);
    env.Volume.Points = 40;  // more than twelve
    h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
    h.Build(WithEnvelopes(), &env, PlainSample(), 1);
    for (int r = 0; r < 3; ++r) h.PlayRow([](int) {});
    EXPECT_LT(h.Ch().VolEnv.Index, 12);
    EXPECT_EQ(h.Ch().VolEnv.Points, 12);
}

TEST(AutoVibrato, SweepGrowsTheDepthAndANoteOffDropsIt) {
    HandSong h;
    player::EnvelopeBlock env;
    env.AutoVibType = 1;  // square: +256 for the first half
    env.AutoVibSweep = 10;
    env.AutoVibDepth = 8;
    env.AutoVibRate = 1;
    h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
    h.Rows[1][0] = {0xFE, 0xFF, 0x7F, 0, 0xFF};
    h.Build(WithEnvelopes(), &env, PlainSample(), 1);
    std::vector<int> deltas;
    h.PlayRow([&](int) { deltas.push_back(h.Ch().AutoVibDelta); });
    // a = 256 x 8 = 2048, times pos / 10, shifted right by 8.
    EXPECT_EQ(deltas, (std::vector<int>{0, 1, 2, 3, 4, 4}));  // sweep positions 1..6
    h.Row();  // note-off during the sweep
    EXPECT_EQ(h.Ch().AutoVibDelta, 0);
    h.Later();
    EXPECT_EQ(h.Ch().AutoVibDelta, 0) << "the sweep stays at nothing after the note-off";
}

TEST(PanningEnvelope, MovesThePanTowardTheNearerEdge) {
    struct Case {
        uint8_t pan, value, output;
    };
    const Case cases[] = {{64, 0, 128}, {64, 64, 0}, {128, 0, 255}, {200, 32, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.pan) << " " << int(c.value));
        HandSong h;
        player::EnvelopeBlock env;
        env.Pan.Flags = 1;
        env.Pan.Points = 1;
        env.Pan.Y[0] = c.value;
        player::Sample s = PlainSample();
        s.Panning = c.pan;
        h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
        h.Build(WithEnvelopes(), &env, s, 1);
        h.Row();
        EXPECT_EQ(h.Ch().OutputPan, c.output);
    }
}

TEST(XmInstrumentRules, NewInstrumentOnATonePortamentoRowKeepsTheSound) {
    for (uint8_t rules : {0, 1}) {
        SCOPED_TRACE(int(rules));
        HandSong h;
        player::Sample s = PlainSample(4096, 40);
        h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
        h.Rows[1][0] = {0x40, 0x00, 0x03, 0x10, 0xFF};
        h.Build(OneSample(), nullptr, s, rules);
        h.PlayRow([](int) {});
        player::RampDownPhase(h.P, h.Pc);
        player::VoiceWritePhase(h.P, h.Pc);
        h.Ch().CurrentVolume = h.Ch().BaseVolume = 10;
        h.Ch().StartAddress = 0x777;
        h.Row();
        EXPECT_EQ(h.Ch().TriggerState, 0) << "no restart on a portamento row";
        EXPECT_EQ(h.Ch().CurrentVolume, 40);
        EXPECT_EQ(h.Ch().StartAddress, rules ? 0x777u : 0x1000u);
    }
}

TEST(VoiceWrite, VolumeSetDirectlyOrRampedByTheHighByte) {
    HandSong h;
    h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
    h.Build(OneSample(), nullptr, PlainSample(), 0);
    h.Row();
    player::RampDownPhase(h.P, h.Pc);
    player::VoiceWritePhase(h.P, h.Pc);
    pc::PortRecorder rec;
    auto ramps = [&] {
        int setVolume = 0, rampUp = 0, rampDown = 0;
        const auto w = rec.Writes();
        for (size_t i = 0; i + 1 < w.size(); ++i) {
            if (w[i].Port == 0x323 && w[i].Value == 0x09) ++setVolume;
            if (w[i].Port == 0x323 && w[i].Value == 0x0D && w[i + 1].Value == 0x00) ++rampUp;
            if (w[i].Port == 0x323 && w[i].Value == 0x0D && w[i + 1].Value == 0x40) ++rampDown;
        }
        return std::array<int, 3>{setVolume, rampUp, rampDown};
    };
    h.Pc.Ports.Recorder = &rec;
    // Same volume: the high byte is unchanged, set at once.
    h.Later();
    rec.Clear();
    player::VoiceWritePhase(h.P, h.Pc);
    EXPECT_EQ(ramps(), (std::array<int, 3>{2, 0, 0})) << "both channels set directly";
    // A lower volume: ramped down between the two values.
    h.Ch().CurrentVolume = 20;
    h.Later();
    rec.Clear();
    player::VoiceWritePhase(h.P, h.Pc);
    EXPECT_EQ(ramps(), (std::array<int, 3>{1, 0, 1}));
    // The channel's bit cleared: silent at the next write, its state kept.
    player::SetChannelMuted(h.P, h.Pc, 0, 1);
    h.Later();
    player::VoiceWritePhase(h.P, h.Pc);
    EXPECT_EQ(h.Ch().CurrentVolume, 20);
    EXPECT_EQ(h.Ch().Level, 0);
    player::SetChannelMuted(h.P, h.Pc, 0, 0);
    h.Later();
    rec.Clear();
    player::VoiceWritePhase(h.P, h.Pc);
    // The engine's own volume never changed, so the card gets it back at once.
    EXPECT_EQ(ramps(), (std::array<int, 3>{2, 0, 0}));
    h.Pc.Ports.Recorder = nullptr;
}

TEST(VoiceWrite, RestartPositionsAndStartsTheVoice) {
    HandSong h;
    player::Sample s = PlainSample();
    s.LoopType = 2;
    s.LoopStart = 100;
    h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
    h.Build(OneSample(), nullptr, s, 0);
    h.Row();
    player::RampDownPhase(h.P, h.Pc);
    player::VoiceWritePhase(h.P, h.Pc);
    const auto& voice = h.Pc.Card->VoiceState(0);
    EXPECT_EQ(voice.Control & 0x7F, 0x18) << "bidirectional loop, running";
    EXPECT_EQ(h.Ch().TriggerState, 0);
}

TEST(LinearPitch, SlideMovesTheNoteInSixtyFourthsOfASemitone) {
    HandSong h;
    h.Rows[0][0] = {0x30, 0x00, 0x7F, 0, 0xFF};
    h.Build(OneSample(), nullptr, PlainSample(), 0);
    h.P.Song.LinearFrequencies = 1;
    h.Row();
    h.Ch().PitchDelta = -70;  // up by a semitone and 6/64
    player::UpdateChannel(h.P, h.Pc, h.Ch(), 0);
    EXPECT_EQ(h.Ch().EffSemitone, 1);
    EXPECT_EQ(h.Ch().EffOctave, 3);
    EXPECT_EQ(h.Ch().FineStep, 6);
    EXPECT_EQ(h.Ch().Period, 3214u);  // table entry 1 * 64 + 6 (1607) times 4096 / 256, three octaves down
    h.Ch().PitchDelta = 100000;  // far below the lowest note: held at note 0
    player::UpdateChannel(h.P, h.Pc, h.Ch(), 0);
    EXPECT_EQ(h.Ch().EffOctave, 0);
    EXPECT_EQ(h.Ch().EffSemitone, 0);
    h.Ch().PitchDelta = -10000;  // far up: 10000/64ths is octave 13, fine step 16, no fault
    player::UpdateChannel(h.P, h.Pc, h.Ch(), 0);
    EXPECT_EQ(h.Ch().Period, 3u);                 // entry 16 (1687) times 16, 13 octaves down
    EXPECT_EQ(h.Ch().BaseFrequency, 0xFFFF);      // 332528 / 3 is held at the register's highest
}

}  // namespace
