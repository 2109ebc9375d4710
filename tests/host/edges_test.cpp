// The edges of the command lines and the outputs: a stream on standard output with nothing else
// in it, names and reasons in the messages, RF64 past what a WAV header holds, temporaries of
// killed runs, links, an encoder that stops, a frame range past the end, the display asked for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/core/output_file.h"
#include "host/core/wav_writer.h"
#include "host/files/video_writer.h"
#include "host/live/live.h"
#include "host/modplay_rig.h"

#include "host/scratch.h"

namespace {

namespace fs = std::filesystem;

fs::path Scratch() { return FreshScratch("edges"); }

uint64_t Le(const std::string& s, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A process id that has just ended: a child that exits at once, waited for.
pid_t EndedProcess() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// kyv with standard input and error on a pseudo-terminal (as at a shell prompt) and standard
// output into a file, as `kyv --headless --wav - > out.wav` runs: the farewell is shown on the
// terminal and the file is the WAV alone, its header's sizes those of the file.
TEST(StreamOnStandardOutput, TheConsolesTextGoesToTheTerminalNotIntoTheStream) {
    const fs::path dir = Scratch();
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        const int tty = open(terminal.c_str(), O_RDWR);
        const int out = open((dir / "out.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(tty, 0);
        dup2(out, 1);
        dup2(tty, 2);
        execl((std::string(KYV_BINARY_DIR) + "/kyv").c_str(), "kyv", "--headless", "--wav", "-", nullptr);
        _exit(127);
    }
    // What the terminal shows, read while kyv runs so that it never waits on a full terminal.
    std::string shown;
    int status = 0;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) shown.append(buffer, size_t(n));
        }
        if (waitpid(pid, &status, WNOHANG) == pid) break;
    }
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(shown.find("thanks for watching"), std::string::npos) << shown;
    const std::string wav = Contents(dir / "out.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(Le(wav, 4, 4) + 8, wav.size()) << "the RIFF size is the file's";
    EXPECT_EQ(Le(wav, 40, 4) + 44, wav.size()) << "the data size is the rest of the file";
    EXPECT_EQ(wav.find("thanks for watching"), std::string::npos);
}

// A module that cannot be opened says why, in the system's words.
TEST(ModplayOpenReasons, AFileThatCannotBeOpenedSaysWhy) {
    const fs::path dir = ScratchDir();
    fs::create_directories(dir);
    fs::remove(dir / "pipe.mod");
    ASSERT_EQ(mkfifo((dir / "pipe.mod").c_str(), 0600), 0);
    const std::string song = ShortSong();
    fs::copy_file(song, dir / "locked.mod", fs::copy_options::overwrite_existing);
    fs::permissions(dir / "locked.mod", fs::perms::none);
    struct Case {
        std::string File;
        const char* Why;
    };
    std::vector<Case> cases = {{"missing.mod", "No such file or directory"},
                               {"pipe.mod", "not a regular file"},
                               {"/dev/zero", "not a regular file"}};
    // root reads any file: no permission to be refused
    if (geteuid() != 0) cases.push_back({"locked.mod", "Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const Result r = RunShell("timeout 60 " + Modplay() + " '" + c.File + "' -o out.wav -q");
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, "modplay: " + c.File + ": the file could not be opened (" + c.Why + ")\n");
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
    }
    fs::permissions(dir / "locked.mod", fs::perms::owner_all);
}

// The same sound written as plain WAV and, past the plain header's limit (here set low), as
// RF64: the RF64 header holds the exact 64-bit sizes, the samples are the same bytes, and a
// file within the limit is plain WAV byte for byte.
TEST(Rf64, PastThePlainLimitTheFileIsRf64WithExactSizes) {
    const fs::path dir = Scratch();
    std::vector<int16_t> tone(2 * 4410);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t((i * 977) % 20000 - 10000);
    auto write = [&](const fs::path& path, uint64_t mostPlain) {
        host::WavWriter w(path.string(), 44100);
        w.SetMostPlainBytes(mostPlain);
        for (int block = 0; block < 10; ++block) w.OnAudio(tone.data(), tone.size() / 2, 44100, 1, 0);
        EXPECT_TRUE(w.Finish()) << w.Error();
        return w.FramesWritten();
    };
    const uint64_t frames = write(dir / "plain.wav", host::kMostPlainWavBytes);
    ASSERT_EQ(frames, 44100u);
    const uint64_t dataBytes = frames * 4;
    write(dir / "within.wav", dataBytes);  // exactly at the limit: still plain
    write(dir / "big.wav", dataBytes - 1);
    const std::string plain = Contents(dir / "plain.wav"), within = Contents(dir / "within.wav"),
                      big = Contents(dir / "big.wav");
    EXPECT_EQ(within, plain);
    ASSERT_EQ(big.size(), 80 + dataBytes);
    EXPECT_EQ(big.substr(0, 4), "RF64");
    EXPECT_EQ(Le(big, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(big.substr(8, 8), "WAVEds64");
    EXPECT_EQ(Le(big, 16, 4), 28u);
    EXPECT_EQ(Le(big, 20, 8), 72 + dataBytes) << "the RIFF size: the file less 8";
    EXPECT_EQ(Le(big, 28, 8), dataBytes);
    EXPECT_EQ(Le(big, 36, 8), frames);
    EXPECT_EQ(Le(big, 44, 4), 0u);
    EXPECT_EQ(big.substr(48, 24), plain.substr(12, 24)) << "the fmt chunk as the WAV has it";
    EXPECT_EQ(big.substr(72, 4), "data");
    EXPECT_EQ(Le(big, 76, 4), 0xFFFFFFFFu);
    EXPECT_EQ(big.substr(80), plain.substr(44));
    // as the tools read it, where they are installed
    if (std::system("ffprobe -version >/dev/null 2>&1") == 0) {
        const Result r = RunShell("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" +
                                  (dir / "big.wav").string() + "'");
        EXPECT_EQ(r.Out, "44100\n") << r.Err;
    }
    if (std::system("sox --version >/dev/null 2>&1") == 0) {
        const Result r = RunShell("sox --i -s '" + (dir / "big.wav").string() + "'");
        EXPECT_EQ(r.Out, "44100\n") << r.Err;
    }
}

// Temporaries that runs killed outright left beside an output (their process id in the name)
// go when the next run writes the same output; those of live processes and of other outputs stay.
TEST(StaleTemporaries, TheNextRunRemovesThoseOfEndedRunsOnly) {
    const fs::path dir = Scratch();
    const std::string dead = std::to_string(EndedProcess()), alive = std::to_string(getpid());
    const std::vector<std::string> gone = {".out.part-" + dead + "-1.mp4", ".out.part-" + dead + "-1.mp4.video.mkv",
                                           ".out.part-" + dead + "-3.mp4.audio.m4a"};
    const std::vector<std::string> kept = {".out.part-" + alive + "-1.mp4", ".other.part-" + dead + "-1.mp4",
                                           ".out.part-" + dead + "-1.wav", ".out.part-" + dead + "-1.mp4.keep",
                                           "out.part-" + dead + "-1.mp4"};
    for (const auto& names : {gone, kept})
        for (const std::string& name : names) std::ofstream(dir / name) << "x";
    host::OutputFile f;
    ASSERT_TRUE(f.Open((dir / "out.mp4").string())) << f.Error;
    f.Discard();
    std::vector<std::string> want = kept;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Names(dir), want);
}

// A link to a file not made yet is written through: the file appears where the link points and
// the link stays a link.
TEST(DanglingLink, IsWrittenThroughToItsTarget) {
    const fs::path dir = Scratch();
    fs::create_directories(dir / "real");
    fs::create_symlink("real/out.wav", dir / "out.wav");
    fs::create_symlink("out.wav", dir / "again.wav");  // a link to the link
    for (const char* name : {"out.wav", "again.wav"}) {
        SCOPED_TRACE(name);
        fs::remove(dir / "real" / "out.wav");
        host::OutputFile f;
        ASSERT_TRUE(f.Open((dir / name).string())) << f.Error;
        ASSERT_TRUE(f.Write("new", 3));
        ASSERT_TRUE(f.Commit()) << f.Error;
        EXPECT_TRUE(fs::is_symlink(dir / name));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "real" / "out.wav")));
        EXPECT_EQ(Contents(dir / "real" / "out.wav"), "new");
    }
    // a link into a folder that is not there is an error naming the output
    fs::create_symlink("nowhere/out.wav", dir / "lost.wav");
    host::OutputFile f;
    EXPECT_FALSE(f.Open((dir / "lost.wav").string()));
    EXPECT_EQ(f.Error, (dir / "lost.wav").string() + ": No such file or directory");
}

// An encoder that stops part-way through (it takes some of its input, then exits) is named with
// the output it was making, not as the pipe it was fed through.
TEST(EncoderStops, TheMessageNamesTheOutputAndTheEncoder) {
    const fs::path dir = Scratch();
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "bin" / "ffmpeg") << "#!/bin/sh\nhead -c 3000 >/dev/null\nexit 1\n";
    fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    setenv("PATH", ((dir / "bin").string() + ":" + saved).c_str(), 1);
    const std::string out = (dir / "out.mp4").string();
    {
        host::VideoWriter w(out, 44100);
        ASSERT_TRUE(w.Ok()) << w.Error();
        std::vector<uint8_t> window(65536, 1), dac(768, 0);
        std::vector<int16_t> sound(2 * 1000, 1000);
        pc::Frame f;
        f.Window = window.data();
        f.Dac = dac.data();
        f.MaxScanLine = 0x41;
        f.Graphics = true;
        for (int i = 0; i < 400 && w.Ok(); ++i) {
            w.OnAudio(sound.data(), 1000, 44100, 1, 0);
            f.Number = uint64_t(i + 1);
            window[size_t(i)] = uint8_t(i);  // a new picture each time
            w.OnFrame(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(w.Finish());
        EXPECT_EQ(w.Error().rfind(out + ": the encoder (ffmpeg) stopped taking the ", 0), 0u) << w.Error();
        EXPECT_EQ(w.Error().find("/dev/fd"), std::string::npos) << w.Error();
    }
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(fs::exists(out));
}

// --frame-range's forms are in --help; a range past the show's end writes nothing and says so,
// and the run still succeeds.
TEST(FrameRangePastTheEnd, SaysThatNoFrameWasInIt) {
    const Result help = RunShell(std::string("'") + KYV_BINARY_DIR + "/kyv' --help");
    for (const char* form : {"A- from A to the end", "-B", "- all"})
        EXPECT_NE(help.Out.find(form), std::string::npos) << form;
    const Result r = RunShell(std::string("timeout 120 '") + KYV_BINARY_DIR +
                              "/kyv' --headless --raw-frames frames --frame-range 9999999-");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Err.find("kyv: --raw-frames: no frame was in --frame-range (the run showed frames 1 to "),
              std::string::npos)
        << r.Err;
    EXPECT_TRUE(fs::is_empty(ScratchDir() / "frames"));
}

// The window system is asked for by the name the environment gives it, Wayland before X11, so
// that a display refusing a connection for a moment is asked again rather than passed over for
// SDL's offscreen driver.
TEST(WindowSystems, FollowTheEnvironment) {
    struct Case {
        const char* Wayland;
        const char* Display;
        std::vector<std::string> Systems;
    };
    const Case cases[] = {{nullptr, nullptr, {}},
                          {nullptr, ":0", {"x11"}},
                          {"wayland-0", nullptr, {"wayland"}},
                          {"wayland-0", ":1", {"wayland", "x11"}},
                          {"", "", {}}};
    for (const Case& c : cases) EXPECT_EQ(host::WindowSystems(c.Wayland, c.Display), c.Systems);
}

// A display that never answers is reported by the window system's own reason, after asking
// again, and not as a fallback driver.
TEST(WindowSystems, AnUnreachableDisplayIsNamedNotPassedOver) {
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
        unsetenv(name);
    }
    setenv("DISPLAY", ":4093", 1);  // no server there
    std::string error;
    bool opened = true;
    {
        host::LiveBackend live;
        opened = live.Open("kyv test", false);
        error = live.Error;
    }
    unsetenv("DISPLAY");
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    EXPECT_FALSE(opened);
    EXPECT_EQ(error.rfind("x11: ", 0), 0u) << error;
    EXPECT_EQ(error.find("offscreen"), std::string::npos) << error;
}

}  // namespace
