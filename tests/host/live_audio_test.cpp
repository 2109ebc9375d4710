#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/live/live_audio.h"
#include "host/modplay_rig.h"
#include "pc/gf1.h"

namespace {

// Sets SDL's audio driver for one test and puts the old setting back. SDL's dummy driver stands
// for a device: it takes the sound at the device's pace and plays it nowhere.
class AudioDriver {
public:
    explicit AudioDriver(const char* name) {
        if (const char* old = std::getenv("SDL_AUDIODRIVER")) Saved = old, HadOne = true;
        setenv("SDL_AUDIODRIVER", name, 1);
    }
    ~AudioDriver() {
        if (HadOne) setenv("SDL_AUDIODRIVER", Saved.c_str(), 1);
        else unsetenv("SDL_AUDIODRIVER");
    }

private:
    std::string Saved;
    bool HadOne = false;
};

// Hands `seconds` of a tone to the sink at the card's rate for `voices` active voices, in
// blocks as the card hands them over.
pc::VTime Feed(host::LiveAudio& audio, uint32_t voices, double seconds, pc::VTime start) {
    const uint64_t frames = uint64_t(seconds * double(pc::kGf1FrameRateNum) / voices);
    std::vector<int16_t> block(2 * 256);
    for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t((i % 64) * 256 - 8192);
    uint64_t done = 0;
    pc::VTime end = start;
    while (done < frames) {
        const uint64_t n = std::min<uint64_t>(256, frames - done);
        done += n;
        end = start + pc::VTime(done * voices * uint64_t(pc::kNanosPerSecond) / pc::kGf1FrameRateNum);
        audio.OnAudio(block.data(), size_t(n), pc::kGf1FrameRateNum, voices, end);
    }
    return end;
}

TEST(LiveAudio, QueuesTheCardsSoundAtTheDeviceRate) {
    AudioDriver driver("dummy");
    host::LiveAudio audio;
    ASSERT_TRUE(audio.Open()) << audio.Error;
    ASSERT_GT(audio.DeviceRate(), 0u);
    audio.SetPaused(true);  // a paused device takes nothing: the queue is what was handed over
    EXPECT_TRUE(audio.Paused());

    // 14 voices: 44,100 Hz; then 32 voices: 19,293.75 Hz, a rate the resampler must convert.
    pc::VTime end = Feed(audio, 14, 0.5, 0);
    end = Feed(audio, 32, 0.5, end);
    audio.Flush();
    const double queued = audio.QueuedSeconds();
    EXPECT_NEAR(queued, 1.0, 0.01);
    EXPECT_NEAR(double(audio.QueuedFrames()), double(audio.DeviceRate()), audio.DeviceRate() * 0.01);
    // Nothing has been heard yet: what is heard is the start of the sound.
    EXPECT_NEAR(audio.HeardSeconds(), 0.0, 0.01);
    EXPECT_NEAR(double(end) / double(pc::kNanosPerSecond), 1.0, 0.001);

    // The next song: nothing of this one is left to hear, and its clock starts again.
    audio.Clear();
    EXPECT_EQ(audio.QueuedSeconds(), 0.0);
    EXPECT_EQ(audio.HeardSeconds(), 0.0);
    Feed(audio, 14, 0.25, 0);
    EXPECT_NEAR(audio.QueuedSeconds(), 0.25, 0.01);
    EXPECT_NEAR(audio.HeardSeconds(), 0.0, 0.01);
}

// --rate asks the device for a rate; SDL's dummy device takes what it is asked for.
TEST(LiveAudio, OpensAtTheRateAskedFor) {
    AudioDriver driver("dummy");
    for (uint32_t rate : {8000u, 22050u, 96000u}) {
        SCOPED_TRACE(rate);
        host::LiveAudio audio;
        ASSERT_TRUE(audio.Open(rate)) << audio.Error;
        EXPECT_EQ(audio.DeviceRate(), rate);
    }
}

TEST(LiveAudio, WithoutADeviceOpenFailsWithAReasonAndTheSinkTakesNothing) {
    AudioDriver driver("no-such-driver");
    host::LiveAudio audio;
    EXPECT_FALSE(audio.Open());
    EXPECT_FALSE(audio.Error.empty());
    EXPECT_FALSE(audio.IsOpen());
    Feed(audio, 14, 0.1, 0);
    EXPECT_EQ(audio.QueuedSeconds(), 0.0);
    EXPECT_EQ(audio.QueuedFrames(), 0u);
}

TEST(ModplayLive, NoSoundDeviceIsAMessageThatPointsToAFile) {
    const Result r = RunModplay("no-such-driver", "", "");
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("-o FILE"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
}

// Not a terminal: a header, then the final line. Keys still come from standard input.
TEST(ModplayLive, WithoutATerminalPrintsAHeaderAndTheFinalLine) {
    struct Case {
        const char* Name;
        std::string Input, Args, Ending;
    };
    const std::vector<Case> cases = {
        {"q quits at once", "q", "", "; stopped\n"},
        {"Esc quits", "\x1b", "--loop", "; stopped\n"},
        {"ended input plays on to the limit", "", "--seconds 0.3", "; time limit\n"},
        {"a gain tells what it clipped", "", "--seconds 0.3 --gain 30", " samples clipped\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Result r = RunModplay("dummy", c.Input, c.Args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        ASSERT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 2) << r.Out;
        EXPECT_EQ(r.Out.rfind("kyv.002  ", 0), 0u) << r.Out;
        EXPECT_NE(r.Out.find(" channels, "), std::string::npos) << r.Out;
        const size_t second = r.Out.find('\n') + 1;
        EXPECT_EQ(r.Out.compare(second, 9, "kyv.002: "), 0) << r.Out;
        ASSERT_GE(r.Out.size(), c.Ending.size());
        EXPECT_EQ(r.Out.substr(r.Out.size() - c.Ending.size()), c.Ending) << r.Out;
        EXPECT_EQ(r.Out.find("\x1b"), std::string::npos) << "no terminal codes into a file";
    }
}

// The song stops where it first wraps, once what was queued has been heard, and the final line
// names the last row played, not the restart it never reached. With --loop it plays on.
TEST(ModplayLive, StopsWhenTheSongWrapsUnlessLooping) {
    const std::string song = ShortSong();
    const Result once = RunModplay("dummy", "", "", song);
    EXPECT_EQ(once.Status, 0) << once.Err;
    EXPECT_NE(once.Out.find("\nFOUR.MOD: "), std::string::npos) << once.Out;
    EXPECT_NE(once.Out.find(" played, order 0/1, row 3; end of song\n"), std::string::npos) << once.Out;
    const Result looping = RunModplay("dummy", "", "--loop --seconds 0.3", song);
    EXPECT_EQ(looping.Status, 0) << looping.Err;
    EXPECT_NE(looping.Out.find("; time limit\n"), std::string::npos) << looping.Out;
}

// A song whose four 60,000-byte samples take the emulated machine a while to upload: the WAV and
// the timeline both start at the start of playback, so one second of song is one second of
// sound, and the first note sounds where the timeline's first row is.
TEST(ModplayWav, SoundAndTimelineStartWithPlayback) {
    modwriter::ModSong song;
    song.Orders = {0};
    for (int i = 0; i < 4; ++i) {
        modwriter::ModSample sample;
        sample.Data = modwriter::SquareWaveSample(60000, 32, 100);
        song.Samples.push_back(sample);
    }
    modwriter::ModPattern pattern;
    pattern.At(0, 0) = {modwriter::ModPeriod(2, 0), 1, 0, 0};
    song.Patterns.push_back(pattern);
    const std::filesystem::path dir = ScratchDir();
    std::filesystem::create_directories(dir);
    const std::string module = (dir / "BIG.MOD").string(), wav = (dir / "out.wav").string();
    ASSERT_TRUE(modwriter::SaveFile(module, modwriter::WriteMod(song)));
    const Result r = RunModplay("dummy", "", "--timeline --seconds 1 --quiet --wav '" + wav + "'", module);
    ASSERT_EQ(r.Status, 0) << r.Err;
    double firstRow = -1;
    ASSERT_EQ(std::sscanf(r.Out.c_str(), "seconds,order,pattern,row\n%lf,0,0,0", &firstRow), 1) << r.Out;
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44u);
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    EXPECT_NEAR(double(samples.size() / 2), 44100.0, 2.0) << "one second of song, no loading time";
    const auto loud = std::find_if(samples.begin(), samples.end(), [](int16_t v) { return std::abs(v) > 256; });
    ASSERT_NE(loud, samples.end());
    const double onset = double((loud - samples.begin()) / 2) / 44100.0;
    // The note goes out at the voice write, 5 card interrupts (4 ms) after the row's tick.
    EXPECT_GE(onset, firstRow);
    EXPECT_LT(onset, firstRow + 0.010);
}

TEST(ModplayLive, HelpNamesTheLiveKeysAndLoop) {
    const Result r = RunModplay("dummy", "", "--help");
    EXPECT_EQ(r.Status, 0);
    for (const char* word : {"--loop", "--wav", "space", "Esc"}) EXPECT_NE(r.Out.find(word), std::string::npos) << word;
}

}  // namespace
