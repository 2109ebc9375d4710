// The card's register file and board logic through the ports: voice IRQs and their source
// register, the latch protocol, read-backs, reset, timer 2.
#include <gtest/gtest.h>

#include "gf1_rig.h"

using gf1test::CardRig;
using namespace pc;  // the register map: Gf1Port, Gf1Reg and the bit names

namespace {

constexpr uint32_t kSample = 512;

TEST(Gf1Registers, WaveIrqIsLatchedShownAndAcknowledgedThroughItsSourceRegister) {
    CardRig rig;
    rig.Run();  // 4Ch bit 2 on: voice IRQs show in the status
    for (uint8_t v : {5, 9}) {
        rig.Voice(v);
        rig.Address(Gf1Reg::kLoopStartHigh, 0);
        rig.Address(Gf1Reg::kEndHigh, 100 * kSample);
        rig.Address(Gf1Reg::kPositionHigh, (v == 5 ? 90 : 95) * kSample);
        rig.Reg16(Gf1Reg::kFrequency, 0x0400);
        rig.Reg8(Gf1Reg::kRampControl, 0x03);
        rig.Reg8(Gf1Reg::kVoiceControl, 0x28);  // forward loop, wave IRQ on
    }
    EXPECT_EQ(rig.Read8(Gf1Reg::kVoiceIrqSource), 0xE0 | 0) << "nothing pending yet";
    rig.RunFrames(20);  // voice 9 passes its end after 6 frames, voice 5 after 11
    EXPECT_EQ(rig.In(Gf1Port::kIrqStatus) & 0x20, 0x20);
    EXPECT_EQ(rig.Read8(Gf1Reg::kVoiceIrqSource), 0x20 | 0x40 | 9) << "the first to come, a wave IRQ";
    EXPECT_EQ(rig.In(Gf1Port::kIrqStatus) & 0x20, 0x20);
    EXPECT_EQ(rig.Read8(Gf1Reg::kVoiceIrqSource), 0x20 | 0x40 | 5);
    EXPECT_EQ(rig.Read8(Gf1Reg::kVoiceIrqSource), 0xE0 | 5) << "all acknowledged";
    EXPECT_EQ(rig.In(Gf1Port::kIrqStatus) & 0x60, 0);
    rig.Voice(9);
    EXPECT_EQ(rig.Read8(Gf1Reg::kRead | Gf1Reg::kVoiceControl) & 0x80, 0);

    // 4Ch bit 2 off hides voice IRQs from the status and the line.
    rig.RunFrames(200);
    rig.Reg8(Gf1Reg::kReset, 0x03);
    EXPECT_EQ(rig.In(Gf1Port::kIrqStatus) & 0x60, 0);
}

TEST(Gf1Registers, StoppedVoiceAtItsEndRefiresAfterEachAcknowledge) {
    CardRig rig;
    rig.Run();
    rig.Voice(2);
    rig.Address(Gf1Reg::kEndHigh, 10 * kSample);
    rig.Address(Gf1Reg::kPositionHigh, 9 * kSample);
    rig.Reg16(Gf1Reg::kFrequency, 0x0400);
    rig.Reg8(Gf1Reg::kRampControl, 0x03);
    rig.Reg8(Gf1Reg::kVoiceControl, 0x20);  // no loop, IRQ on
    rig.RunFrames(5);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.Read8(Gf1Reg::kVoiceIrqSource), 0x60 | 2);
        rig.RunFrames(6 + size_t(i));
    }
    rig.Reg8(Gf1Reg::kVoiceControl, 0x01);  // IRQ enable off
    rig.Read8(Gf1Reg::kVoiceIrqSource);
    rig.RunFrames(20);
    EXPECT_EQ(rig.Read8(Gf1Reg::kVoiceIrqSource), 0xE0 | 2);
}

TEST(Gf1Registers, RampIrqAtTheBound) {
    CardRig rig;
    rig.Run();
    rig.Voice(1);
    rig.Reg16(Gf1Reg::kVolume, 0x5000);
    rig.Reg8(Gf1Reg::kRampRate, 0x3F);
    rig.Reg8(Gf1Reg::kRampLower, 0x10);
    rig.Reg8(Gf1Reg::kRampUpper, 0x60);
    rig.Reg8(Gf1Reg::kRampControl, 0x20);  // up, IRQ on
    rig.RunFrames(30);
    EXPECT_EQ(rig.In(Gf1Port::kIrqStatus) & 0x40, 0x40);
    EXPECT_EQ(rig.Read8(Gf1Reg::kVoiceIrqSource), 0x80 | 0x20 | 1) << "bit 6 clear: a ramp IRQ";
    EXPECT_EQ(rig.Read8(Gf1Reg::kRead | Gf1Reg::kRampControl) & 0x81, 0x01) << "stopped, no longer pending";
}

TEST(Gf1Registers, LatchWriteMustFollowTheMixControlWrite) {
    struct Case { const char* name; bool interpose; uint8_t line; };
    const Case cases[] = {{"directly after", false, 11}, {"another write between", true, 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig;
        rig.Run();
        rig.Out(Gf1Port::kMixControl, 0x49);
        if (c.interpose) rig.Voice(0);
        rig.Out(Gf1Port::kLatch, 5);
        EXPECT_EQ(rig.Pc.Card->IrqLine(), c.line);
    }
    CardRig rig;
    rig.Out(Gf1Port::kMixControl, 0x09);
    rig.Out(Gf1Port::kLatch, 3);  // bit 6 clear: the DMA latch
    EXPECT_EQ(rig.Pc.Card->DmaChannel(), 5);
    EXPECT_EQ(rig.Pc.Card->IrqLine(), 0xFF);
}

TEST(Gf1Registers, ReadBacksShowTheChipsFixedBits) {
    CardRig rig;
    rig.Run();
    rig.Voice(4);
    rig.Reg8(Gf1Reg::kPan, 0x09);
    rig.Address(Gf1Reg::kPositionHigh, 0x12345 * kSample + 0x1FF);
    rig.Reg16(Gf1Reg::kVolume, 0xABCD);
    rig.Reg8(Gf1Reg::kActiveVoices, 0xD7);
    EXPECT_EQ(rig.Read8(Gf1Reg::kRead | Gf1Reg::kPan), 0xF9);
    EXPECT_EQ(rig.Read16(Gf1Reg::kRead | Gf1Reg::kPositionHigh), 0xE000 | (0x12345 >> 7));
    EXPECT_EQ(rig.Read16(Gf1Reg::kRead | Gf1Reg::kPositionLow), ((0x12345 & 0x7F) << 9) | 0x1FF);
    EXPECT_EQ(rig.Read16(Gf1Reg::kRead | Gf1Reg::kVolume), 0xABCF) << "bits 3..0 are not kept and read as 1";
    EXPECT_EQ(rig.Read8(Gf1Reg::kRead | Gf1Reg::kActiveVoices), 0xF7);
    rig.Address(Gf1Reg::kLoopStartHigh, 0x100 * kSample + 0x1FF);
    EXPECT_EQ(rig.Read16(Gf1Reg::kRead | Gf1Reg::kLoopStartLow), 0x01E0) << "loop bounds keep fraction bits 8..5";
    // A write number has nothing behind it: the data port shows the last byte moved.
    rig.Out(Gf1Port::kRegisterSelect, 0x07);
    EXPECT_EQ(rig.In(Gf1Port::kDataHigh), 0x07);
    // Global registers answer at C1h..CCh as well.
    rig.Reg8(0xC6, 0x33);
    EXPECT_EQ(rig.Read8(Gf1Reg::kTimer1Count), 0x33);
}

TEST(Gf1Registers, DramPortDoesNotAdvanceAndWrapsAtOneMegabyte) {
    CardRig rig;
    rig.Poke(0x12345, 0x11);
    rig.Out(Gf1Port::kDramData, 0x22);  // the same address again
    EXPECT_EQ(rig.Peek(0x12345), 0x22);
    EXPECT_EQ(rig.Peek(0x12346), 0x00);
    rig.Reg16(Gf1Reg::kDramAddressLow, 0xFFFF);
    rig.Reg8(Gf1Reg::kDramAddressHigh, 0x1F);  // bits 7..4 are not address bits
    rig.Out(Gf1Port::kDramData, 0x5A);
    EXPECT_EQ(rig.Pc.Card->Dram()[0xFFFFF], 0x5A);
}

TEST(Gf1Registers, ResetClearsTimersAndDmaButKeepsVoices) {
    CardRig rig;
    rig.Run();
    rig.Voice(3);
    rig.Reg16(Gf1Reg::kFrequency, 0x1234);
    rig.Reg8(Gf1Reg::kActiveVoices, 0xDF);
    rig.Reg8(Gf1Reg::kTimer1Count, 0xF6);
    rig.Reg8(Gf1Reg::kTimerControl, 0x04);
    rig.Out(Gf1Port::kTimerControl, 0x04);
    rig.Out(Gf1Port::kTimerData, 0x01);
    rig.Pc.Clock.AdvanceBy(pc::kNanosPerMs);
    EXPECT_EQ(rig.In(Gf1Port::kIrqStatus) & 0x04, 0x04);
    rig.Reg8(Gf1Reg::kReset, 0x00);
    EXPECT_EQ(rig.In(Gf1Port::kIrqStatus), 0);
    EXPECT_EQ(rig.Read8(Gf1Reg::kTimerControl), 0);
    rig.Pc.Clock.AdvanceBy(pc::kNanosPerMs);
    EXPECT_EQ(rig.In(Gf1Port::kTimerControl) & 0x40, 0) << "the timer stopped";
    rig.Voice(3);
    EXPECT_EQ(rig.Read16(Gf1Reg::kRead | Gf1Reg::kFrequency), 0x1234);
    EXPECT_EQ(rig.Read8(Gf1Reg::kRead | Gf1Reg::kActiveVoices), 0xFF);
}

TEST(Gf1Registers, Timer2CountsIn320MicrosecondSteps) {
    CardRig rig;
    rig.Run();
    rig.Out(Gf1Port::kMixControl, 0x49);
    rig.Out(Gf1Port::kLatch, 5);
    int ticks = 0;
    pc::FarPtr routine = rig.Pc.Processor.RegisterRoutine([&] {
        if (rig.In(Gf1Port::kIrqStatus) & 0x08) {
            ++ticks;
            rig.Reg8(Gf1Reg::kTimerControl, 0x00);
            rig.Reg8(Gf1Reg::kTimerControl, 0x08);
        }
        pc::Out8(rig.Pc, 0xA0, 0x20);
        pc::Out8(rig.Pc, 0x20, 0x20);
    });
    rig.Pc.Processor.SetVector(0x73, routine);
    pc::Out8(rig.Pc, 0xA1, uint8_t(pc::In8(rig.Pc, 0xA1) & ~0x08));
    rig.Reg8(Gf1Reg::kTimer2Count, 0xFB);  // 5 x 320 us = 1.6 ms
    rig.Reg8(Gf1Reg::kTimerControl, 0x08);
    rig.Out(Gf1Port::kTimerControl, 0x04);
    rig.Out(Gf1Port::kTimerData, 0x02);
    rig.Pc.Clock.AdvanceBy(pc::kNanosPerSecond);
    EXPECT_EQ(ticks, 625);
}

}  // namespace

namespace {

TEST(Gf1Machine, CardFollowsTheSettingsAndCanBeReplacedOrLeftOut) {
    gf1test::CaptureSink sink;
    pc::Pc m;
    m.Audio = &sink;
    ASSERT_TRUE(m.Card);
    EXPECT_EQ(m.Card->BasePort(), 0x220);
    m.Clock.AdvanceBy(10 * pc::kNanosPerMs);

    pc::InstallCard(m, {true, 0x240});
    m.Clock.AdvanceBy(10 * pc::kNanosPerMs);  // the old card's sound stream is gone with it
    pc::Out8(m, 0x343, 0x4C);
    pc::Out8(m, 0x345, 0x01);
    pc::Out8(m, 0x343, 0x4C);
    EXPECT_EQ(pc::In8(m, 0x345), 0x01);
    pc::Out8(m, 0x323, 0x4C);
    EXPECT_EQ(pc::In8(m, 0x325), 0xFF) << "nothing at the old port";

    pc::InstallCard(m, {false});
    EXPECT_FALSE(m.Card);
    EXPECT_EQ(pc::In8(m, 0x246), 0xFF);
    size_t before = sink.Frames();
    m.Clock.AdvanceBy(10 * pc::kNanosPerMs);
    pc::FlushAudio(m);
    EXPECT_EQ(sink.Frames(), before) << "no card, no sound";
}

}  // namespace
