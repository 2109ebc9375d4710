#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "player/loaders.h"
#include "player/upload.h"
#include "rig.h"

namespace {

using player_test::PlayerRig;

player::Sample WithLength(uint32_t playLength) {
    player::Sample s;
    s.PlayLength = s.StoredLength = playLength;
    return s;
}

TEST(PlaceSample, ModBanksFillInOrderWithAndWithoutDma) {
    struct Case {
        uint8_t dma;
        std::vector<uint32_t> lengths;
        std::vector<uint32_t> addresses;
        std::array<uint32_t, 4> banks;
    };
    const Case cases[] = {
        {0, {1000}, {0}, {1001, 0, 0, 0}},
        {1, {1000}, {0}, {1024, 0, 0, 0}},
        {0, {60000, 60000, 60000, 60000, 60000}, {0, 60001, 120002, 180003, 240004}, {262144, 37861, 0, 0}},
        {1, {100, 100}, {0, 128}, {256, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dma " << int(c.dma) << " samples " << c.lengths.size());
        player::Player p;
        p.Song.FormatKind = player::kFormatMod;
        p.UseDma = c.dma;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            player::Sample s = WithLength(c.lengths[i]);
            player::PlaceSample(p, s);
            EXPECT_EQ(s.CardAddress, c.addresses[i]);
        }
        EXPECT_EQ(p.Song.BankUsed, c.banks);
    }
}

TEST(PlaceSample, ModSampleBeyondCardMemoryGetsNoPlace) {
    player::Player p;
    p.Song.FormatKind = player::kFormatMod;
    p.Song.BankUsed = {262144, 262144, 262144, 200000};
    player::Sample s = WithLength(65000);
    player::PlaceSample(p, s);
    EXPECT_EQ(s.CardAddress, player::kNoCardMemory);
    EXPECT_EQ(p.Song.BankUsed[3], 200000u) << "the counters stay within the four banks";
}

TEST(PlaceSample, XmFitsEachSampleIntoABank) {
    player::Player p;
    p.Song.FormatKind = player::kFormatXm;
    {
        SCOPED_TRACE("16-bit sample too big for any bank");
        player::Sample s = WithLength(300000);
        s.SampleFormat = 1;
        s.LoopStart = 1000;
        player::PlaceSample(p, s);
        EXPECT_EQ(s.SampleFormat, 2);
        EXPECT_EQ(s.PlayLength, 150000u);
        EXPECT_EQ(s.StoredLength, 150000u);
        EXPECT_EQ(s.LoopStart, 500u);
        EXPECT_EQ(s.CardAddress, 0u);
        EXPECT_EQ(p.Song.BankUsed[0], 150002u) << "need 150001, rounded to even";
    }
    {
        SCOPED_TRACE("16-bit sample goes to the first bank with room");
        player::Sample s = WithLength(200000);
        s.SampleFormat = 1;
        player::PlaceSample(p, s);
        EXPECT_EQ(s.SampleFormat, 1);
        EXPECT_EQ(s.CardAddress, 0x40000u);
        EXPECT_EQ(p.Song.BankUsed[1], 200002u);
    }
    {
        SCOPED_TRACE("8-bit sample runs into an empty next bank");
        player::Sample s = WithLength(200000);
        player::PlaceSample(p, s);
        EXPECT_EQ(s.CardAddress, 0x40000u + 200002u);
        EXPECT_EQ(p.Song.BankUsed[1], 262144u);
        EXPECT_EQ(p.Song.BankUsed[2], 200001u - (262144u - 200002u) + 1) << "rounded to even";
    }
}

TEST(PlaceSample, XmLengthNearFourGigabytesGetsNoPlace) {
    // A length field of FFFFFFFFh must not wrap the room it needs down to a few bytes.
    for (uint8_t format : {1, 2}) {
        SCOPED_TRACE(int(format));
        player::Player p;
        p.Song.FormatKind = player::kFormatXm;
        player::Sample s = WithLength(0xFFFFFFFFu);
        s.SampleFormat = format;
        player::PlaceSample(p, s);
        EXPECT_EQ(s.CardAddress, 0x100000u);
        for (uint32_t used : p.Song.BankUsed) EXPECT_EQ(used, 0u);
    }
}

TEST(UploadSample, CpuAndDmaPathsLandTheSameBytes) {
    for (uint8_t dma : {0, 1}) {
        SCOPED_TRACE(int(dma));
        PlayerRig rig;
        rig.P.UseDma = dma;
        gus::ResetCard(rig.P.Card, rig.Machine, 4, 0);  // the loaders reset before they upload
        uint8_t* buffer = player::LoadBufferBytes(rig.Machine);
        for (int i = 0; i < 64; ++i) buffer[i] = uint8_t(i * 3 + 1);
        // 64 bytes from 3FFE0h cross the first bank boundary: two DMA blocks.
        player::UploadSample(rig.P, rig.Machine, 64, 0x3FFE0, false, false);
        const auto& dram = rig.Machine.Card->Dram();
        for (int i = 0; i < 64; ++i) ASSERT_EQ(dram[0x3FFE0 + i], uint8_t(i * 3 + 1)) << i;
        EXPECT_EQ(rig.P.DmaTimeouts, 0u);
        EXPECT_EQ(rig.P.Card.DmaPrimed, dma);
    }
}

TEST(UploadSample, SixteenBitDmaChannelsReadTheLoadBuffer) {
    // A word channel takes the buffer's word address: 90000h is word 48000h, so the address
    // register holds 8000h under page 09h. Memory at 80000h holds something else.
    for (uint8_t channel : {5, 6, 7}) {
        SCOPED_TRACE(int(channel));
        pc::CardSettings card;
        card.Dma = channel;
        PlayerRig rig(card);
        rig.P.UseDma = 1;
        gus::ResetCard(rig.P.Card, rig.Machine, 4, 0);
        std::memset(rig.Machine.Mem.Linear(0x80000), 0xEE, 64);
        uint8_t* buffer = player::LoadBufferBytes(rig.Machine);
        for (int i = 0; i < 64; ++i) buffer[i] = uint8_t(i * 5 + 2);
        player::UploadSample(rig.P, rig.Machine, 64, 0x200, false, false);
        const uint8_t* dram = rig.Machine.Card->Dram();
        for (int i = 0; i < 64; ++i) ASSERT_EQ(dram[0x200 + i], uint8_t(i * 5 + 2)) << i;
        EXPECT_EQ(rig.P.DmaTimeouts, 0u);
    }
}

TEST(UploadSample, UnsignedDataHaveTheirTopBitInverted) {
    for (uint8_t dma : {0, 1}) {
        SCOPED_TRACE(int(dma));
        PlayerRig rig;
        rig.P.UseDma = dma;
        gus::ResetCard(rig.P.Card, rig.Machine, 4, 0);  // the loaders reset before they upload
        uint8_t* buffer = player::LoadBufferBytes(rig.Machine);
        const uint8_t data[4] = {0x00, 0x80, 0xFF, 0x7F};
        std::memcpy(buffer, data, 4);
        player::UploadSample(rig.P, rig.Machine, 4, 0x100, false, true);
        const auto& dram = rig.Machine.Card->Dram();
        EXPECT_EQ(dram[0x100], 0x80);
        EXPECT_EQ(dram[0x101], 0x00);
        EXPECT_EQ(dram[0x102], 0x7F);
        EXPECT_EQ(dram[0x103], 0xFF);
    }
}

// The port accesses of one DMA upload of `count` bytes to `cardAddress`, after the card's reset
// and without the dummy transfers.
std::vector<pc::PortAccess> RecordDmaUpload(const pc::CardSettings& card, uint32_t count, uint32_t cardAddress) {
    PlayerRig rig(card);
    rig.P.UseDma = 1;
    gus::ResetCard(rig.P.Card, rig.Machine, 4, 0);
    rig.P.Card.DmaPrimed = 1;  // leave out the dummy transfers
    pc::PortRecorder recorder;
    rig.Machine.Ports.Recorder = &recorder;
    player::UploadSample(rig.P, rig.Machine, count, cardAddress, false, false);
    rig.Machine.Ports.Recorder = nullptr;
    return recorder.Log;
}

TEST(UploadSample, DmaBlockSplitAtTheBankBoundaryIsTwoTransfers) {
    const std::vector<pc::PortAccess> log = RecordDmaUpload({}, 64, 0x3FFE0);
    // DMA start addresses written to register 42h (select 42h, then the 16-bit data).
    std::vector<uint16_t> starts;
    std::vector<uint16_t> counts;
    for (size_t i = 0; i + 1 < log.size(); ++i) {
        if (!log[i].Read && log[i].Port == 0x323 && log[i].Value == 0x42 && log[i + 1].Port == 0x324)
            starts.push_back(log[i + 1].Value);
        if (!log[i].Read && log[i].Port == 0x03 && !log[i + 1].Read && log[i + 1].Port == 0x03)
            counts.push_back(uint16_t(log[i].Value | (log[i + 1].Value << 8)));
    }
    EXPECT_EQ(starts, (std::vector<uint16_t>{0x3FFE, 0x4000}));
    EXPECT_EQ(counts, (std::vector<uint16_t>{31, 31})) << "count registers hold transfers minus 1";
}

// The port accesses of a DMA upload in the form of its programming steps: the 8237's registers of
// the channel by name, the card's registers by number, and one "wait" for each run of reads of
// the controller's status.
std::vector<std::string> DmaSteps(const std::vector<pc::PortAccess>& log, uint8_t channel) {
    const bool word = channel >= 4;
    const uint16_t address = word ? uint16_t(0xC0 + 4 * (channel & 3)) : uint16_t(2 * channel);
    const uint16_t count = uint16_t(address + (word ? 2 : 1));
    const uint16_t page = std::array<uint16_t, 8>{0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A}[channel];
    const uint16_t mask = word ? 0xD4 : 0x0A, mode = word ? 0xD6 : 0x0B, flipFlop = word ? 0xD8 : 0x0C;
    const uint16_t status = word ? 0xD0 : 0x08;
    char text[32];
    std::vector<std::string> steps;
    uint16_t selected = 0;
    for (const pc::PortAccess& a : log) {
        const char* name = a.Port == mask       ? "mask"
                           : a.Port == flipFlop ? "flip-flop"
                           : a.Port == mode     ? "mode"
                           : a.Port == address  ? "address"
                           : a.Port == count    ? "count"
                           : a.Port == page     ? "page"
                                                : nullptr;
        if (a.Read && a.Port == status) {
            if (steps.empty() || steps.back() != "wait") steps.push_back("wait");
        } else if (!a.Read && name) {
            std::snprintf(text, sizeof text, "%s %02X", name, a.Value);
            steps.push_back(text);
        } else if (!a.Read && a.Port == 0x323) {
            selected = a.Value;
        } else if (a.Port == 0x324 || a.Port == 0x325) {
            std::snprintf(text, sizeof text, a.Read ? "card read %02Xh" : "card %02Xh %04X", selected, a.Value);
            steps.push_back(text);
        } else if (a.Read && a.Port == 0x226) {
            steps.push_back("card status");
        }
    }
    return steps;
}

// One block: the card's pending state cleared, the 8237 channel programmed in its order (mask,
// flip-flop, mode, address, count, page, unmask) for the LoadBuffer at 90000h, the card's DMA
// address and control, the wait for terminal count, the pending state cleared again. A 16-bit
// channel counts words and takes the buffer's word address (8000h under page 09h).
TEST(UploadSample, DmaProgramsTheControllerAndTheCardInOrder) {
    struct Case {
        uint8_t channel;
        std::vector<std::string> steps;
    };
    const std::vector<std::string> clear = {"card read 41h", "card status"};
    const Case cases[] = {
        {1, {"mask 05", "flip-flop 00", "mode 49", "address 00", "address 00", "count 3F", "count 00", "page 09",
             "mask 01", "card 42h 0020", "card 41h 0021", "wait"}},
        {5, {"mask 05", "flip-flop 00", "mode 49", "address 00", "address 80", "count 1F", "count 00", "page 09",
             "mask 01", "card 42h 0010", "card 41h 0025", "wait"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.channel));
        pc::CardSettings card;
        card.Dma = c.channel;
        std::vector<std::string> want = clear;
        want.insert(want.end(), c.steps.begin(), c.steps.end());
        want.insert(want.end(), clear.begin(), clear.end());
        EXPECT_EQ(DmaSteps(RecordDmaUpload(card, 64, 0x200), c.channel), want);
    }
}

// Before the first block after a reset: four dummy transfers of two bytes from address 0, page 0,
// to card address 0, each between two clearings of the card's pending state.
TEST(UploadSample, PrimeDmaRunsFourDummyTransfersFirst) {
    PlayerRig rig;
    rig.P.UseDma = 1;
    gus::ResetCard(rig.P.Card, rig.Machine, 4, 0);
    pc::PortRecorder recorder;
    rig.Machine.Ports.Recorder = &recorder;
    player::PrimeDma(rig.P, rig.Machine);
    const std::vector<std::string> one = {"card read 41h", "card status", "mask 05", "flip-flop 00", "mode 49",
                                          "address 00", "address 00", "count 01", "count 00", "page 00", "mask 01",
                                          "card 42h 0000", "card 41h 0021", "wait", "card read 41h", "card status"};
    std::vector<std::string> want;
    for (int i = 0; i < 4; ++i) want.insert(want.end(), one.begin(), one.end());
    EXPECT_EQ(DmaSteps(recorder.Log, 1), want);
    EXPECT_EQ(rig.P.DmaTimeouts, 0u);
}

TEST(UploadSample, ACardThatNeverAnswersDoesNotHoldTheLoad) {
    pc::CardSettings none;
    none.Present = false;
    PlayerRig rig(none);
    rig.P.UseDma = 1;
    const pc::VTime before = rig.Machine.Clock.Now();
    for (int i = 0; i < 10; ++i) player::UploadSample(rig.P, rig.Machine, 1000, 1024 * i, false, false);
    EXPECT_EQ(rig.P.DmaTimeouts, 1u) << "one unanswered wait, then the DRAM port";
    EXPECT_LE(rig.Machine.Clock.Now() - before, 2 * pc::kNanosPerSecond);
}

TEST(FixSampleEnds, CopiesTheByteTheCardReadsBehindTheEnd) {
    struct Case {
        const char* name;
        uint8_t loopType;
        uint8_t format;
        uint32_t loopStart, playLength;
        uint32_t from;  // offset copied to playLength (and the next byte for 16-bit)
    };
    const Case cases[] = {
        {"8-bit forward loop", 1, 0, 100, 500, 100},
        {"8-bit bidirectional loop", 2, 0, 100, 500, 100},
        {"8-bit no loop", 0, 0, 0, 500, 499},
        {"16-bit forward loop", 1, 1, 100, 500, 100},
        {"16-bit bidirectional loop", 2, 1, 100, 500, 498},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerRig rig;
        player::Player& p = rig.P;
        for (uint32_t i = 0; i < 600; ++i) gus::PokeDram(p.Card, rig.Machine, 0x2000 + i, uint8_t(i * 7));
        ASSERT_TRUE(player::ClaimInstrumentBlock(p, rig.Machine));
        player::Instrument ins;
        ins.SampleCount = 1;
        player::Sample s;
        s.CardAddress = 0x2000;
        s.LoopType = c.loopType;
        s.SampleFormat = c.format;
        s.LoopStart = c.loopStart;
        s.PlayLength = c.playLength;
        ASSERT_TRUE(player::StoreInstrument(p, rig.Machine, 0, ins, nullptr, &s));
        p.Song.InstrumentCount = 1;
        player::FixSampleEnds(p, rig.Machine);
        const auto& dram = rig.Machine.Card->Dram();
        EXPECT_EQ(dram[0x2000 + c.playLength], uint8_t(c.from * 7));
        if (c.format == 1) {
            EXPECT_EQ(dram[0x2000 + c.playLength + 1], uint8_t((c.from + 1) * 7));
        }
    }
}

}  // namespace
