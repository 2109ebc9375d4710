#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/core/output_file.h"
#include "host/core/stop_signals.h"
#include "host/core/wav_writer.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed at the end.
struct Scratch {
    fs::path Dir;
    explicit Scratch(const std::string& name) {
        Dir = fs::temp_directory_path() / ("kyv-output-" + name + "-" + std::to_string(getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
    }
    ~Scratch() { fs::remove_all(Dir); }
    std::string operator/(const std::string& name) const { return (Dir / name).string(); }
    // Names in the folder, so a left-over temporary shows.
    size_t Entries() const { return size_t(std::distance(fs::directory_iterator(Dir), fs::directory_iterator())); }
};

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(OutputFile, TheNameChangesOnlyWhenTheFileIsCommitted) {
    Scratch s("commit");
    const std::string path = s / "out.wav";
    Put(path, "old");
    chmod(path.c_str(), 0640);
    {
        host::OutputFile f;
        ASSERT_TRUE(f.Open(path)) << f.Error;
        EXPECT_NE(f.WritingPath(), path);
        EXPECT_EQ(fs::path(f.WritingPath()).parent_path(), s.Dir);
        EXPECT_EQ(fs::path(f.WritingPath()).extension(), ".wav");  // the format stays visible
        ASSERT_TRUE(f.Write("new", 3));
        EXPECT_EQ(Contents(path), "old");
        EXPECT_EQ(s.Entries(), 2u);
        ASSERT_TRUE(f.Commit()) << f.Error;
    }
    EXPECT_EQ(Contents(path), "new");
    EXPECT_EQ(s.Entries(), 1u);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(OutputFile, DiscardedOrAbandonedLeavesTheOldFileAndNoTemporary) {
    Scratch s("discard");
    const std::string path = s / "out.wav";
    Put(path, "good");
    {
        host::OutputFile f;
        ASSERT_TRUE(f.Open(path));
        f.Write("broken", 6);
        f.Discard();
    }
    {
        host::OutputFile f;
        ASSERT_TRUE(f.Open(path));
        f.Write("broken", 6);
    }  // dropped without Commit
    EXPECT_EQ(Contents(path), "good");
    EXPECT_EQ(s.Entries(), 1u);
}

// Each failure is one line naming the file as the user gave it, and the old file stays.
TEST(OutputFile, FailuresNameTheFileAndKeepWhatWasThere) {
    Scratch s("fail");
    {
        host::OutputFile f;
        EXPECT_FALSE(f.Open(s / "no-such-folder/out.wav"));
        EXPECT_EQ(f.Error, s / "no-such-folder/out.wav" + ": No such file or directory");
    }
    {
        host::OutputFile f;
        EXPECT_FALSE(f.Open(s.Dir.string()));
        EXPECT_EQ(f.Error, s.Dir.string() + ": Is a directory");
    }
    {
        // A device is written as it is, never replaced by a rename.
        host::OutputFile f;
        ASSERT_TRUE(f.Open("/dev/full"));
        EXPECT_EQ(f.WritingPath(), "/dev/full");
        const std::string block(1 << 16, 'x');  // more than the stream buffers
        EXPECT_FALSE(f.Write(block.data(), block.size()));
        EXPECT_FALSE(f.Commit());
        EXPECT_EQ(f.Error, "/dev/full: No space left on device");
        struct stat st {};
        ASSERT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    {
        // A failure that shows only when the stream is flushed at the end.
        host::OutputFile f;
        ASSERT_TRUE(f.Open("/dev/full"));
        EXPECT_TRUE(f.Write("x", 1));
        EXPECT_FALSE(f.Commit());
        EXPECT_EQ(f.Error, "/dev/full: No space left on device");
    }
}

TEST(OutputFile, ALinkIsFollowedAndStaysALink) {
    Scratch s("link");
    fs::create_directories(s.Dir / "real");
    Put(s / "real/out.txt", "old");
    fs::create_symlink("real/out.txt", s.Dir / "link.txt");
    host::OutputFile f;
    ASSERT_TRUE(f.Open(s / "link.txt"));
    EXPECT_EQ(fs::path(f.WritingPath()).parent_path(), fs::canonical(s.Dir / "real"));
    f.Write("new", 3);
    ASSERT_TRUE(f.Commit()) << f.Error;
    EXPECT_TRUE(fs::is_symlink(s.Dir / "link.txt"));
    EXPECT_EQ(Contents(s / "real/out.txt"), "new");
}

TEST(SameFile, TellsOneFileUnderAnyNameFromTwoFiles) {
    Scratch s("same");
    Put(s / "a.mod", "a");
    Put(s / "b.mod", "a");
    fs::create_hard_link(s.Dir / "a.mod", s.Dir / "hard.mod");
    fs::create_symlink("a.mod", s.Dir / "soft.mod");
    fs::create_directories(s.Dir / "sub");
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {s / "a.mod", s / "a.mod", true},      {s / "a.mod", s / "sub/../a.mod", true},
        {s / "a.mod", s / "hard.mod", true},   {s / "soft.mod", s / "a.mod", true},
        {s / "a.mod", s / "b.mod", false},     {s / "a.mod", s / "missing.wav", false},
        {s / "missing.wav", s / "missing.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(host::SameFile(c.a, c.b), c.same);
    }
}

// A WAV that cannot be completed never takes the name of a good one.
TEST(WavWriter, AFailedOrUnfinishedWavLeavesTheOldFile) {
    Scratch s("wav");
    const std::string path = s / "song.wav";
    Put(path, "good");
    std::vector<int16_t> block(2 * 44100, 100);
    {
        host::WavWriter w(path, 44100);
        ASSERT_TRUE(w.Ok());
        w.OnAudio(block.data(), 44100, 44100, 1, 0);
    }  // dropped unfinished
    EXPECT_EQ(Contents(path), "good");
    {
        host::WavWriter w("/dev/full", 44100);
        w.OnAudio(block.data(), 44100, 44100, 1, 0);
        EXPECT_FALSE(w.Finish());
        EXPECT_EQ(w.Error(), "/dev/full: No space left on device");
    }
    {
        host::WavWriter w(path, 44100);
        w.OnAudio(block.data(), 44100, 44100, 1, 0);
        ASSERT_TRUE(w.Finish()) << w.Error();
    }
    EXPECT_EQ(Contents(path).substr(0, 4), "RIFF");
    EXPECT_EQ(s.Entries(), 1u);
}

TEST(StopSignals, TheFirstSignalIsAFlagAndGivesTheExitCode) {
    host::InstallStopSignals();
    for (auto [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        host::ClearStopRequest();
        EXPECT_FALSE(host::StopRequested());
        raise(signal);
        EXPECT_TRUE(host::StopRequested());
        EXPECT_EQ(host::StopSignal(), signal);
        EXPECT_EQ(host::StopExitCode(), code);
    }
    host::ClearStopRequest();
}

// A second signal leaves at once, with the hook run and the unfinished outputs removed.
void Hook() {
    const char mark[] = "hook\n";
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, mark, sizeof mark - 1);
}

TEST(StopSignalsDeathTest, ASecondSignalRemovesTemporariesAndLeaves) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Scratch s("forced");
    const std::string path = s / "out.wav";
    Put(path, "good");
    EXPECT_EXIT(
        {
            host::InstallStopSignals();
            host::ClearStopRequest();
            host::SetForcedExitHook(Hook);
            host::OutputFile f;
            f.Open(path);
            f.Write("partial", 7);
            raise(SIGTERM);
            raise(SIGINT);
            std::abort();  // not reached
        },
        testing::ExitedWithCode(143), "hook");
    EXPECT_EQ(Contents(path), "good");
    EXPECT_EQ(s.Entries(), 1u);
}

}  // namespace
