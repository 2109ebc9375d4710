// XM sample data on the card: delta decoding of 8- and 16-bit data across the 64 KB pieces,
// uploads that stop at the played part, bank placement with its rounding, the fall-back of a
// 16-bit sample to 8-bit data, and samples that find no room.
#include <gtest/gtest.h>

#include "loader_rig.h"
#include "modwriter/xm_writer.h"

namespace {

using loadertest::LoaderRig;
using modwriter::XmSample;
using modwriter::XmSong;

constexpr uint32_t kBank = 0x40000;

XmSong WithSamples(std::vector<XmSample> samples) {
    XmSong song;
    song.Orders = {0};
    song.Patterns.emplace_back(4);
    song.Instruments.resize(1);
    song.Instruments[0].Samples = std::move(samples);
    return song;
}

XmSample Ramp8(uint32_t count, int seed) {
    XmSample s;
    s.Pcm.resize(count);
    for (uint32_t i = 0; i < count; ++i) s.Pcm[i] = int32_t(int8_t(uint8_t(i * 7 + seed + (i >> 9))));
    return s;
}

XmSample Ramp16(uint32_t count, int seed) {
    XmSample s;
    s.Is16Bit = true;
    s.Pcm.resize(count);
    for (uint32_t i = 0; i < count; ++i) s.Pcm[i] = int32_t(int16_t(uint16_t(i * 263 + seed * 1000 + (i >> 11))));
    return s;
}

std::vector<uint8_t> Bytes8(const XmSample& s, uint32_t from, uint32_t count) {
    std::vector<uint8_t> out;
    for (uint32_t i = from; i < from + count; ++i) out.push_back(uint8_t(s.Pcm[i]));
    return out;
}

std::vector<uint8_t> Bytes16(const XmSample& s, uint32_t from, uint32_t count) {
    std::vector<uint8_t> out;
    for (uint32_t i = from; i < from + count; ++i) {
        out.push_back(uint8_t(s.Pcm[i]));
        out.push_back(uint8_t(uint16_t(s.Pcm[i]) >> 8));
    }
    return out;
}

TEST(XmSamples, DeltaBytesDecodeToTheirSums) {
    XmSample s;
    s.RawData = std::vector<uint8_t>{1, 1, 1, 0xFD};
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(WithSamples({s}))), 0);
    EXPECT_EQ(rig.CardBytes(rig.Sample(0).CardAddress, 4), (std::vector<uint8_t>{1, 2, 3, 0}));
}

// Samples longer than one 64 KB piece: the running value goes on from piece to piece, and each
// piece lands behind the one before.
TEST(XmSamples, DataAcrossPieces) {
    const XmSample a = Ramp8(150000, 3);   // pieces of 65536, 65536 and 18928 bytes
    const XmSample b = Ramp16(70000, 5);   // 140000 bytes: 65536, 65536, 8928
    const XmSample c = Ramp8(65536, 11);   // exactly one piece
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(WithSamples({a, b, c}))), 0);
    const player::Sample sa = rig.Sample(0, 0), sb = rig.Sample(0, 1), sc = rig.Sample(0, 2);
    EXPECT_EQ(sa.CardAddress, 0u);
    EXPECT_EQ(rig.CardBytes(sa.CardAddress, 150000), Bytes8(a, 0, 150000));
    EXPECT_EQ(sb.SampleFormat, 1);
    EXPECT_EQ(sb.CardAddress, kBank) << "bank 0 has 112,142 bytes left, the 16-bit sample needs 140,002";
    EXPECT_EQ(rig.CardBytes(sb.CardAddress, 140000), Bytes16(b, 0, 70000));
    EXPECT_EQ(sc.CardAddress, 150002u) << "the 8-bit sample fills the gap in bank 0";
    EXPECT_EQ(rig.CardBytes(sc.CardAddress, 65536), Bytes8(c, 0, 65536));
}

// The same through DMA into the machine's card: the counters round to 32 bytes, and 8- and
// 16-bit pieces arrive whole.
TEST(XmSamples, DataAcrossPiecesByDma) {
    const XmSample a = Ramp8(150000, 3);
    const XmSample b = Ramp16(70000, 5);
    const XmSample c = Ramp8(37, 11);
    LoaderRig rig(loadertest::Upload::Dma);
    ASSERT_EQ(rig.Load(modwriter::WriteXm(WithSamples({a, b, c}))), 0);
    EXPECT_EQ(rig.Player.DmaTimeouts, 0u);
    const player::Sample sa = rig.Sample(0, 0), sb = rig.Sample(0, 1), sc = rig.Sample(0, 2);
    EXPECT_EQ(sa.CardAddress, 0u);
    EXPECT_EQ(sb.CardAddress, kBank);
    EXPECT_EQ(sc.CardAddress, 150016u);
    EXPECT_EQ(rig.CardBytes(sa.CardAddress, 150000), Bytes8(a, 0, 150000));
    EXPECT_EQ(rig.CardBytes(sb.CardAddress, 140000), Bytes16(b, 0, 70000));
    EXPECT_EQ(rig.CardBytes(sc.CardAddress, 37), Bytes8(c, 0, 37));
    EXPECT_EQ(rig.Song().BankUsed, (std::array<uint32_t, 4>{150016 + 64, 140032, 0, 0}));
}

// Only the played part goes to the card; the whole stored length is still read, so the next
// sample's data come from the right place.
TEST(XmSamples, UploadStopsAtThePlayedPart) {
    XmSample looped = Ramp8(140000, 1);
    looped.LoopType = 1;
    looped.LoopStart = 1000;
    looped.LoopLength = 99000;  // plays 100,000 bytes of 140,000
    XmSample looped16 = Ramp16(40000, 2);
    looped16.LoopType = 2;
    looped16.LoopStart = 0;
    looped16.LoopLength = 70002;  // plays 35,001 values of 40,000
    const XmSample after = Ramp8(500, 3);
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(WithSamples({looped, looped16, after}))), 0);
    const player::Sample s0 = rig.Sample(0, 0), s1 = rig.Sample(0, 1), s2 = rig.Sample(0, 2);
    EXPECT_EQ(s0.PlayLength, 100000u);
    EXPECT_EQ(rig.CardBytes(s0.CardAddress, 100000), Bytes8(looped, 0, 100000));
    // The byte behind the end repeats the loop start; nothing of the rest reached the card.
    EXPECT_EQ(rig.CardBytes(s0.CardAddress + 100000, 1), Bytes8(looped, 1000, 1));
    EXPECT_EQ(rig.CardBytes(s0.CardAddress + 100001, 1), std::vector<uint8_t>{0xEE});
    EXPECT_EQ(s1.PlayLength, 70002u);
    EXPECT_EQ(rig.CardBytes(s1.CardAddress, 70002), Bytes16(looped16, 0, 35001));
    EXPECT_EQ(rig.CardBytes(s2.CardAddress, 500), Bytes8(after, 0, 500));
}

// Placement by the XM rules, without DMA: each sample into the first bank with room, an 8-bit
// sample running into an empty next bank, the counters rounded to even after every sample.
TEST(XmSamples, BankPlacement) {
    struct Want {
        uint32_t address;
        uint8_t format;
    };
    const std::vector<XmSample> samples = {
        Ramp16(100000, 1),  // 200,002 bytes in bank 0
        Ramp8(3, 2),        // 4 bytes: bank 0 at 200,002, counter 200,006
        Ramp8(100000, 3),   // 62,138 left in bank 0, bank 1 empty: runs into bank 1
        Ramp16(120000, 4),  // 240,002: bank 1 has 224,280 left, bank 2 takes it
        Ramp8(200, 5),      // bank 1 after its 37,864
    };
    const Want want[] = {{0, 1}, {200002, 0}, {200006, 0}, {2 * kBank, 1}, {kBank + 37864, 0}};
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(WithSamples(samples))), 0);
    for (unsigned i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const player::Sample s = rig.Sample(0, i);
        EXPECT_EQ(s.CardAddress, want[i].address);
        EXPECT_EQ(s.SampleFormat, want[i].format);
        const uint32_t n = uint32_t(samples[i].Pcm.size());
        EXPECT_EQ(rig.CardBytes(s.CardAddress, s.PlayLength),
                  samples[i].Is16Bit ? Bytes16(samples[i], 0, n) : Bytes8(samples[i], 0, n));
    }
    EXPECT_EQ(rig.Song().BankUsed, (std::array<uint32_t, 4>{kBank, 37864 + 202, 240002, 0}));
}

// A 16-bit sample that fits no bank is kept as 8-bit data: its lengths halve and the card gets
// the high byte of every value.
TEST(XmSamples, SixteenBitFallsBackToEightBit) {
    XmSample big = Ramp16(150000, 7);  // 300,000 bytes
    big.LoopType = 1;
    big.LoopStart = 20000;
    big.LoopLength = 270000;  // plays 290,000 bytes: more than a bank
    const XmSample after = Ramp8(1000, 8);
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(WithSamples({big, after}))), 0);
    const player::Sample s = rig.Sample(0, 0);
    EXPECT_EQ(s.SampleFormat, 2);
    EXPECT_EQ(s.StoredLength, 150000u);
    EXPECT_EQ(s.PlayLength, 145000u);
    EXPECT_EQ(s.LoopStart, 10000u);
    EXPECT_EQ(s.CardAddress, 0u);
    std::vector<uint8_t> high;
    for (uint32_t i = 0; i < 145000; ++i) high.push_back(uint8_t(uint16_t(big.Pcm[i]) >> 8));
    EXPECT_EQ(rig.CardBytes(0, 145000), high);
    EXPECT_EQ(rig.CardBytes(145000, 1), std::vector<uint8_t>{high[10000]}) << "the loop start repeated";
    EXPECT_EQ(rig.CardBytes(145001, 1), std::vector<uint8_t>{0xEE}) << "no more than the played part";
    const player::Sample t = rig.Sample(0, 1);
    EXPECT_EQ(t.CardAddress, 145002u);
    EXPECT_EQ(rig.CardBytes(t.CardAddress, 1000), Bytes8(after, 0, 1000));
}

// With every bank full a sample gets no card memory: it is read and passed over, nothing of it
// reaches the card, and a later small sample still fits a gap. (16-bit samples fill the banks:
// an 8-bit one would run on into the next empty bank.)
TEST(XmSamples, NoRoomLeft) {
    std::vector<XmSample> samples;
    for (int b = 0; b < 4; ++b) samples.push_back(Ramp16(130999, b));  // 262,000 used in each bank
    samples.push_back(Ramp8(200, 9));   // needs 201: no bank has it
    samples.push_back(Ramp8(100, 10));  // needs 101: fits the 144 left in bank 0
    XmSong song = WithSamples(samples);
    song.Instruments.resize(2);
    song.Instruments[1].Name = "after";
    const XmSample last = Ramp8(3, 0);
    song.Instruments[1].Samples = {last};
    LoaderRig rig;
    ASSERT_EQ(rig.Load(modwriter::WriteXm(song)), 0);
    for (unsigned b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(rig.Sample(0, b).CardAddress, b * kBank);
        EXPECT_EQ(rig.CardBytes(b * kBank, 2 * 130999), Bytes16(samples[b], 0, 130999));
    }
    EXPECT_EQ(rig.Sample(0, 4).CardAddress, player::kNoCardMemory);
    EXPECT_EQ(rig.Sample(0, 5).CardAddress, 262000u);
    EXPECT_EQ(rig.CardBytes(262000, 100), Bytes8(samples[5], 0, 100));
    EXPECT_EQ(rig.Sample(1, 0).CardAddress, 262102u);
    EXPECT_EQ(rig.CardBytes(262102, 3), Bytes8(last, 0, 3));
}

}  // namespace
