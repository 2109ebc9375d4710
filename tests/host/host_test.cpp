#include <gtest/gtest.h>

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "host/files/frame_files.h"
#include "host/files/trace_file.h"
#include "host/files/video_writer.h"
#include "host/core/frame_render.h"
#include "host/live/live.h"
#include "host/core/wav_writer.h"
#include "pc/pc.h"
#include "screen/screen.h"

extern char** environ;

namespace {

pc::Frame FrameOf(const std::vector<uint8_t>& window, const std::vector<uint8_t>& dac, uint8_t reg09) {
    pc::Frame f;
    f.Number = 1;
    f.Window = window.data();
    f.Dac = dac.data();
    f.MaxScanLine = reg09;
    f.Graphics = true;
    return f;
}

TEST(FrameRender, ScanLinesFollowRegister09hAndTheDacScalesToEightBits) {
    std::vector<uint8_t> window(65536, 0), dac(768, 0);
    for (int row = 0; row < 205; ++row) window[row * 320 % 65536] = uint8_t(row);
    for (int i = 0; i < 256; ++i) dac[i * 3] = uint8_t(i & 63);
    std::vector<uint32_t> lines;
    host::FrameRenderer renderer;
    // Row r's first pixel is colour r, whose red is r & 63 in six bits: 1 is 4 in eight, 7 (of
    // row 199) is 28, 57 is 231.
    struct Case {
        uint8_t reg09;
        int line, row;
        uint32_t red;
    };
    const Case cases[] = {{0x41, 0, 0, 0},     {0x41, 1, 0, 0}, {0x41, 2, 1, 4},    {0x41, 399, 199, 28},
                          {0x46, 6, 0, 0},     {0x46, 7, 1, 4}, {0x46, 399, 57, 231}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg09 * 1000 + c.line);
        ASSERT_EQ(renderer.Argb(FrameOf(window, dac, c.reg09), lines), 320);
        const uint32_t red = (lines[c.line * 320] >> 16) & 0xFF;
        EXPECT_EQ(red, c.red) << "row " << c.row;
    }
    EXPECT_EQ(host::DacTo8Bit(63), 255);
    EXPECT_EQ(host::DacTo8Bit(0), 0);
}

TEST(FrameRange, ParsesBothEndsAndRefusesTheRest) {
    host::FrameRange r;
    EXPECT_TRUE(host::ParseFrameRange("10-20", r));
    EXPECT_TRUE(r.Contains(10) && r.Contains(20) && !r.Contains(9) && !r.Contains(21));
    EXPECT_TRUE(host::ParseFrameRange("5-", r));
    EXPECT_TRUE(r.Contains(1000000) && !r.Contains(4));
    for (const char* bad : {"", "12", "a-b", "20-10", "-3-4", "0-5", "-0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(host::ParseFrameRange(bad, r));
    }
}

TEST(WavWriter, ResamplesTheCardRateToTheFileRate) {
    auto path = std::filesystem::temp_directory_path() / "kyv-host-test.wav";
    {
        host::WavWriter w(path.string(), 44100);
        ASSERT_TRUE(w.Ok());
        // one second at 32 voices' rate (617400 / 32 Hz), then one at 14 voices' (44100 Hz)
        std::vector<int16_t> block(2 * 19293, 1000);
        w.OnAudio(block.data(), 19293, 617400, 32, 0);
        std::vector<int16_t> block2(2 * 44100, -1000);
        w.OnAudio(block2.data(), 44100, 617400, 14, 0);
        w.Finish();
        EXPECT_TRUE(w.Ok());
        // the converter's filter keeps back a few milliseconds at each change of rate
        EXPECT_NEAR(double(w.FramesWritten()), 88200, 2 * 1500);
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t header[44];
    ASSERT_EQ(std::fread(header, 1, 44, f), 44u);
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fclose(f);
    std::filesystem::remove(path);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "RIFF");
    uint32_t rate = header[24] | (header[25] << 8) | (header[26] << 16) | (uint32_t(header[27]) << 24);
    uint32_t data = header[40] | (header[41] << 8) | (header[42] << 16) | (uint32_t(header[43]) << 24);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(long(data) + 44, size);
}

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// Runs the body in a fresh scratch folder as the current directory, as a user naming a file
// relative to where they are.
template <typename Body>
void InScratchDir(const char* name, Body body) {
    const auto dir = std::filesystem::path(KYV_BINARY_DIR) / "tests" / "host" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    body(dir);
    std::filesystem::current_path(saved);
}

void FeedFrames(host::VideoWriter& w, int count) {
    std::vector<uint8_t> window(65536, 1), dac(768, 40);
    for (int i = 0; i < count; ++i) {
        pc::Frame f = FrameOf(window, dac, 0x41);
        f.Number = uint64_t(i + 1);
        w.OnFrame(f);
    }
}

// The frame folders: only the frames of the range are written, a raw frame holds the window, the
// DAC and register 09h in that order, and a frame file that cannot be made is a failure.
TEST(FrameFiles, WriteTheRangeInTheirFormatAndReportAFileNotMade) {
    InScratchDir("frame-files", [](const std::filesystem::path& dir) {
        std::vector<uint8_t> window(65536), dac(768);
        for (size_t i = 0; i < window.size(); ++i) window[i] = uint8_t(i * 7 + i / 256);
        for (size_t i = 0; i < dac.size(); ++i) dac[i] = uint8_t(i % 64);
        const std::pair<const char*, host::FrameFormat> formats[] = {{"png", host::FrameFormat::Png},
                                                                     {"raw", host::FrameFormat::Raw}};
        for (const auto& [ext, format] : formats) {
            SCOPED_TRACE(ext);
            const auto sub = dir / ext;
            std::filesystem::create_directories(sub / (std::string("frame-000005.") + ext));  // in a file's way
            host::FrameFiles files(sub.string(), host::FrameRange{2, 3}, format);
            host::FrameFiles blocked(sub.string(), host::FrameRange{5, 5}, format);
            for (uint64_t n = 1; n <= 5; ++n) {
                pc::Frame f = FrameOf(window, dac, 0x46);
                f.Number = n;
                files.OnFrame(f);
                blocked.OnFrame(f);
            }
            EXPECT_TRUE(files.Ok());
            EXPECT_FALSE(blocked.Ok());
            size_t count = 0;
            for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(sub)) ++count;
            EXPECT_EQ(count, 3u);  // frames 2 and 3, and the folder in frame 5's way
            for (const char* name : {"frame-000002.", "frame-000003."}) {
                std::ifstream in(sub / (name + std::string(ext)), std::ios::binary);
                const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                ASSERT_GT(bytes.size(), 8u) << name;
                if (format == host::FrameFormat::Png) {
                    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG") << name;
                    continue;
                }
                ASSERT_EQ(bytes.size(), 65536u + 768u + 1u) << name;
                EXPECT_TRUE(std::equal(window.begin(), window.end(), bytes.begin())) << name;
                EXPECT_TRUE(std::equal(dac.begin(), dac.end(), bytes.begin() + 65536)) << name;
                EXPECT_EQ(bytes.back(), 0x46) << name;
            }
        }
    });
}

// A file name is a file name for ffmpeg too, whatever it begins with or holds.
TEST(VideoWriter, FileNamesReachFfmpegAsFilesNotOptionsOrProtocols) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    InScratchDir("video-names", [](const std::filesystem::path& dir) {
        for (const char* name : {"-v.mp4", "a:b.mkv", "pipe:1.mp4"}) {
            SCOPED_TRACE(name);
            {
                host::VideoWriter w(name, 44100);
                ASSERT_TRUE(w.Ok()) << w.Error();
                FeedFrames(w, 3);
                EXPECT_TRUE(w.Finish()) << w.Error();
            }
            std::error_code ec;
            EXPECT_GT(std::filesystem::file_size(dir / name, ec), 0u) << ec.message();
        }
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
        EXPECT_EQ(files, 3u) << "no temporary file is left behind";
    });
}

// An encoder that goes away mid-run (here one that exits at once) is a failed write that kyv
// reports, not a signal that ends it.
TEST(VideoWriter, AnEncoderThatStopsIsAReportedFailure) {
    InScratchDir("video-encoder-stops", [](const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir / "bin");
        {
            std::FILE* f = std::fopen((dir / "bin" / "ffmpeg").c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs("#!/bin/sh\nexit 1\n", f);
            std::fclose(f);
        }
        std::filesystem::permissions(dir / "bin" / "ffmpeg", std::filesystem::perms::owner_all);
        const char* oldPath = std::getenv("PATH");
        const std::string saved = oldPath ? oldPath : "";
        setenv("PATH", (dir / "bin").c_str(), 1);
        {
            host::VideoWriter w("out.mp4", 44100);
            FeedFrames(w, 10);
            EXPECT_FALSE(w.Finish());
            EXPECT_FALSE(w.Error().empty());
        }
        setenv("PATH", saved.c_str(), 1);
        EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4.audio.wav"));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4"));
    });
}

// A trace that could not be written (a full disk) is reported when the run ends.
TEST(TraceFile, AFailedWriteIsReported) {
    struct Case {
        const char* path;
        bool ok;
    };
    const auto good = std::filesystem::path(KYV_BINARY_DIR) / "tests" / "host" / "trace.csv";
    for (const Case& c : {Case{"/dev/full", false}, Case{good.c_str(), true}}) {
        SCOPED_TRACE(c.path);
        host::TraceFile trace(c.path);
        ASSERT_TRUE(trace.Ok());
        for (int i = 0; i < 3; ++i) trace.OnTrace(i * pc::kNanosPerSecond, "part", "story");
        EXPECT_EQ(trace.Finish(), c.ok);
    }
}

// A --dir that cannot be used is a message and exit 2, whatever the reason.
TEST(KyvCommandLine, AnUnusableDirectoryIsAMessageNotACrash) {
    const std::string kyv = std::string(KYV_BINARY_DIR) + "/kyv";
    for (const std::string& dir : {std::string(5000, 'a'), std::string("/nonexistent-kyv-dir")}) {
        SCOPED_TRACE(dir.size());
        const std::string command = "'" + kyv + "' --headless --dir " + dir + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

// Options: what a user gets for the common mistakes, and that the lists come out.
TEST(KyvCommandLine, OptionsAreCheckedBeforeTheShowStarts) {
    const std::string kyv = std::string(KYV_BINARY_DIR) + "/kyv";
    struct Case {
        const char* args;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"--headless --video out", 2, "--video: wants"},
        {"--headless --part nothing", 2, "unknown part"},
        {"--headless --gus 220,1,1,11", 2, "--gus: wants"},
        {"--headless --frame-range 9-3", 2, "--frame-range"},
        {"--headless --rate 100", 2, "--rate"},
        {"--headless --bogus", 2, "unknown option"},
        {"--headless --wav", 2, "needs a value"},
        {"--list-parts", 0, "scroller-greeting"},
        {"--help", 0, "--headless"},
        {"--version", 0, "kyv "},
    };
    const auto out = std::filesystem::path(KYV_BINARY_DIR) / "tests" / "host" / "kyv-options.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string command = "'" + kyv + "' " + c.args + " >'" + out.string() + "' 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        std::FILE* f = std::fopen(out.c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string text;
        for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(char(ch));
        std::fclose(f);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

// Without a window system SDL falls back to a driver that draws nowhere; the show would play
// unseen for minutes. That is no display, and kyv must point to --headless instead.
TEST(LiveBackend, AnInvisibleFallbackDriverIsNoDisplay) {
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
        unsetenv(name);
    }
    bool opened = false;
    std::string error;
    {
        host::LiveBackend live;
        opened = live.Open("kyv test", false);
        error = live.Error;
    }
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(error.empty());
}

// A Y4M file that fails only when it is closed (the disk filled at the end) says why.
TEST(VideoWriter, AY4mThatFailsAtCloseSaysWhy) {
    InScratchDir("video-y4m-full", [](const std::filesystem::path& dir) {
        std::filesystem::create_symlink("/dev/full", dir / "full.y4m");
        host::VideoWriter w("full.y4m", 44100);
        ASSERT_TRUE(w.Ok());
        EXPECT_FALSE(w.Finish());
        EXPECT_FALSE(w.Error().empty());
    });
}

// Ctrl-C during a headless recording ends the show as Esc does in the window: the ending
// runs, the video is closed and muxed under its name, and no temporary file stays behind.
TEST(KyvCommandLine, AnInterruptEndsAHeadlessRecordingCleanly) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    InScratchDir("kyv-interrupt", [](const std::filesystem::path& dir) {
        const std::string kyv = std::string(KYV_BINARY_DIR) + "/kyv";
        std::vector<std::string> args = {kyv, "--headless", "--video", "out.mp4"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, kyv.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // the whole show takes far longer to record than this
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        kill(pid, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 130) << "a run ended by Ctrl-C says so";
        std::error_code ec;
        EXPECT_GT(std::filesystem::file_size(dir / "out.mp4", ec), 0u) << ec.message();
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename(), "out.mp4") << "nothing else stays behind";
    });
}

// The live back-end needs a display; CI gives it a virtual one.
TEST(LiveBackend, OpensShowsFramesAndQuitsOnEscape) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    pc::Pc m;
    host::LiveBackend live;
    ASSERT_TRUE(live.Open("kyv test", true)) << live.Error;
    m.Video.Sink = &live;
    screen::SetVideoMode(m, 0x13);
    screen::FillScreen(m, 4, 0xA000);
    for (int i = 0; i < 5; ++i) screen::WaitRetrace(m);
    EXPECT_GE(live.FramesPresented, 5u);
    EXPECT_FALSE(live.QuitRequested);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_ESCAPE;
    SDL_PushEvent(&e);
    screen::WaitRetrace(m);
    EXPECT_TRUE(live.QuitRequested);
}

}  // namespace

namespace {

TEST(VideoWriter, Y4mHoldsOneFramePerRetraceWithThePaletteColours) {
    auto path = std::filesystem::temp_directory_path() / "kyv-host-test.y4m";
    std::vector<uint8_t> window(65536, 1), dac(768, 0);
    dac[3] = 63;  // entry 1 pure red, entry 0 black
    {
        host::VideoWriter video(path.string(), 44100);
        ASSERT_TRUE(video.Ok()) << video.Error();
        for (int i = 0; i < 3; ++i) video.OnFrame(FrameOf(window, dac, 0x41));
        ASSERT_TRUE(video.Finish());
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes;
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
    std::fclose(f);
    std::filesystem::remove(path);
    const std::string header = "YUV4MPEG2 W640 H480 F125875:1796 Ip A1:1 C420jpeg\n";
    ASSERT_GT(bytes.size(), header.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(header.size())), header);
    const size_t frameBytes = 6 + 640 * 480 * 3 / 2;
    ASSERT_EQ(bytes.size(), header.size() + 3 * frameBytes);
    const uint8_t* y = bytes.data() + header.size() + 6;
    const uint8_t* v = y + 640 * 480 + 320 * 240;
    EXPECT_EQ(y[0], 82);   // BT.601 luma of full red in the usual integer form
    EXPECT_EQ(v[0], 240);  // and its red-difference chroma
}

}  // namespace
