// The card's timers and interrupt routing, its DMA uploads through the 8237s, and the PC timer.
#include <gtest/gtest.h>

#include "gf1_rig.h"

using gf1test::CardRig;
using namespace pc;  // the register map: Gf1Port, Gf1Reg and the bit names

namespace {

// The player's way of taking the card timer: a handler on the card's line that reads the IRQ
// status, acknowledges timer 1 and ends the interrupt at both controllers.
struct TimerHandler {
    int Calls = 0;
    int Ticks = 0;
    bool Acknowledge = true;
};

void InstallCardHandler(CardRig& rig, uint8_t irq, TimerHandler& h) {
    pc::FarPtr routine = rig.Pc.Processor.RegisterRoutine([&rig, &h] {
        ++h.Calls;
        if (rig.In(Gf1Port::kIrqStatus) & 0x04) {
            ++h.Ticks;
            if (h.Acknowledge) {
                rig.Reg8(Gf1Reg::kTimerControl, 0x00);
                rig.Reg8(Gf1Reg::kTimerControl, 0x04);
            }
        }
        rig.Read8(Gf1Reg::kVoiceIrqSource);
        pc::Out8(rig.Pc, 0xA0, 0x20);
        pc::Out8(rig.Pc, 0x20, 0x20);
    });
    uint8_t vector = irq < 8 ? uint8_t(irq + 8) : uint8_t(irq + 0x68);
    rig.Pc.Processor.SetVector(vector, routine);
    if (irq == 2) rig.Pc.Processor.SetVector(0x0A, routine);
}

void Unmask(CardRig& rig, uint8_t irq) {
    if (irq >= 8) {
        pc::Out8(rig.Pc, 0xA1, uint8_t(pc::In8(rig.Pc, 0xA1) & ~(1u << (irq - 8))));
        pc::Out8(rig.Pc, 0x21, uint8_t(pc::In8(rig.Pc, 0x21) & ~0x04));
    } else {
        pc::Out8(rig.Pc, 0x21, uint8_t(pc::In8(rig.Pc, 0x21) & ~(1u << irq)));
    }
}

void StartTimer1(CardRig& rig, uint8_t count) {
    rig.Reg8(Gf1Reg::kTimer1Count, count);
    rig.Reg8(Gf1Reg::kTimerControl, 0x04);
    rig.Out(Gf1Port::kTimerControl, 0x04);
    rig.Out(Gf1Port::kTimerData, 0x01);
}

TEST(Gf1Timer, Timer1InterruptsReachTheHandlerOnTheLatchedLine) {
    struct Case {
        const char* name;
        uint16_t programPort;
        uint8_t irq;       // the line the handler sits on
        uint8_t code;      // IRQ latch code written
        bool unmask;
        bool acknowledge;
        int interrupts;    // in one virtual second
    };
    const Case cases[] = {
        {"IRQ 11", 0x220, 11, 5, true, true, 1250},
        {"IRQ 5", 0x220, 5, 2, true, true, 1250},
        {"IRQ 2 through the IRQ 9 redirection", 0x220, 2, 1, true, true, 1250},
        {"latch code 0", 0x220, 11, 0, true, true, 0},
        {"line masked", 0x220, 11, 5, false, true, 0},
        {"no card at the program's port", 0x240, 11, 5, true, true, 0},
        {"no acknowledge: one edge only", 0x220, 11, 5, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig(0x220, c.programPort);
        TimerHandler h;
        h.Acknowledge = c.acknowledge;
        InstallCardHandler(rig, c.irq, h);
        rig.Run();
        rig.Out(Gf1Port::kMixControl, 0x48 | 0x01);  // latches on, IRQ latch selected
        rig.Out(Gf1Port::kLatch, c.code);
        if (c.unmask) Unmask(rig, c.irq);
        StartTimer1(rig, 0xF6);
        rig.Pc.Clock.AdvanceBy(pc::kNanosPerSecond);
        EXPECT_EQ(h.Ticks, c.interrupts);
        EXPECT_EQ(h.Calls, c.interrupts);
    }
}

TEST(Gf1Timer, PeriodFollowsTheCountAndTheTimerCanStop) {
    struct Case { uint8_t count; int perSecond; };
    const Case cases[] = {{0xF6, 1250}, {0x00, 48}, {0xFF, 12500}, {0x83, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.count));
        CardRig rig;
        TimerHandler h;
        InstallCardHandler(rig, 11, h);
        rig.Run();
        rig.Out(Gf1Port::kMixControl, 0x49);
        rig.Out(Gf1Port::kLatch, 5);
        Unmask(rig, 11);
        StartTimer1(rig, c.count);
        rig.Pc.Clock.AdvanceBy(pc::kNanosPerSecond);
        EXPECT_NEAR(h.Ticks, c.perSecond, 1);
        rig.Reg8(Gf1Reg::kTimerControl, 0x00);  // the player's StopCardTimer
        int before = h.Ticks;
        rig.Pc.Clock.AdvanceBy(pc::kNanosPerSecond / 10);
        EXPECT_EQ(h.Ticks, before);
    }
}

TEST(Gf1Timer, CommandPortAndStatusFlags) {
    CardRig rig;
    rig.Run();
    rig.Reg8(Gf1Reg::kTimer1Count, 0xF6);
    rig.Reg8(Gf1Reg::kTimerControl, 0x04);
    rig.Out(Gf1Port::kTimerControl, 0x05);  // not the timer index: B+9 is AdLib data
    rig.Out(Gf1Port::kTimerData, 0x01);
    rig.Pc.Clock.AdvanceBy(2 * pc::kNanosPerMs);
    EXPECT_EQ(rig.In(Gf1Port::kIrqStatus) & 0x04, 0);
    EXPECT_EQ(rig.In(Gf1Port::kAdlibIndex), 0x05);
    rig.Out(Gf1Port::kTimerControl, 0x04);
    rig.Out(Gf1Port::kTimerData, 0x01);
    rig.Pc.Clock.AdvanceBy(1 * pc::kNanosPerMs);
    EXPECT_EQ(rig.In(Gf1Port::kIrqStatus) & 0x04, 0x04);
    EXPECT_EQ(rig.In(Gf1Port::kTimerControl) & 0xC4, 0xC4);  // expired, timer 1 expired, timer 1 IRQ
    rig.Out(Gf1Port::kTimerControl, 0x04);
    rig.Out(Gf1Port::kTimerData, 0x80);                   // clears the expiry flags, not the IRQ
    EXPECT_EQ(rig.In(Gf1Port::kTimerControl) & 0xC4, 0x04);
    rig.Reg8(Gf1Reg::kTimerControl, 0x00);
    EXPECT_EQ(rig.In(Gf1Port::kIrqStatus) & 0x04, 0);     // enable off clears the IRQ flag
}

// --- DMA ---------------------------------------------------------------------------------------

struct DmaCase {
    const char* name;
    uint8_t channel;
    uint8_t card41;        // without the enable bits 21h
    uint32_t cardAddress;  // physical DRAM address of the block
    uint32_t bytes;
    uint16_t bufferOffset = 0;  // where in page 09h the block starts (even on a word channel)
};

// The player's upload of `bytes` bytes from 9000:0000 on `channel`; returns the status polls.
int Upload(CardRig& rig, const DmaCase& c, pc::VTime limit, bool& sawTerminalCount) {
    bool word = c.channel >= 4;
    uint8_t ch = c.channel & 3;
    uint16_t mask = word ? 0xD4 : 0x0A, mode = word ? 0xD6 : 0x0B, flip = word ? 0xD8 : 0x0C;
    uint16_t status = word ? 0xD0 : 0x08;
    static constexpr uint16_t kAddress[8] = {0x00, 0x02, 0x04, 0x06, 0xC0, 0xC4, 0xC8, 0xCC};
    static constexpr uint16_t kPage[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
    pc::Pc& m = rig.Pc;
    rig.Read8(Gf1Reg::kDmaControl);
    rig.In(Gf1Port::kIrqStatus);
    pc::Out8(m, mask, uint8_t(ch + 4));
    pc::Out8(m, flip, 0);
    pc::Out8(m, mode, uint8_t(ch + 0x48));
    uint32_t transfers = word ? c.bytes / 2 : c.bytes;
    // 9000:0000. On channels 5..7 the address register holds A16..A1 and page bit 0 is unused,
    // so the word address is 8000h.
    uint16_t address = word ? uint16_t(0x8000 + c.bufferOffset / 2) : c.bufferOffset;
    pc::Out8(m, kAddress[c.channel], uint8_t(address));
    pc::Out8(m, kAddress[c.channel], uint8_t(address >> 8));
    pc::Out8(m, uint16_t(kAddress[c.channel] + (word ? 2 : 1)), uint8_t(transfers - 1));
    pc::Out8(m, uint16_t(kAddress[c.channel] + (word ? 2 : 1)), uint8_t((transfers - 1) >> 8));
    pc::Out8(m, kPage[c.channel], 0x09);
    pc::Out8(m, mask, ch);
    uint32_t a = c.cardAddress;
    if (c.card41 & 0x04) a = (a & 0xC0000) | ((a & 0x3FFFF) >> 1);
    rig.Reg16(Gf1Reg::kDmaAddress, uint16_t(a >> 4));
    rig.Reg8(Gf1Reg::kDmaControl, uint8_t(0x21 | c.card41));
    pc::VTime begin = m.Clock.Now();
    int polls = 0;
    sawTerminalCount = false;
    while (m.Clock.Now() - begin < limit) {
        ++polls;
        if (pc::In8(m, status) & (1u << ch)) {
            sawTerminalCount = true;
            break;
        }
    }
    return polls;
}

void DmaLatch(CardRig& rig, uint8_t code) {
    rig.Out(Gf1Port::kMixControl, 0x0B);
    rig.Out(Gf1Port::kLatch, code);
    rig.Out(Gf1Port::kMixControl, 0x09);
}

TEST(Gf1Dma, TransfersLandInDramAndEndWithTerminalCount) {
    const DmaCase cases[] = {
        {"8-bit channel 1", 1, 0x00, 0x01000, 1000},
        {"8-bit channel 3, top bit inverted", 3, 0x80, 0x40020, 64},
        {"16-bit channel 5, 16-bit data, high byte inverted", 5, 0xC4, 0x41000, 512},
        {"16-bit channel 7 near the top of a bank", 7, 0x44, 0x3FF00, 256},
    };
    const uint8_t codeOf[8] = {0, 1, 0, 2, 0, 3, 4, 5};
    for (const DmaCase& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig;
        rig.Run();
        DmaLatch(rig, codeOf[c.channel]);
        for (uint32_t i = 0; i < c.bytes; ++i) *rig.Pc.Mem.Linear(0x90000 + i) = uint8_t(i * 7 + 3);
        pc::VTime begin = rig.Pc.Clock.Now();
        bool tc = false;
        int polls = Upload(rig, c, 100 * pc::kNanosPerMs, tc);
        ASSERT_TRUE(tc);
        EXPECT_LE(polls, 3);  // a poll waits for the transfer rather than spinning
        uint32_t transfers = c.channel >= 4 ? c.bytes / 2 : c.bytes;
        pc::VTime took = rig.Pc.Clock.Now() - begin;
        EXPECT_GE(took, pc::VTime(transfers) * 1500);
        EXPECT_LE(took, pc::VTime(transfers) * 1600 + 2 * pc::kDmaPollStepNs);
        uint8_t ctl = rig.Read8(Gf1Reg::kDmaControl);
        EXPECT_EQ(ctl & 0x41, 0x40) << "terminal count pending, enable cleared";
        EXPECT_EQ(rig.Read8(Gf1Reg::kDmaControl) & 0x40, 0) << "the read acknowledged it";
        for (uint32_t i = 0; i < c.bytes; ++i) {
            uint8_t b = uint8_t(i * 7 + 3);
            bool data16 = c.card41 & 0x40;
            if ((c.card41 & 0x80) && (!data16 || (i & 1))) b ^= 0x80;
            uint32_t at = c.cardAddress + i;
            ASSERT_EQ(rig.Peek(at), b) << "byte " << i;
        }
        EXPECT_NE(rig.Peek(c.cardAddress + c.bytes), uint8_t(c.bytes * 7 + 3)) << "no more than the count";
    }
}

// A block runs on through the end of the controller's page (its address wraps within the page)
// and, on a word channel, through the end of a card bank (the card's word address wraps within
// the bank's 128 K words). Each byte must land where the single-transfer rules put it.
TEST(Gf1Dma, BlocksWrapWithinTheControllersPageAndTheCardsBank) {
    const DmaCase cases[] = {
        {"8-bit channel 1 across its page end", 1, 0x80, 0x02000, 48, 0xFFE0},
        {"16-bit channel 5 across its page end", 5, 0xC4, 0x02000, 48, 0xFFE0},
        {"16-bit channel 5 across a bank end", 5, 0x44, 0x3FFE0, 64, 0},
        {"8-bit channel 3 into the last bytes of memory", 3, 0x00, 0xFFFF0, 16, 0x100},
    };
    const uint8_t codeOf[8] = {0, 1, 0, 2, 0, 3, 4, 5};
    for (const DmaCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool word = c.channel >= 4;
        CardRig rig;
        rig.Run();
        DmaLatch(rig, codeOf[c.channel]);
        for (uint32_t a = 0x80000; a < 0xA0000; ++a) *rig.Pc.Mem.Linear(a) = uint8_t(a * 13 + (a >> 8));
        bool tc = false;
        Upload(rig, c, 100 * pc::kNanosPerMs, tc);
        ASSERT_TRUE(tc);
        for (uint32_t i = 0; i < c.bytes; ++i) {
            // The source: byte i of the block, wrapping at the end of the 64 KB (or 128 KB) page.
            const uint32_t from = word ? 0x80000 + ((0x10000 + c.bufferOffset + i) & 0x1FFFF)
                                       : 0x90000 + ((c.bufferOffset + i) & 0xFFFF);
            uint8_t b = *rig.Pc.Mem.Linear(from);
            if ((c.card41 & 0x80) && (!(c.card41 & 0x40) || (i & 1))) b ^= 0x80;
            // The destination: byte i from the start, a word channel's words wrapping in the bank.
            const uint32_t bank = c.cardAddress & 0xC0000;
            const uint32_t at = word ? bank | ((c.cardAddress - bank + i) & 0x3FFFF) : (c.cardAddress + i) & 0xFFFFF;
            ASSERT_EQ(rig.Peek(at), b) << "byte " << i;
        }
    }
}

TEST(Gf1Dma, MaskingMidwayKeepsWhatMovedAndUnmaskingFinishes) {
    CardRig rig;
    rig.Run();
    DmaLatch(rig, 1);
    for (uint32_t i = 0; i < 1000; ++i) *rig.Pc.Mem.Linear(0x90000 + i) = uint8_t(i | 1);
    pc::Pc& m = rig.Pc;
    pc::Out8(m, 0x0A, 0x05);
    pc::Out8(m, 0x0C, 0);
    pc::Out8(m, 0x0B, 0x49);
    pc::Out8(m, 0x02, 0x00);
    pc::Out8(m, 0x02, 0x00);
    pc::Out8(m, 0x03, uint8_t(999 & 0xFF));
    pc::Out8(m, 0x03, uint8_t(999 >> 8));
    pc::Out8(m, 0x83, 0x09);
    pc::Out8(m, 0x0A, 0x01);
    rig.Reg16(Gf1Reg::kDmaAddress, 0x0100);  // DRAM 1000h
    rig.Reg8(Gf1Reg::kDmaControl, 0x21);
    m.Clock.AdvanceBy(400 * pc::kGf1DmaNsPerTransfer + 10);
    pc::Out8(m, 0x0A, 0x05);  // masked after 400 transfers
    pc::Out8(m, 0x0C, 0);
    uint16_t address = uint16_t(pc::In8(m, 0x02) | (pc::In8(m, 0x02) << 8));
    EXPECT_EQ(address, 400);
    EXPECT_EQ(rig.Peek(0x1000 + 399), uint8_t(399 | 1));
    EXPECT_EQ(rig.Peek(0x1000 + 400), 0);
    m.Clock.AdvanceBy(pc::kNanosPerMs);
    EXPECT_EQ(rig.Peek(0x1000 + 400), 0) << "nothing moves while masked";
    pc::Out8(m, 0x0A, 0x01);
    bool tc = false;
    for (int i = 0; i < 10 && !tc; ++i) tc = pc::In8(m, 0x08) & 0x02;
    EXPECT_TRUE(tc);
    EXPECT_EQ(rig.Peek(0x1000 + 999), uint8_t(999 | 1));
    EXPECT_EQ(rig.Peek(0x1000 + 1000), 0);
}

TEST(Gf1Dma, TerminalCountRaisesTheCardInterruptWhenAsked) {
    CardRig rig;
    rig.Run();
    rig.Out(Gf1Port::kMixControl, 0x0B);
    rig.Out(Gf1Port::kLatch, 1);     // DMA channel 1
    rig.Out(Gf1Port::kMixControl, 0x4B);
    rig.Out(Gf1Port::kLatch, 5);     // IRQ 11
    rig.Out(Gf1Port::kMixControl, 0x09);
    bool tc = false;
    Upload(rig, {"", 1, 0x00, 0, 32}, 100 * pc::kNanosPerMs, tc);
    ASSERT_TRUE(tc);
    EXPECT_EQ(rig.In(Gf1Port::kIrqStatus) & 0x80, 0x80);
    EXPECT_NE(rig.Pc.Pics.Requests() & (1u << 11), 0u);
    rig.Read8(Gf1Reg::kDmaControl);
    EXPECT_EQ(rig.In(Gf1Port::kIrqStatus) & 0x80, 0);
}

TEST(Gf1Dma, TransferThatCannotCompleteLetsABoundedPollGiveUp) {
    struct Case { const char* name; uint16_t programPort; uint8_t latch; bool unmask; };
    const Case cases[] = {
        {"no card at the port", 0x240, 1, true},
        {"no DMA latch", 0x220, 0, true},
        {"channel left masked", 0x220, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig(0x220, c.programPort);
        rig.Run();
        DmaLatch(rig, c.latch);
        bool tc = true;
        pc::VTime begin = rig.Pc.Clock.Now();
        DmaCase upload{"", 1, 0x00, 0, 1000};
        int polls;
        if (c.unmask) {
            polls = Upload(rig, upload, 50 * pc::kNanosPerMs, tc);
        } else {
            pc::Out8(rig.Pc, 0x0A, 0x05);
            rig.Reg8(Gf1Reg::kDmaControl, 0x21);
            polls = 0;
            tc = false;
            while (rig.Pc.Clock.Now() - begin < 50 * pc::kNanosPerMs && !tc) {
                ++polls;
                tc = pc::In8(rig.Pc, 0x08) & 0x02;
            }
        }
        EXPECT_FALSE(tc);
        EXPECT_EQ(polls, int(50 * pc::kNanosPerMs / pc::kDmaPollStepNs));
    }
}

// --- PC timer -----------------------------------------------------------------------------------

TEST(Pit, Count1193GivesAboutAThousandInterruptsAndTheBiosTickFollowsTheChain) {
    CardRig rig;
    pc::Pc& m = rig.Pc;
    int interrupts = 0, chainCount = 55;
    pc::FarPtr bios = m.Processor.GetVector(0x08);
    pc::FarPtr handler = m.Processor.RegisterRoutine([&] {
        ++interrupts;
        if (--chainCount == 0) {
            chainCount = 55;
            m.Processor.CallFar(bios);  // the BIOS ends the interrupt itself
        } else {
            pc::Out8(m, 0x20, 0x20);
        }
    });
    auto ticks = [&] { return pc::Seg(m, 0x40).Read32(0x6C); };
    uint32_t before = ticks();
    m.Processor.SetVector(0x08, handler);
    pc::Out8(m, 0x43, 0x36);
    pc::Out8(m, 0x40, 1193 & 0xFF);
    pc::Out8(m, 0x40, 1193 >> 8);
    m.Clock.AdvanceBy(pc::kNanosPerSecond);
    EXPECT_EQ(interrupts, 1000);  // 1,193,182 / 1193 = 1000.15 Hz
    EXPECT_EQ(ticks() - before, 1000u / 55);

    // Back to the BIOS rate: count 0 is 65536, about 18.2 a second.
    pc::Out8(m, 0x43, 0x36);
    pc::Out8(m, 0x40, 0);
    pc::Out8(m, 0x40, 0);
    m.Processor.SetVector(0x08, bios);
    uint32_t restored = ticks();
    m.Clock.AdvanceBy(10 * pc::kNanosPerSecond);
    EXPECT_EQ(ticks() - restored, 182u);
    EXPECT_EQ(m.Pics.InService(), 0) << "every interrupt was ended";
}

TEST(Pit, BiosRunsTheTickCounterFromPowerOn) {
    pc::Pc m;
    m.Clock.AdvanceBy(60 * pc::kNanosPerSecond);
    EXPECT_EQ(pc::Seg(m, 0x40).Read32(0x6C), 1092u);  // 60 s x 18.2065 Hz
}

}  // namespace
