#include "host/file_outputs.h"

#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/frame_render.h"
#include "host/video_picture.h"
#include "pc/vga.h"

extern char** environ;

namespace host {

namespace {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

std::string FrameName(const std::string& dir, uint64_t n, const char* ext) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06" PRIu64 ".%s", n, ext);
    return (std::filesystem::path(dir) / name).string();
}

// Runs a program with arguments (no shell), optionally with a pipe to its standard input.
struct Child {
    pid_t Pid = -1;
    std::FILE* Stdin = nullptr;
};

bool Spawn(const std::vector<std::string>& args, bool pipeStdin, Child& child) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (pipeStdin) {
        // Close-on-exec, so that a second child does not hold the first one's input open.
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // A child that stops reading must make our writes fail (and be reported), not end us with
    // SIGPIPE; the child itself gets the default back.
    if (pipeStdin) std::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Its own process group: Ctrl-C at the terminal reaches only kyv, which then ends the show
    // and closes the pipe, so the encoder finishes what it was given.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    int rc = posix_spawnp(&child.Pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeStdin) close(fds[0]);
    if (rc != 0) {
        if (pipeStdin) close(fds[1]);
        child.Pid = -1;
        return false;
    }
    if (pipeStdin) child.Stdin = fdopen(fds[1], "wb");
    return true;
}

bool Wait(Child& child) {
    if (child.Stdin) {
        std::fclose(child.Stdin);
        child.Stdin = nullptr;
    }
    if (child.Pid < 0) return false;
    int status = 0;
    while (waitpid(child.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.Pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ffmpeg reads a leading "-" as an option and "name:" as a protocol; the file protocol takes
// the rest as it stands.
std::string FfmpegFile(const std::string& path) { return "file:" + path; }

bool IsY4m(const std::string& path) {
    auto ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = char(std::tolower(uint8_t(c)));
    return ext == ".y4m";
}

}  // namespace

bool ParseFrameRange(const std::string& text, FrameRange& range) {
    size_t dash = text.find('-');
    if (dash == std::string::npos) return false;
    std::string a = text.substr(0, dash), b = text.substr(dash + 1);
    auto number = [](const std::string& s, uint64_t& v) {
        if (s.empty()) return true;
        if (s.find_first_not_of("0123456789") != std::string::npos || s.size() > 18) return false;
        v = std::strtoull(s.c_str(), nullptr, 10);
        return true;
    };
    FrameRange r;
    // Frames are numbered from 1: a first frame of 0 is no frame at all.
    if (!number(a, r.First) || !number(b, r.Last) || r.First == 0 || r.First > r.Last) return false;
    range = r;
    return true;
}

bool WritePng(const std::string& path, int width, int height, const uint8_t* rgb) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<uint8_t*>(rgb + size_t(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

void FrameFiles::OnFrame(const pc::Frame& frame) {
    if (!Range.Contains(frame.Number)) return;
    if (Format == FrameFormat::Raw) {
        if (!WriteRaw(frame)) Failed = true;
        return;
    }
    Renderer.Rgb(frame, kFrameWidth, kFrameHeight, Rgb);
    if (!WritePng(FrameName(Dir, frame.Number, "png"), kFrameWidth, kFrameHeight, Rgb.data())) Failed = true;
}

bool FrameFiles::WriteRaw(const pc::Frame& frame) {
    // a text frame's window bytes are its text page, the rest 0
    const uint8_t* window = frame.Window;
    if (!frame.Graphics && frame.Text) {
        TextWindow.assign(65536, 0);
        std::copy(frame.Text, frame.Text + pc::kTextPageBytes, TextWindow.begin());
        window = TextWindow.data();
    }
    std::FILE* f = std::fopen(FrameName(Dir, frame.Number, "raw").c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(window, 1, 65536, f) == 65536 && std::fwrite(frame.Dac, 1, 768, f) == 768 &&
              std::fputc(frame.MaxScanLine, f) != EOF;
    return std::fclose(f) == 0 && ok;
}

VideoWriter::VideoWriter(std::string path, uint32_t audioRateHz, const std::string& preset) : Path(std::move(path)) {
    Y4m = IsY4m(Path);
    if (Y4m) {
        Out = std::fopen(Path.c_str(), "wb");
        if (!Out) {
            Failed = true;
            Error = "cannot write " + Path;
        }
    } else {
        VideoTemp = Path + ".video.mkv";
        AudioTemp = Path + ".audio.m4a";
        // The sound is encoded beside the picture, from a WAV stream through a pipe, and only
        // copied into the file at the end.
        Child sound;
        if (Spawn({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "wav", "-i", "-", "-c:a", "aac", "-b:a",
                   "192k", FfmpegFile(AudioTemp)},
                  true, sound)) {
            AudioPid = sound.Pid;
            AudioPipe = sound.Stdin;
            Audio = std::make_unique<WavWriter>("/dev/fd/" + std::to_string(fileno(AudioPipe)), audioRateHz);
        }
        Child c;
        // The same Y4M stream goes to the encoder: measured, ffmpeg's own conversion of pal8
        // frames to YUV (in its one input thread) costs more than the stream's bytes save.
        if (!Audio || !Audio->Ok() ||
            !Spawn({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "yuv4mpegpipe", "-i", "-", "-c:v", "libx264",
                    "-preset", preset, "-crf", "18", "-pix_fmt", "yuv420p", FfmpegFile(VideoTemp)},
                   true, c)) {
            Failed = true;
            Error = "cannot start ffmpeg (is it installed and on PATH?) or write " + Path;
        } else {
            Out = c.Stdin;
            ChildPid = c.Pid;
        }
    }
    if (Out) Y4mFrames::WriteHeader(Out);
}

VideoWriter::~VideoWriter() { Finish(); }

void VideoWriter::OnFrame(const pc::Frame& frame) {
    if (!Out || Failed) return;
    if (!Frames.WriteFrame(frame, Out)) {
        Failed = true;
        Error = "video output failed";
    }
}

void VideoWriter::OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) {
    if (Audio) Audio->OnAudio(stereo, frames, rateNum, rateDen, end);
}

bool VideoWriter::Finish() {
    if (Finished) return !Failed;
    Finished = true;
    if (Y4m) {
        if (Out && std::fclose(Out) != 0 && !Failed) {
            Failed = true;
            Error = "writing " + Path + " failed";
        }
        Out = nullptr;
        return !Failed;
    }
    Child c;
    c.Pid = ChildPid;
    c.Stdin = Out;
    Out = nullptr;
    bool encoded = Wait(c);
    bool hasAudio = false;
    if (Audio) {
        Audio->Finish();
        hasAudio = Audio->Ok() && Audio->FramesWritten() > 0;
        Audio.reset();
    }
    Child sound;
    sound.Pid = AudioPid;
    sound.Stdin = AudioPipe;
    AudioPid = -1;
    AudioPipe = nullptr;
    const bool soundEncoded = Wait(sound);
    if (hasAudio && !soundEncoded) {
        Failed = true;
        Error = "ffmpeg could not encode the sound";
    }
    if (!Failed && encoded) {
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", FfmpegFile(VideoTemp)};
        if (hasAudio) args.insert(args.end(), {"-i", FfmpegFile(AudioTemp)});
        args.insert(args.end(), {"-c", "copy", FfmpegFile(Path)});
        Child mux;
        if (!Spawn(args, false, mux) || !Wait(mux)) {
            Failed = true;
            Error = "ffmpeg could not write " + Path;
        }
    } else if (!encoded) {
        Failed = true;
        Error = "ffmpeg could not encode the video";
    }
    std::error_code ec;
    std::filesystem::remove(VideoTemp, ec);
    std::filesystem::remove(AudioTemp, ec);
    return !Failed;
}

TraceFile::TraceFile(const std::string& path) {
    if (path == "-") {
        Out = stdout;
    } else {
        Out = std::fopen(path.c_str(), "w");
        Owned = Out != nullptr;
    }
}

TraceFile::~TraceFile() { Finish(); }

bool TraceFile::Finish() {
    if (Out && (Owned ? std::fclose(Out) : std::fflush(Out)) != 0) Failed = true;
    Out = nullptr;
    return !Failed;
}

void TraceFile::OnTrace(pc::VTime time, std::string_view event, std::string_view detail) {
    if (!Out) return;
    if (std::fprintf(Out, "%.3f,%.*s,%.*s\n", double(time) / double(pc::kNanosPerSecond), int(event.size()),
                     event.data(), int(detail.size()), detail.data()) < 0 ||
        (!Owned && std::fflush(Out) != 0))
        Failed = true;
}

Progress::Progress(double expectedSeconds, std::FILE* stream)
    : Expected(expectedSeconds), Stream(stream), Terminal(isatty(fileno(stream)) == 1) {}

Progress::~Progress() { Done(); }

void Progress::OnFrame(const pc::Frame& frame) {
    if (frame.Number % 35) return;
    const double seconds = double(frame.Time) / double(pc::kNanosPerSecond);
    Show(Expected > 0 ? std::min(1.0, seconds / Expected) : 0, seconds);
}

void Progress::Show(double fraction, double seconds) {
    if (!Terminal) return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    constexpr int kWidth = 40;
    int filled = int(fraction * kWidth);
    std::fprintf(Stream, "\r[%.*s%*s] %3d%%  %6.1f s", filled, "########################################",
                 kWidth - filled, "", int(fraction * 100), seconds);
    std::fflush(Stream);
    Shown = true;
}

void Progress::Done() {
    if (Shown) std::fprintf(Stream, "\n");
    Shown = false;
}

}  // namespace host
