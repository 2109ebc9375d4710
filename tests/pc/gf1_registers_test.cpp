// The card's register file and board logic through the ports: voice IRQs and their source
// register, the latch protocol, read-backs, reset, timer 2.
#include <gtest/gtest.h>

#include "gf1_rig.h"

using gf1test::CardRig;

namespace {

constexpr uint32_t kSample = 512;

TEST(Gf1Registers, WaveIrqIsLatchedShownAndAcknowledgedThroughItsSourceRegister) {
    CardRig rig;
    rig.Run();  // 4Ch bit 2 on: voice IRQs show in the status
    for (uint8_t v : {5, 9}) {
        rig.Voice(v);
        rig.Address(0x02, 0);
        rig.Address(0x04, 100 * kSample);
        rig.Address(0x0A, (v == 5 ? 90 : 95) * kSample);
        rig.Reg16(0x01, 0x0400);
        rig.Reg8(0x0D, 0x03);
        rig.Reg8(0x00, 0x28);  // forward loop, wave IRQ on
    }
    EXPECT_EQ(rig.Read8(0x8F), 0xE0 | 0) << "nothing pending yet";
    rig.RunFrames(20);  // voice 9 passes its end after 6 frames, voice 5 after 11
    EXPECT_EQ(rig.In(0x006) & 0x20, 0x20);
    EXPECT_EQ(rig.Read8(0x8F), 0x20 | 0x40 | 9) << "the first to come, a wave IRQ";
    EXPECT_EQ(rig.In(0x006) & 0x20, 0x20);
    EXPECT_EQ(rig.Read8(0x8F), 0x20 | 0x40 | 5);
    EXPECT_EQ(rig.Read8(0x8F), 0xE0 | 5) << "all acknowledged";
    EXPECT_EQ(rig.In(0x006) & 0x60, 0);
    rig.Voice(9);
    EXPECT_EQ(rig.Read8(0x80) & 0x80, 0);

    // 4Ch bit 2 off hides voice IRQs from the status and the line.
    rig.RunFrames(200);
    rig.Reg8(0x4C, 0x03);
    EXPECT_EQ(rig.In(0x006) & 0x60, 0);
}

TEST(Gf1Registers, StoppedVoiceAtItsEndRefiresAfterEachAcknowledge) {
    CardRig rig;
    rig.Run();
    rig.Voice(2);
    rig.Address(0x04, 10 * kSample);
    rig.Address(0x0A, 9 * kSample);
    rig.Reg16(0x01, 0x0400);
    rig.Reg8(0x0D, 0x03);
    rig.Reg8(0x00, 0x20);  // no loop, IRQ on
    rig.RunFrames(5);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.Read8(0x8F), 0x60 | 2);
        rig.RunFrames(6 + size_t(i));
    }
    rig.Reg8(0x00, 0x01);  // IRQ enable off
    rig.Read8(0x8F);
    rig.RunFrames(20);
    EXPECT_EQ(rig.Read8(0x8F), 0xE0 | 2);
}

TEST(Gf1Registers, RampIrqAtTheBound) {
    CardRig rig;
    rig.Run();
    rig.Voice(1);
    rig.Reg16(0x09, 0x5000);
    rig.Reg8(0x06, 0x3F);
    rig.Reg8(0x07, 0x10);
    rig.Reg8(0x08, 0x60);
    rig.Reg8(0x0D, 0x20);  // up, IRQ on
    rig.RunFrames(30);
    EXPECT_EQ(rig.In(0x006) & 0x40, 0x40);
    EXPECT_EQ(rig.Read8(0x8F), 0x80 | 0x20 | 1) << "bit 6 clear: a ramp IRQ";
    EXPECT_EQ(rig.Read8(0x8D) & 0x81, 0x01) << "stopped, no longer pending";
}

TEST(Gf1Registers, LatchWriteMustFollowTheMixControlWrite) {
    struct Case { const char* name; bool interpose; uint8_t line; };
    const Case cases[] = {{"directly after", false, 11}, {"another write between", true, 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig;
        rig.Run();
        rig.Out(0x000, 0x49);
        if (c.interpose) rig.Voice(0);
        rig.Out(0x00B, 5);
        EXPECT_EQ(rig.Pc.Card->IrqLine(), c.line);
    }
    CardRig rig;
    rig.Out(0x000, 0x09);
    rig.Out(0x00B, 3);  // bit 6 clear: the DMA latch
    EXPECT_EQ(rig.Pc.Card->DmaChannel(), 5);
    EXPECT_EQ(rig.Pc.Card->IrqLine(), 0xFF);
}

TEST(Gf1Registers, ReadBacksShowTheChipsFixedBits) {
    CardRig rig;
    rig.Run();
    rig.Voice(4);
    rig.Reg8(0x0C, 0x09);
    rig.Address(0x0A, 0x12345 * kSample + 0x1FF);
    rig.Reg16(0x09, 0xABCD);
    rig.Reg8(0x0E, 0xD7);
    EXPECT_EQ(rig.Read8(0x8C), 0xF9);
    EXPECT_EQ(rig.Read16(0x8A), 0xE000 | (0x12345 >> 7));
    EXPECT_EQ(rig.Read16(0x8B), ((0x12345 & 0x7F) << 9) | 0x1FF);
    EXPECT_EQ(rig.Read16(0x89), 0xABCF) << "bits 3..0 are not kept and read as 1";
    EXPECT_EQ(rig.Read8(0x8E), 0xF7);
    rig.Address(0x02, 0x100 * kSample + 0x1FF);
    EXPECT_EQ(rig.Read16(0x83), 0x01E0) << "loop bounds keep fraction bits 8..5";
    // A write number has nothing behind it: the data port shows the last byte moved.
    rig.Out(0x103, 0x07);
    EXPECT_EQ(rig.In(0x105), 0x07);
    // Global registers answer at C1h..CCh as well.
    rig.Reg8(0xC6, 0x33);
    EXPECT_EQ(rig.Read8(0x46), 0x33);
}

TEST(Gf1Registers, DramPortDoesNotAdvanceAndWrapsAtOneMegabyte) {
    CardRig rig;
    rig.Poke(0x12345, 0x11);
    rig.Out(0x107, 0x22);  // the same address again
    EXPECT_EQ(rig.Peek(0x12345), 0x22);
    EXPECT_EQ(rig.Peek(0x12346), 0x00);
    rig.Reg16(0x43, 0xFFFF);
    rig.Reg8(0x44, 0x1F);  // bits 7..4 are not address bits
    rig.Out(0x107, 0x5A);
    EXPECT_EQ(rig.Pc.Card->Dram()[0xFFFFF], 0x5A);
}

TEST(Gf1Registers, ResetClearsTimersAndDmaButKeepsVoices) {
    CardRig rig;
    rig.Run();
    rig.Voice(3);
    rig.Reg16(0x01, 0x1234);
    rig.Reg8(0x0E, 0xDF);
    rig.Reg8(0x46, 0xF6);
    rig.Reg8(0x45, 0x04);
    rig.Out(0x008, 0x04);
    rig.Out(0x009, 0x01);
    rig.Pc.Clock.AdvanceBy(pc::kNanosPerMs);
    EXPECT_EQ(rig.In(0x006) & 0x04, 0x04);
    rig.Reg8(0x4C, 0x00);
    EXPECT_EQ(rig.In(0x006), 0);
    EXPECT_EQ(rig.Read8(0x45), 0);
    rig.Pc.Clock.AdvanceBy(pc::kNanosPerMs);
    EXPECT_EQ(rig.In(0x008) & 0x40, 0) << "the timer stopped";
    rig.Voice(3);
    EXPECT_EQ(rig.Read16(0x81), 0x1234);
    EXPECT_EQ(rig.Read8(0x8E), 0xFF);
}

TEST(Gf1Registers, Timer2CountsIn320MicrosecondSteps) {
    CardRig rig;
    rig.Run();
    rig.Out(0x000, 0x49);
    rig.Out(0x00B, 5);
    int ticks = 0;
    pc::FarPtr routine = rig.Pc.Processor.RegisterRoutine([&] {
        if (rig.In(0x006) & 0x08) {
            ++ticks;
            rig.Reg8(0x45, 0x00);
            rig.Reg8(0x45, 0x08);
        }
        pc::Out8(rig.Pc, 0xA0, 0x20);
        pc::Out8(rig.Pc, 0x20, 0x20);
    });
    rig.Pc.Processor.SetVector(0x73, routine);
    pc::Out8(rig.Pc, 0xA1, uint8_t(pc::In8(rig.Pc, 0xA1) & ~0x08));
    rig.Reg8(0x47, 0xFB);  // 5 x 320 us = 1.6 ms
    rig.Reg8(0x45, 0x08);
    rig.Out(0x008, 0x04);
    rig.Out(0x009, 0x02);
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
