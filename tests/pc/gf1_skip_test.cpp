// The card's fast-forward leaves the voices where mixing every frame leaves them: after a
// skipped stretch the voice registers are the same and the frames that follow are the same,
// sample for sample, over voices of every kind (directions, loops, bounces, rollover, 16-bit,
// ramps of every rate that reach their bounds, loop, bounce and stop, voice IRQs).
#include <gtest/gtest.h>

#include <random>

#include "pc/gf1_rig.h"

namespace {

using gf1test::CardRig;
// Position units per sample: a position is an address times 512 plus a 9-bit fraction, so address
// 0x3E000 starts at 0x7C00000.
constexpr uint32_t kSample = 512;

// Each value is drawn once and then written to both rigs, so they start out identical. The draws
// also feed the later voices and rounds: one draw more or less changes every case after it.
void SetUpRandomVoices(std::mt19937& random, CardRig& a, CardRig& b, bool irqs) {
    auto draw = [&](uint32_t n) { return uint32_t(random() % n); };
    auto both = [&](auto&& f) {
        f(a);
        f(b);
    };
    both([](CardRig& r) { r.Run(); });
    std::vector<uint8_t> data(0x3000);
    for (auto& x : data) x = uint8_t(random());
    both([&](CardRig& r) {
        for (uint32_t at = 0; at < 0x3000; ++at) r.Poke(0x3E000 + at, data[at]);
    });
    // 14 to 32 voices; the register takes the count less one, so 20 voices are written as 0xD3.
    // All 32 voices are set up regardless, which puts the inactive ones under comparison too.
    const uint8_t voices = uint8_t(14 + draw(19));
    both([&](CardRig& r) { r.Reg8(0x0E, uint8_t(0xC0 | (voices - 1))); });
    for (uint8_t v = 0; v < 32; ++v) {
        const bool is16 = draw(2);
        // 16-bit voices use word addresses: word 0x1F800 is byte 0x3F000, inside the random data.
        // The highest ends lie beyond word 0x1FFFF, so some of these voices cross the bank edge.
        const uint32_t lo = is16 ? 0x1F800 + draw(0x700) : 0x3E000 + draw(0x2000);
        const uint32_t hi = lo + 16 + draw(0x700);
        const uint32_t start = lo * kSample + draw(512), end = hi * kSample + draw(512);
        // The + 1 lets a voice start exactly on its end bound.
        const uint32_t pos = start + draw(end - start + 1);
        const uint8_t irq = irqs && draw(3) == 0 ? 0x20 : 0;
        const uint8_t control = uint8_t((draw(5) == 0 ? 0x03 : 0) | (is16 ? 0x04 : 0) | (draw(2) << 3) |
                                        (draw(2) << 4) | (draw(2) << 6) | irq);
        // Three in four voices move less than 4 samples a frame. The rest may reach 0xFFFF, almost
        // 64 samples a frame, which can jump a whole 16-sample loop at once.
        const uint16_t fc = uint16_t(draw(4) == 0 ? draw(0x10000) : draw(0x1000));
        const bool ramping = draw(2) == 0;
        const uint8_t ramp = uint8_t(ramping ? (draw(2) << 6) | (draw(2) << 3) | (draw(2) << 4) | (draw(4) == 0 ? 0x04 : 0)
                                             : 0x03 | (draw(4) == 0 ? 0x04 : 0));
        const uint16_t volume = uint16_t(draw(0x10000));
        const uint8_t rampStart = uint8_t(draw(0x100));
        // Never below rampStart and at most 0xFF: a start of 0xF0 gives 0xF0 to 0xFF.
        const uint8_t rampEnd = uint8_t(rampStart + draw(0x100 - rampStart));
        const uint8_t pan = uint8_t(draw(16)), rate = uint8_t(draw(256));
        both([&](CardRig& r) {
            r.Voice(v);
            r.Address(0x02, start);
            r.Address(0x04, end);
            r.Address(0x0A, pos);
            r.Reg16(0x01, fc);
            r.Reg16(0x09, volume);
            r.Reg8(0x06, rate);
            r.Reg8(0x07, rampStart);
            r.Reg8(0x08, rampEnd);
            r.Reg8(0x0C, pan);
            r.Reg8(0x0D, ramp);
            // Written last, so the voice starts only once its bounds, position and ramp are in
            // place.
            r.Reg8(0x00, control);
        });
    }
}

TEST(Gf1Skip, AFastForwardLeavesTheVoicesAsMixingDoes) {
    std::mt19937 random(24680);
    for (int round = 0; round < 12; ++round) {
        const bool irqs = round % 3 == 2;
        SCOPED_TRACE(testing::Message() << "round " << round << (irqs ? ", voice IRQs" : ""));
        CardRig mixed, skipped;
        SetUpRandomVoices(random, mixed, skipped, irqs);
        // A whole stretch mixed against the same stretch skipped, in uneven pieces.
        const pc::VTime stretch = pc::VTime(200 + random() % 800) * pc::kNanosPerMs;
        const pc::VTime until = mixed.Pc.Clock.Now() + stretch;
        mixed.Pc.Clock.AdvanceTo(until);
        pc::FlushAudio(mixed.Pc);
        const size_t before = mixed.Sink.Frames();
        skipped.Pc.Card->SetSkipping(true);
        const size_t beforeSkip = skipped.Sink.Frames();
        // Steps of 0 to just under 50 ms, cut off at `until` so that both clocks end at the same
        // instant.
        while (skipped.Pc.Clock.Now() < until)
            skipped.Pc.Clock.AdvanceTo(std::min(until, skipped.Pc.Clock.Now() + pc::VTime(random() % 50'000'000)));
        skipped.Pc.Card->SetSkipping(false);
        EXPECT_EQ(skipped.Sink.Frames(), beforeSkip) << "nothing reaches the sink while skipping";
        for (uint8_t v = 0; v < 32; ++v) {
            const auto& a = mixed.Pc.Card->VoiceState(v);
            const auto& b = skipped.Pc.Card->VoiceState(v);
            EXPECT_EQ(a.Position, b.Position) << int(v);
            EXPECT_EQ(a.Volume, b.Volume) << int(v);
            EXPECT_EQ(a.Control, b.Control) << int(v);
            EXPECT_EQ(a.RampControl, b.RampControl) << int(v);
        }
        EXPECT_EQ(mixed.Read8(0x8F), skipped.Read8(0x8F)) << "the same voice IRQ shows";
        // And the sound from there on is the same.
        const pc::VTime later = until + 100 * pc::kNanosPerMs;
        mixed.Pc.Clock.AdvanceTo(later);
        skipped.Pc.Clock.AdvanceTo(later);
        pc::FlushAudio(mixed.Pc);
        pc::FlushAudio(skipped.Pc);
        // Each sink has its own starting point, since the skipped one lacks the stretch. The
        // factor 2 turns frames into interleaved left and right values.
        const std::vector<int16_t> tail(mixed.Sink.Samples.begin() + long(2 * before), mixed.Sink.Samples.end());
        const std::vector<int16_t> after(skipped.Sink.Samples.begin() + long(2 * beforeSkip), skipped.Sink.Samples.end());
        // Must hold before the loop, which indexes both by the length of `tail`.
        ASSERT_EQ(tail.size(), after.size());
        for (size_t i = 0; i < tail.size(); ++i) ASSERT_EQ(tail[i], after[i]) << "sample " << i;
    }
}

}  // namespace
