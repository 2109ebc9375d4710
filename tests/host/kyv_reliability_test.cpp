// kyv run as a user would run it into trouble: signals mid-render and at the dialogue's prompts,
// full disks, outputs that name its own files, no sound device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKyv = std::string(KYV_BINARY_DIR) + "/kyv";

fs::path Scratch() { return FreshScratch("reliability"); }

// Names in the folder that start with a dot: temporaries left behind.
std::vector<std::string> Hidden(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    return names;
}

// A program started in a folder, its standard error to a file, standard input and output to
// /dev/null unless a terminal is given.
struct Child {
    pid_t Pid = -1;
    int Status = 0;
    fs::path ErrFile;

    void Start(const fs::path& dir, std::vector<std::string> args, const std::vector<std::string>& env = {},
               const char* terminal = nullptr) {
        ErrFile = dir / "stderr.txt";
        Pid = fork();
        ASSERT_GE(Pid, 0);
        if (Pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(120);
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            int in = -1, out = -1;
            if (terminal) {
                setsid();  // the terminal becomes this session's, so Ctrl-C on it reaches the child
                in = out = open(terminal, O_RDWR);
            } else {
                in = open("/dev/null", O_RDONLY);
                out = open("/dev/null", O_WRONLY);
            }
            const int err = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    // Waits for the end; false when it did not end within the time.
    bool Wait(std::chrono::seconds limit = 120s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const pid_t r = waitpid(Pid, &Status, WNOHANG);
            if (r == Pid) return true;
            std::this_thread::sleep_for(20ms);
        }
        kill(Pid, SIGKILL);
        waitpid(Pid, &Status, 0);
        return false;
    }
    int ExitCode() const { return WIFEXITED(Status) ? WEXITSTATUS(Status) : 1000 + WTERMSIG(Status); }
    std::string Err() const { return Contents(ErrFile); }
};

// Waits until the predicate holds (checked every 20 ms); false after the time.
bool Within(std::chrono::milliseconds limit, const std::function<bool()>& ready) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

uint32_t Le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

size_t Lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

// Ended on purpose mid-render, kyv completes every file under its final name (a WAV whose header
// gives its length, the trace to the exit line, the video) and says so in its exit code.
TEST(KyvReliability, ASignalMidRenderKeepsValidFilesAndTheExitCodeSaysWhich) {
    for (auto [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        const fs::path dir = Scratch();
        Child kyv;
        kyv.Start(dir, {kKyv, "--headless", "--wav", "out.wav", "--video", "out.y4m", "--trace", "out.csv"});
        // The video's temporary grows while the show renders; the final names do not exist yet.
        ASSERT_TRUE(Within(20s, [&] {
            for (const std::string& name : Hidden(dir))
                if (name.find(".y4m") != std::string::npos && fs::file_size(dir / name) > 50'000'000) return true;
            return false;
        }));
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
        kill(kyv.Pid, signal);
        ASSERT_TRUE(kyv.Wait());
        EXPECT_EQ(kyv.ExitCode(), code) << kyv.Err();
        const std::string wav = Contents(dir / "out.wav");
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
        EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
        const double seconds = double(wav.size() - 44) / (44100.0 * 4);
        EXPECT_GT(seconds, 1.0);
        EXPECT_LT(seconds, 150.0) << "a whole show is about 203 s";
        const std::string trace = Contents(dir / "out.csv");
        EXPECT_NE(trace.find(",exit,0\n"), std::string::npos) << trace;
        EXPECT_EQ(Contents(dir / "out.y4m").substr(0, 9), "YUV4MPEG2");
        EXPECT_TRUE(Hidden(dir).empty());
    }
}

// A write that fails is one line naming the file and the reason, exit 1, and the render stops;
// the file that was under the name stays.
TEST(KyvReliability, AFullDiskIsOneLineAndLeavesTheOldFile) {
    const fs::path dir = Scratch();
    for (const char* option : {"--wav", "--trace"}) {
        SCOPED_TRACE(option);
        Child kyv;
        kyv.Start(dir, {kKyv, "--headless", option, "/dev/full"});
        ASSERT_TRUE(kyv.Wait());
        EXPECT_EQ(kyv.ExitCode(), 1);
        EXPECT_EQ(kyv.Err(), "kyv: /dev/full: No space left on device\n");
    }

    // A small file system of its own, mounted where only this run sees it.
    if (std::system("unshare -rm true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace for a full disk";
    fs::create_directories(dir / "disk");
    const std::string script =
        "mount -t tmpfs -o size=1m tmpfs disk && echo good > disk/old.wav && "
        "\"$0\" --headless --wav disk/old.wav 2>wav.err; echo $? > wav.rc; cat disk/old.wav > wav.kept; "
        "ls -A disk > wav.left; "
        "\"$0\" --headless --frames disk/frames 2>frames.err; echo $? > frames.rc; "
        "ls disk/frames | wc -l > frames.count";
    Child shell;
    shell.Start(dir, {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, kKyv});
    ASSERT_TRUE(shell.Wait());
    ASSERT_EQ(shell.ExitCode(), 0) << shell.Err();
    EXPECT_EQ(Contents(dir / "wav.rc"), "1\n");
    EXPECT_EQ(Contents(dir / "wav.err"), "kyv: disk/old.wav: No space left on device\n");
    EXPECT_EQ(Contents(dir / "wav.kept"), "good\n");
    EXPECT_EQ(Contents(dir / "wav.left"), "old.wav\n") << "no temporary stays";
    EXPECT_EQ(Contents(dir / "frames.rc"), "1\n");
    const std::string framesErr = Contents(dir / "frames.err");
    EXPECT_EQ(Lines(framesErr), 1u) << framesErr;
    EXPECT_EQ(framesErr.rfind("kyv: disk/frames/frame-", 0), 0u) << framesErr;
    EXPECT_NE(framesErr.find(".png: No space left on device\n"), std::string::npos) << framesErr;
    EXPECT_GT(std::stoi(Contents(dir / "frames.count")), 0) << "the frames that fitted are there";
}

// An output that is one of the show's own files, or another output, is refused before anything
// is written.
TEST(KyvReliability, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
    const fs::path dir = Scratch();
    fs::create_directories(dir / "show");
    fs::copy_file(fs::path(KYV_ASSET_DIR) / "kyv.002", dir / "show" / "KYV.002");
    const std::string music = Contents(dir / "show" / "KYV.002");
    fs::create_symlink("show/KYV.002", dir / "link.wav");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--wav", "show/KYV.002"}, "--wav show/KYV.002 is the show's own file"},
        {{"--trace", "link.wav"}, "--trace link.wav is the show's own file"},
        {{"--wav", "./show/../show/KYV.002"}, "is the show's own file"},
        {{"--wav", "a.wav", "--trace", "./a.wav"}, "--wav and --trace name the same file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {kKyv, "--headless", "--dir", "show"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child kyv;
        kyv.Start(dir, args);
        ASSERT_TRUE(kyv.Wait());
        EXPECT_EQ(kyv.ExitCode(), 2);
        EXPECT_NE(kyv.Err().find(c.message), std::string::npos) << kyv.Err();
        EXPECT_EQ(Lines(kyv.Err()), 1u);
        EXPECT_EQ(Contents(dir / "show" / "KYV.002"), music);
        EXPECT_FALSE(fs::exists(dir / "a.wav"));
    }
}

// A pseudo-terminal for the dialogue: what kyv writes is read from the master side.
struct Pty {
    int Master = -1;
    std::string SlaveName;
    std::string Seen;
    Pty() {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return;
        SlaveName = ptsname(Master);
    }
    ~Pty() {
        if (Master >= 0) close(Master);
    }
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 20s) {
        return Within(limit, [&] {
            pollfd p{Master, POLLIN, 0};
            while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                char buffer[256];
                const ssize_t n = read(Master, buffer, sizeof buffer);
                if (n <= 0) break;
                Seen.append(buffer, size_t(n));
            }
            return Seen.find(text) != std::string::npos;
        });
    }
    void Type(const std::string& keys) { ASSERT_EQ(write(Master, keys.data(), keys.size()), ssize_t(keys.size())); }
};

// At every prompt of the sound-card dialogue, Ctrl-C typed, SIGINT or SIGTERM ends the program
// with the terminal as it was (echo and line editing back on).
TEST(KyvReliability, TheDialogueEndsOnAStopAtEveryPromptWithTheTerminalRestored) {
    struct Case {
        const char* prompt;
        std::string typedBefore;
        int signal;  // 0: Ctrl-C typed at the terminal
        int code;
    };
    const Case cases[] = {
        {"Gusport", "", 0, 130},         {"Gusport", "", SIGTERM, 143}, {"IRQ : ", "2", SIGINT, 130},
        {"IRQ : ", "2", 0, 130},         {"DMA : ", "211\n", SIGTERM, 143}, {"DMA : ", "211\n", 0, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prompt) + " signal " + std::to_string(c.signal));
        const fs::path dir = Scratch();
        Pty pty;
        ASSERT_FALSE(pty.SlaveName.empty());
        // The slave stays open here too, so its settings can be read after kyv has gone.
        const int slave = open(pty.SlaveName.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        Child kyv;
        kyv.Start(dir, {kKyv, "--headless", "manual"}, {}, pty.SlaveName.c_str());
        ASSERT_TRUE(pty.WaitFor("Gusport"));
        if (!c.typedBefore.empty()) pty.Type(c.typedBefore);
        ASSERT_TRUE(pty.WaitFor(c.prompt)) << pty.Seen;
        std::this_thread::sleep_for(200ms);  // into the read
        if (c.signal) kill(kyv.Pid, c.signal);
        else pty.Type("\x03");
        ASSERT_TRUE(kyv.Wait(30s)) << "still waiting at the prompt";
        EXPECT_EQ(kyv.ExitCode(), c.code) << kyv.Err();
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
        close(slave);
    }
}

// Live without a sound device the show plays silent, and says so once: with no driver, and
// through ALSA with no such device (whose library has messages of its own that stay out).
TEST(KyvReliability, LiveWithoutASoundDeviceSaysSoOnceAndPlaysSilent) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
    const std::vector<std::vector<std::string>> environments = {
        {"SDL_AUDIODRIVER=no-such-driver"},
        {"SDL_AUDIODRIVER=alsa", "AUDIODEV=kyv-no-such-device"},
    };
    for (const auto& env : environments) {
        SCOPED_TRACE(env.back());
        const fs::path dir = Scratch();
        Child kyv;
        kyv.Start(dir, {kKyv, "--trace", "out.csv"}, env);
        // The show goes on in the window at its own pace once the sound device has been tried
        // (a loaded machine may take long to open the window); its trace holds what it reached.
        EXPECT_TRUE(Within(60s, [&] { return kyv.Err().find("no sound device") != std::string::npos; }));
        std::this_thread::sleep_for(3s);
        kill(kyv.Pid, SIGTERM);
        ASSERT_TRUE(kyv.Wait());
        EXPECT_EQ(kyv.ExitCode(), 143);
        EXPECT_NE(Contents(dir / "out.csv").find(",part,story\n"), std::string::npos) << Contents(dir / "out.csv");
        const std::string err = kyv.Err();
        EXPECT_EQ(Lines(err), 1u) << err;
        EXPECT_EQ(err.rfind("kyv: no sound device could be opened (", 0), 0u) << err;
        EXPECT_NE(err.find("the show plays silent"), std::string::npos) << err;
    }
}

}  // namespace
