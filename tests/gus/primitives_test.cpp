// The card primitives: the exact port accesses each one issues, in order.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "card_rig.h"

using namespace gustest;
using gus::VoicePair;

namespace {

TEST(CardPrimitives, SetVoiceAddressSplitsTheAddress) {
    struct Case { VoicePair pair; uint8_t high; uint32_t address; uint16_t highValue, lowValue; };
    const Case cases[] = {
        {VoicePair::LoopStart, 0x02, 0x00000, 0x0000, 0x0000},
        {VoicePair::LoopStart, 0x02, 0x12345, 0x0246, 0x8A00},  // bits 7..19 high; bits 0..6 x 512 low
        {VoicePair::End, 0x04, 0xFFFFF, 0x1FFF, 0xFE00},
        {VoicePair::Position, 0x0A, 0x4007F, 0x0800, 0xFE00},
        {VoicePair::Position, 0x0A, 0x1ABCDE, 0x1579, 0xBC00},  // beyond 1 MB: bit 20 is dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        CardRig rig(0x240);
        SetVoiceAddress(rig.Card, rig.Pc, c.pair, c.address);
        EXPECT_EQ(rig.Ports.Writes(), (PortWrites{{0x343, c.high}, {0x344, c.highValue, 16},
                                                  {0x343, uint8_t(c.high + 1)}, {0x344, c.lowValue, 16}}));
    }
}

TEST(CardPrimitives, WordAddressHalvesTheOffsetInsideTheBank) {
    struct Case { uint32_t a, word; };
    const Case cases[] = {{0x41000, 0x40800}, {0x3FFFE, 0x1FFFF}, {0xC0000, 0xC0000}, {0xFFFFF, 0xDFFFF}, {0x00002, 0x00001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(gus::WordAddress(c.a), c.word);
    }
}

TEST(CardPrimitives, StartVoiceWritesTheRunningValueThenSettles) {
    struct Case { uint8_t loopType; bool is16; uint8_t value; };
    const Case cases[] = {
        {0, false, 0x00}, {1, false, 0x08}, {2, false, 0x18}, {3, false, 0x18},
        {0, true, 0x04}, {1, true, 0x0C}, {2, true, 0x1C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.loopType) * 2 + c.is16);
        CardRig rig;
        StartVoice(rig.Card, rig.Pc, c.loopType, c.is16);
        PortWrites expected = {{0x323, 0x00}, {0x325, c.value}};
        for (int i = 0; i < 6; ++i) expected.push_back(In(0x220));
        EXPECT_EQ(rig.Ports.Accesses(), expected);
    }
}

TEST(CardPrimitives, EachPrimitiveIssuesItsWritesInOrder) {
    struct Case {
        const char* name;
        std::function<void(CardRig&)> run;
        PortWrites expected;
    };
    const Case cases[] = {
        {"SelectVoice", [](CardRig& r) { SelectVoice(r.Card, r.Pc, 17); }, {{0x322, 17}}},
        {"SettleDelay", [](CardRig& r) { SettleDelay(r.Card, r.Pc); },
         {In(0x220), In(0x220), In(0x220), In(0x220), In(0x220), In(0x220)}},
        {"StopVoice", [](CardRig& r) { StopVoice(r.Card, r.Pc); },
         {{0x323, 0x00}, {0x325, 0x03}, {0x323, 0x0D}, {0x325, 0x03}}},
        {"SetVoiceControl", [](CardRig& r) { SetVoiceControl(r.Card, r.Pc, 0x03); }, {{0x323, 0x00}, {0x325, 0x03}}},
        {"SetVoiceFrequency", [](CardRig& r) { SetVoiceFrequency(r.Card, r.Pc, 0x1235); },
         {{0x323, 0x01}, {0x324, 0x1235, 16}}},
        {"SetVoiceVolume", [](CardRig& r) { SetVoiceVolume(r.Card, r.Pc, 0xE7E0); },
         {{0x323, 0x0D}, {0x325, 0x03}, {0x323, 0x09}, {0x324, 0xE7E0, 16}}},
        {"RampVoiceVolume down", [](CardRig& r) { RampVoiceVolume(r.Card, r.Pc, 0x4000, 0xE7E0, gus::Gf1Ramp::kDown); },
         {{0x323, 0x0D}, {0x325, 0x03}, {0x323, 0x07}, {0x324, 0x4000, 16}, {0x323, 0x08}, {0x324, 0xE7E0, 16},
          {0x323, 0x0D}, {0x325, 0x40}}},
        {"RampVoiceVolume up", [](CardRig& r) { RampVoiceVolume(r.Card, r.Pc, 0x9C00, 0xF7F0, gus::Gf1Ramp::kUp); },
         {{0x323, 0x0D}, {0x325, 0x03}, {0x323, 0x07}, {0x324, 0x9C00, 16}, {0x323, 0x08}, {0x324, 0xF7F0, 16},
          {0x323, 0x0D}, {0x325, 0x00}}},
        {"SetVoicePan", [](CardRig& r) { SetVoicePan(r.Card, r.Pc, 13); }, {{0x323, 0x0C}, {0x325, 13}}},
        {"PokeDram", [](CardRig& r) { PokeDram(r.Card, r.Pc, 0xABCDE, 0x5A); },
         {{0x323, 0x43}, {0x324, 0xBCDE, 16}, {0x323, 0x44}, {0x325, 0x0A}, {0x327, 0x5A}}},
        {"PeekDram", [](CardRig& r) { PeekDram(r.Card, r.Pc, 0x40001); },
         {{0x323, 0x43}, {0x324, 0x0001, 16}, {0x323, 0x44}, {0x325, 0x04}, In(0x327)}},
        {"StartCardTimer", [](CardRig& r) { StartCardTimer(r.Card, r.Pc); },
         {{0x323, 0x46}, {0x325, 0xF6}, {0x323, 0x45}, {0x325, 0x04}, {0x228, 0x04}, {0x229, 0x01}}},
        {"AckCardTimer", [](CardRig& r) { AckCardTimer(r.Card, r.Pc); },
         {{0x323, 0x45}, {0x325, 0x00}, {0x323, 0x45}, {0x325, 0x04}}},
        {"StopCardTimer", [](CardRig& r) { StopCardTimer(r.Card, r.Pc); }, {{0x323, 0x45}, {0x325, 0x00}}},
        {"AckVoiceIrqs", [](CardRig& r) { AckVoiceIrqs(r.Card, r.Pc); }, {{0x323, 0x8F}, In(0x325)}},
        {"WriteMixControl with the input bits",
         [](CardRig& r) {
             r.Card.Config.MicInOn = 4;
             WriteMixControl(r.Card, r.Pc, 0x48);
         },
         {{0x220, 0x4D}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig;
        c.run(rig);
        EXPECT_EQ(rig.Ports.Accesses(), c.expected);
    }
}

TEST(CardPrimitives, PokeAndPeekReachTheCardsMemory) {
    CardRig rig(0x260);
    PokeDram(rig.Card, rig.Pc, 0xFFFFF, 0xA5);
    PokeDram(rig.Card, rig.Pc, 0x40000, 0x3C);
    EXPECT_EQ(PeekDram(rig.Card, rig.Pc, 0xFFFFF), 0xA5);
    EXPECT_EQ(PeekDram(rig.Card, rig.Pc, 0x40000), 0x3C);
    EXPECT_EQ(rig.Pc.Card->Dram()[0x40000], 0x3C);
}

// The reset sequence, step by step as the card's initialisation lays it down.
PortWrites ExpectedReset(uint8_t activeValue, int activeVoices, uint8_t dmaCode, uint8_t irqCode, uint16_t volume) {
    PortWrites w;
    auto reg8 = [&](uint8_t r, uint8_t v) {
        w.push_back({0x323, r});
        w.push_back({0x325, v});
    };
    auto read = [&](uint8_t r) {
        w.push_back({0x323, r});
        w.push_back(In(0x325));
    };
    reg8(0x4C, 0x00);
    for (int i = 0; i < 60; ++i) w.push_back(In(0x220));
    reg8(0x4C, 0x01);
    for (int i = 0; i < 60; ++i) w.push_back(In(0x220));
    reg8(0x41, 0x00);
    reg8(0x45, 0x00);
    reg8(0x49, 0x00);
    reg8(0x0E, activeValue);
    w.push_back(In(0x226));
    read(0x41);
    read(0x49);
    read(0x8F);
    for (int v = 31; v >= 0; --v) {
        w.push_back({0x322, uint16_t(v)});
        reg8(0x00, 0x03);
        reg8(0x0D, 0x03);
    }
    for (PortWrite x : PortWrites{{0x22F, 0x05}, {0x220, 0x03}, {0x22B, 0x00}, {0x22F, 0x00}, {0x220, 0x03},
                                  {0x22B, dmaCode}, {0x220, 0x43}, {0x22B, irqCode}, {0x322, 0x00},
                                  {0x220, 0x09}, {0x322, 0x00}})
        w.push_back(x);
    read(0x41);
    read(0x49);
    read(0x8F);
    reg8(0x4C, 0x07);
    for (int v = 0; v < activeVoices; ++v) {
        w.push_back({0x322, uint16_t(v)});
        reg8(0x06, 0x1F);
        w.push_back({0x323, 0x09});
        w.push_back({0x324, volume, 16});
    }
    return w;
}

TEST(CardPrimitives, ResetCardFollowsItsSequence) {
    struct Case {
        uint16_t usedChannels;
        uint16_t irq, dma;
        uint8_t activeValue;
        uint16_t activeVoices;
        uint32_t frequencyConstant;
        uint8_t irqCode, dmaCode;
    };
    const Case cases[] = {
        {8, 11, 1, 0xCD, 14, 332528, 5, 1},
        {20, 5, 5, 0xD3, 20, 474580, 2, 3},
        {32, 0, 0, 0xDF, 32, 759819, 0, 0},
        {0, 4, 2, 0xCD, 14, 332528, 0, 0},  // a line and a channel without a code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usedChannels);
        CardRig rig;
        rig.Card.Config.Irq = c.irq;
        rig.Card.Config.DmaChannel = c.dma;
        rig.Card.DmaPrimed = 1;
        ResetCard(rig.Card, rig.Pc, c.usedChannels, 0x4000);
        EXPECT_EQ(rig.Card.ActiveVoices, c.activeVoices);
        EXPECT_EQ(rig.Card.FrequencyConstant, c.frequencyConstant);
        EXPECT_EQ(rig.Card.DmaPrimed, 0);
        PortWrites expected = ExpectedReset(c.activeValue, c.activeVoices, c.dmaCode, c.irqCode, 0x4000 + 20000);
        PortWrites got = rig.Ports.Accesses();
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "access " << i;
        // and the card took it: voice count, lines, volumes
        EXPECT_EQ(rig.Pc.Card->ActiveVoices(), c.activeVoices);
        EXPECT_EQ(rig.Pc.Card->VoiceState(c.activeVoices - 1).Volume, (0x4000 + 20000) >> 4);
        EXPECT_EQ(rig.Pc.Card->VoiceState(c.activeVoices - 1).RampRate, 0x1F);
    }
}

// The latch codes as the card's documentation states them: IRQ 2 gives 1, 3 gives 3, 5 gives 2,
// 7 gives 4, 11 gives 5, 12 gives 6, 15 gives 7; DMA 1 gives 1, 3 gives 2, 5 gives 3, 6 gives 4,
// 7 gives 5; every other line or channel (and any number beyond them) gives 0.
TEST(CardPrimitives, LatchCodesByLineAndChannel) {
    const std::pair<uint16_t, uint8_t> irqs[] = {{2, 1}, {3, 3}, {5, 2}, {7, 4}, {11, 5}, {12, 6}, {15, 7},
                                                 {0, 0}, {1, 0}, {4, 0}, {9, 0}, {10, 0}, {16, 0}, {0xFFFF, 0}};
    for (const auto& [irq, code] : irqs) EXPECT_EQ(pc::Gf1IrqLatchCode(irq), code) << "IRQ " << irq;
    const std::pair<uint16_t, uint8_t> dmas[] = {{1, 1}, {3, 2}, {5, 3}, {6, 4}, {7, 5},
                                                 {0, 0}, {2, 0}, {4, 0}, {8, 0}};
    for (const auto& [dma, code] : dmas) EXPECT_EQ(pc::Gf1DmaLatchCode(dma), code) << "DMA " << dma;
}

TEST(CardPrimitives, VolumeCurveRisesFromSilenceToFullScale) {
    EXPECT_EQ(gus::VolumeCurve[0], 0x4000);
    EXPECT_EQ(gus::VolumeCurve[15], 0xB600);
    EXPECT_EQ(gus::VolumeCurve[16], 0xB700);
    EXPECT_EQ(gus::VolumeCurve[128], 0xE7E0);
    EXPECT_EQ(gus::VolumeCurve[171], 0xEFF0);
    EXPECT_EQ(gus::VolumeCurve[255], 0xF7E0);
    EXPECT_EQ(gus::VolumeCurve[256], 0xF7F0);
    for (size_t i = 1; i < gus::VolumeCurve.size(); ++i) EXPECT_GT(gus::VolumeCurve[i], gus::VolumeCurve[i - 1]) << i;
}

}  // namespace
