// The driver and the card together, through the ports alone: samples uploaded, two voices
// started, the card timer driving an interrupt handler; the sound captured and measured.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gus/gus.h"
#include "pc/pc.h"

namespace {

struct CaptureSink : pc::AudioSink {
    std::vector<int16_t> Samples;
    uint32_t RateNum = 0, RateDen = 0;
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime) override {
        Samples.insert(Samples.end(), stereo, stereo + 2 * frames);
        RateNum = rateNum;
        RateDen = rateDen;
    }
};

struct Measure {
    double Rms = 0;
    double FrequencyHz = 0;
};

Measure Analyse(const std::vector<int16_t>& stereo, int side, double rateHz) {
    size_t frames = stereo.size() / 2;
    double sum = 0;
    int rises = 0;
    for (size_t i = 0; i < frames; ++i) {
        double v = stereo[2 * i + side];
        sum += v * v;
        if (i > 0 && stereo[2 * (i - 1) + side] < 0 && v >= 0) ++rises;
    }
    return {std::sqrt(sum / double(frames)), rises * rateHz / double(frames)};
}

// One voice set up the way the player restarts one: stopped, positioned, bounds, volume,
// frequency, pan, started.
void StartTone(gus::CardDriver& card, pc::Pc& pc, uint8_t voice, uint32_t start, uint32_t end, bool is16, uint16_t fc,
               uint8_t pan) {
    auto form = [is16](uint32_t a) { return is16 ? gus::WordAddress(a) : a; };
    gus::SelectVoice(card, pc, voice);
    gus::SetVoiceControl(card, pc, gus::Gf1Voice::kHalt);
    gus::SettleDelay(card, pc);
    gus::SetVoiceAddress(card, pc, gus::VoicePair::Position, form(start));
    gus::SettleDelay(card, pc);
    gus::SetVoiceAddress(card, pc, gus::VoicePair::End, form(end));
    gus::SetVoiceAddress(card, pc, gus::VoicePair::LoopStart, form(start));
    gus::SetVoiceControl(card, pc, gus::Gf1Voice::kHalt);
    gus::SetVoiceVolume(card, pc, gus::VolumeCurve[256]);
    gus::SetVoiceFrequency(card, pc, fc);
    gus::SetVoicePan(card, pc, pan);
    gus::StartVoice(card, pc, 1, is16);
}

TEST(CardPlayback, UploadedTonesPlayAtTheirLevelsWhileTheTimerInterrupts) {
    CaptureSink sink;
    pc::Pc machine;
    machine.Audio = &sink;
    gus::CardDriver card;
    gus::SetCardPort(card.Config, 0x220);
    gus::SetCardIrq(card.Config, 11);
    gus::SetCardDma(card.Config, 1);
    gus::ResetCard(card, machine, 4, gus::VolumeCurve[0]);

    // 8-bit: 100 cycles of 64 samples at 0, amplitude 100; 16-bit: 50 cycles of 128 at 40000h,
    // amplitude 20000. The byte or word after each loop end repeats its loop start.
    for (uint32_t i = 0; i <= 6400; ++i)
        gus::PokeDram(card, machine, i, uint8_t(int8_t(std::lround(100 * std::sin(2 * M_PI * (i % 64) / 64)))));
    for (uint32_t i = 0; i <= 6400; ++i) {
        int16_t v = int16_t(std::lround(20000 * std::sin(2 * M_PI * (i % 128) / 128)));
        gus::PokeDram(card, machine, 0x40000 + 2 * i, uint8_t(v));
        gus::PokeDram(card, machine, 0x40000 + 2 * i + 1, uint8_t(uint16_t(v) >> 8));
    }
    StartTone(card, machine, 0, 0, 6400, false, 0x0400, 0);                    // 1 sample a frame, left
    StartTone(card, machine, 1, 0x40000, 0x40000 + 2 * 6400, true, 0x0400, 15);  // right

    int ticks = 0;
    pc::FarPtr handler = machine.Processor.RegisterRoutine([&] {
        if (pc::In8(machine, 0x226) & 0x04) {
            ++ticks;
            gus::AckCardTimer(card, machine);
        }
        gus::AckVoiceIrqs(card, machine);
        pc::Out8(machine, 0xA0, 0x20);
        pc::Out8(machine, 0x20, 0x20);
    });
    pc::Cli(machine);
    gus::WriteMixControl(card, machine, 0x48);
    pc::Out8(machine, 0x22B, pc::Gf1IrqLatchCode(card.Config.Irq));
    pc::Out8(machine, 0xA1, uint8_t(pc::In8(machine, 0xA1) & ~0x08));
    machine.Processor.SetVector(0x73, handler);
    gus::StartCardTimer(card, machine);
    pc::Sti(machine);

    machine.Clock.AdvanceBy(pc::kNanosPerSecond);
    pc::FlushAudio(machine);

    EXPECT_EQ(ticks, 1250);
    EXPECT_EQ(sink.RateNum, 617400u);
    EXPECT_EQ(sink.RateDen, 14u);
    ASSERT_NEAR(double(sink.Samples.size() / 2), 44100.0, 1.0);
    // Volume F7Fh is a gain of 383/512; pan 0 and 15 put each voice on one side at that gain.
    Measure left = Analyse(sink.Samples, 0, 44100.0), right = Analyse(sink.Samples, 1, 44100.0);
    EXPECT_NEAR(left.Rms, 25600 * 383.0 / 512 / std::sqrt(2.0), 25600 * 0.01);
    EXPECT_NEAR(right.Rms, 20000 * 383.0 / 512 / std::sqrt(2.0), 20000 * 0.01);
    EXPECT_NEAR(left.FrequencyHz, 44100.0 / 64, 2.0);
    EXPECT_NEAR(right.FrequencyHz, 44100.0 / 128, 2.0);

    // Line output off mutes the card; the voices go on.
    gus::WriteMixControl(card, machine, 0x4A);
    sink.Samples.clear();
    machine.Clock.AdvanceBy(pc::kNanosPerSecond / 10);
    pc::FlushAudio(machine);
    EXPECT_EQ(Analyse(sink.Samples, 0, 44100.0).Rms, 0.0);
    EXPECT_EQ(ticks, 1375);
}

}  // namespace
