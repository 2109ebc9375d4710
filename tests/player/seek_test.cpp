// A seek is the machine fast-forwarded with the card's sound skipped: from the point it reaches,
// the card's frames are those of a whole run, sample for sample.
#include <gtest/gtest.h>

#include <filesystem>

#include "modules_dir.h"
#include "player/rig.h"

namespace {

struct Capture : pc::AudioSink {
    std::vector<int16_t> Samples;
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t, uint32_t, pc::VTime) override {
        Samples.insert(Samples.end(), stereo, stereo + 2 * frames);
    }
};

struct Song {
    pc::Pc Machine;
    player::Player P;
    Capture Sound;
    explicit Song(const std::filesystem::path& file) {
        Machine.DosServices.SetCurrentDirectory(file.parent_path());
        player::SetCardPort(P, 0x220);
        player::SetCardIrq(P, 11);
        player::SetCardDma(P, 1);
        EXPECT_EQ(player::LoadModule(P, Machine, file.filename().string(), 0, 1), 0);
        pc::FlushAudio(Machine);
        Machine.Audio = &Sound;
        player::StartPlayback(P, Machine, 255, 36, 1);
    }
};

// The frames from `from` to `to` (virtual seconds after the start), whole and after a seek.
void ExpectSeekMatchesWholeRun(const std::filesystem::path& file, double from, double to) {
    Song whole(file), seek(file);
    const pc::VTime start = whole.Machine.Clock.Now();
    ASSERT_EQ(start, seek.Machine.Clock.Now());
    const pc::VTime at = start + pc::VTime(from * double(pc::kNanosPerSecond));
    const pc::VTime end = start + pc::VTime(to * double(pc::kNanosPerSecond));
    whole.Machine.Clock.AdvanceTo(at);
    pc::FlushAudio(whole.Machine);
    const size_t before = whole.Sound.Samples.size();
    const uint32_t interruptsThere = whole.P.Engine.InterruptCount;
    whole.Machine.Clock.AdvanceTo(end);
    pc::FlushAudio(whole.Machine);

    pc::FastForward(seek.Machine, at);
    EXPECT_TRUE(seek.Sound.Samples.empty());
    EXPECT_EQ(seek.P.Engine.InterruptCount, interruptsThere) << "the engine ran through the skipped stretch";
    seek.Machine.Clock.AdvanceTo(end);
    pc::FlushAudio(seek.Machine);
    const std::vector<int16_t> tail(whole.Sound.Samples.begin() + long(before), whole.Sound.Samples.end());
    ASSERT_EQ(tail.size(), seek.Sound.Samples.size());
    ASSERT_GT(tail.size(), 0u);
    size_t loud = 0;
    for (size_t i = 0; i < tail.size(); ++i) {
        ASSERT_EQ(tail[i], seek.Sound.Samples[i]) << "sample " << i;
        loud += tail[i] != 0;
    }
    EXPECT_GT(loud, tail.size() / 4) << "the stretch compared has sound in it";
}

TEST(Seek, TheSoundAfterAFastForwardIsThatOfAWholeRun) {
    const std::filesystem::path dir = kyvtest::ModulesDir();
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << kyvtest::NotFound(dir);
    int seen = 0;
    // A MOD, an S3M and XMs with envelopes, 16-bit samples and many channels.
    for (const char* name : {"CV_BOSS.MOD", "inside_out.s3m", "heroes01.xm", "xyce-dans_la_rue.xm"}) {
        if (!std::filesystem::exists(dir / name)) continue;
        SCOPED_TRACE(name);
        ++seen;
        ExpectSeekMatchesWholeRun(dir / name, 31.37, 33.0);
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
