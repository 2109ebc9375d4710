/*
 * Builds a one-pattern song directly in the player's memory and steps the engine by calling its
 * interrupt handler by hand, so a test can stop between any two ticks. Cells gather in Rows until
 * Start packs them, so samples, cells and song flags have to be in place before that call. Start
 * then plays up to the edge of row 0. From there Tick, Settle and TickToRow move on, taking
 * SubTickCount as the position inside a tick and TickCountdown as the position inside a row.
 */
#include "effects_rig.h"

#include <gtest/gtest.h>

#include "gus/gus.h"

namespace effects_test {

using namespace player;

namespace {
constexpr unsigned kRows = 64;
constexpr uint32_t kPatternStart = 0x40000;
constexpr uint32_t kFirstCardAddress = 0x2000;
constexpr uint32_t kCardSpacing = 0x10000;
constexpr uint8_t kCentre = 1;  // channel pan code
}  // namespace

EffectsRig::EffectsRig(Format format, uint16_t channels) : Rows(kRows, std::vector<RowCell>(channels)) {
    Song& s = P.Song;
    s.FormatKind = format == Format::Mod ? kFormatMod : format == Format::S3m ? kFormatS3m : kFormatXm;
    s.OrderCount = 1;
    s.Orders[0] = 0;
    s.PatternLastRow[0] = kRows - 1;
    s.PatternCount = 1;
    s.FileChannels = channels;
    s.InitialGlobalVolume = 64;
    s.PeriodMin = 4;
    s.PeriodMax = 27392;
    s.StereoPanning = 1;
    s.TempoRule = format == Format::S3m ? 1 : 0;
    s.OffsetPastEndStops = format == Format::S3m ? 0 : 1;
    // Both XM formats share the same FormatKind and instrument rules; LinearFrequencies alone
    // tells them apart.
    s.XmInstrumentRules = format == Format::XmAmiga || format == Format::XmLinear ? 1 : 0;
    s.LinearFrequencies = format == Format::XmLinear ? 1 : 0;
    s.FastVolumeSlides = 0;
    for (uint8_t& pan : s.ChannelPan) pan = kCentre;
}

EffectsRig::~EffectsRig() {
    if (Started) StopPlayback(P, Pc);
}

uint8_t EffectsRig::AddSample(const FixtureSample& fixture) {
    Song& s = P.Song;
    const uint8_t index = uint8_t(s.InstrumentCount);
    const bool xm = s.FormatKind == kFormatXm;
    Instrument ins;
    ins.HasEnvelopes = xm ? 1 : 0;
    ins.SampleCount = 1;
    WriteInstrumentHeader(Pc.Mem, InstrumentAt, ins);
    if (xm) WriteEnvelopeBlock(Pc.Mem, InstrumentAt + kInstrumentHeaderBytes, fixture.Envelopes);
    Sample sample;
    // Only records are written, no waveform data. Sample 0 is placed at 0x2000, sample 1 at
    // 0x12000, so lengths up to 0x10000 do not overlap.
    sample.CardAddress = kFirstCardAddress + index * kCardSpacing;
    sample.PlayLength = sample.StoredLength = fixture.Length;
    sample.LoopType = fixture.LoopType;
    sample.Volume = fixture.Volume;
    sample.C4Rate = fixture.C4Rate;
    // The numerator is 8363 x 4096, so the default rate gives 4096 and twice that rate gives 2048.
    // A rate of 0 divides by 1 instead.
    sample.PeriodFactor = 34254848u / (fixture.C4Rate ? fixture.C4Rate : 1);
    sample.SampleFormat = fixture.SampleFormat;
    sample.RelativeNote = fixture.RelativeNote;
    sample.Panning = fixture.Panning;
    WriteSample(Pc.Mem, SampleRecordAt(Pc.Mem, InstrumentAt, 0), sample);
    s.Instruments[index] = InstrumentAt;
    s.InstrumentCount = uint16_t(index + 1);
    InstrumentAt += 0x400;
    return index;
}

// Replaces the whole cell, and throws on a row or channel outside the pattern.
void EffectsRig::Put(unsigned row, unsigned channel, const RowCell& cell) { Rows.at(row).at(channel) = cell; }

void EffectsRig::Start(uint8_t speed, uint8_t tempo) {
    Song& s = P.Song;
    s.InitialSpeed = speed;
    s.InitialTempo = tempo;
    s.UsedChannels = 0;
    s.PatternWritePos = kPatternStart;
    s.Patterns[0] = kPatternStart;
    for (const auto& row : Rows) {
        for (size_t c = 0; c < row.size(); ++c) s.Rows[c] = row[c];
        // A row that does not pack ends Start here with Started still false, so the destructor
        // leaves playback alone.
        ASSERT_TRUE(PackRow(s, Pc.Mem));
    }
    // Every channel of the rig plays, also those the song leaves empty.
    if (s.UsedChannels < Rows[0].size()) s.UsedChannels = uint16_t(Rows[0].size());
    // The PC timer drives the handler, which this rig calls itself; the card is reset as a load
    // leaves it.
    P.Card.Config.Irq = 0;
    gus::ResetCard(P.Card, Pc, s.UsedChannels, gus::VolumeCurve[0]);
    StartPlayback(P, Pc, 255, 36, 0);
    // Has to be set before the loop below, because Settle returns at once while it is false.
    Started = true;
    // The row step comes when the countdown runs out; run the ticks before it.
    while (P.Engine.TickCountdown != 1 && P.Engine.Speed != 0) FullTick();
}

void EffectsRig::Tick() {
    Settle();  // the previous tick's phases belong to it
    do {
        TickHandler(P, Pc);
    } while (P.Engine.SubTickCount != 0);
}

void EffectsRig::Settle() {
    if (!Started) return;
    while (P.Engine.SubTickCount < 5) TickHandler(P, Pc);
}

void EffectsRig::TickToRow(unsigned row) {
    // 2048 ticks cover all 64 rows at up to 32 ticks each.
    for (int guard = 0; guard < 64 * 32; ++guard) {
        Tick();
        // The countdown equals the speed only on the tick that has just reloaded it, which is the
        // row's first.
        if (P.Engine.TickCountdown == P.Engine.Speed && P.Engine.CurrentRow == row) return;
    }
    FAIL() << "row " << row << " never started";
}

}  // namespace effects_test
