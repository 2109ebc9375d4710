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
#include "host/stop_signals.h"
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

// An encoder taken out of the writer's fields, which are left empty.
Child Take(int& pid, std::FILE*& in) {
    Child c;
    c.Pid = pid;
    c.Stdin = in;
    pid = -1;
    in = nullptr;
    return c;
}

// Ends an encoder whose output is no longer wanted.
void Stop(int& pid, std::FILE*& in) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    Child c = Take(pid, in);
    Wait(c);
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

bool WritePng(const std::string& path, int width, int height, const uint8_t* rgb, std::string* error) {
    OutputFile out;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!out.Open(path)) return fail(out.Error);
    // libpng's own error routine prints a line of its own; this one only leaves.
    auto quiet = [](png_structp png, png_const_charp) { png_longjmp(png, 1); };
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        const int lost = errno;  // of the write that failed, if one did
        png_destroy_write_struct(&png, &info);
        out.Discard();
        return fail(FileError(path, lost ? lost : EIO));
    }
    png_init_io(png, out.File());
    png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<uint8_t*>(rgb + size_t(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.Commit() || fail(out.Error);
}

void FrameFiles::OnFrame(const pc::Frame& frame) {
    if (Failed || !Range.Contains(frame.Number)) return;
    if (Format == FrameFormat::Raw) {
        Failed = !WriteRaw(frame, Error);
        return;
    }
    Renderer.Rgb(frame, kFrameWidth, kFrameHeight, Rgb);
    Failed = !WritePng(FrameName(Dir, frame.Number, "png"), kFrameWidth, kFrameHeight, Rgb.data(), &Error);
}

bool FrameFiles::WriteRaw(const pc::Frame& frame, std::string& error) {
    // a text frame's window bytes are its text page, the rest 0
    const uint8_t* window = frame.Window;
    if (!frame.Graphics && frame.Text) {
        TextWindow.assign(65536, 0);
        std::copy(frame.Text, frame.Text + pc::kTextPageBytes, TextWindow.begin());
        window = TextWindow.data();
    }
    OutputFile out;
    const uint8_t reg09 = frame.MaxScanLine;
    if (out.Open(FrameName(Dir, frame.Number, "raw")) && out.Write(window, 65536) && out.Write(frame.Dac, 768) &&
        out.Write(&reg09, 1) && out.Commit())
        return true;
    error = out.Error;
    return false;
}

VideoWriter::VideoWriter(std::string path, uint32_t audioRateHz, const std::string& preset) : Path(std::move(path)) {
    Y4m = IsY4m(Path);
    if (!File.Open(Path)) {
        Fail(File.Error);
        return;
    }
    if (Y4m) {
        Out = File.File();
    } else {
        // The encoder's picture and the sound wait beside the video (in the temporary folder
        // when the video goes to a device) until they are muxed into it.
        const std::string writing = File.WritingPath();
        const bool beside = writing != Path || std::filesystem::is_regular_file(Path);
        const std::string base = beside ? writing
                                        : (std::filesystem::temp_directory_path() /
                                           ("kyv-" + std::to_string(getpid()) + "-video")).string();
        VideoTemp = base + ".video.mkv";
        AudioTemp = base + ".audio.m4a";
        VideoTempSlot = RegisterTemporary(VideoTemp.c_str());
        AudioTempSlot = RegisterTemporary(AudioTemp.c_str());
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
        if (!Audio) {
            Fail("cannot start ffmpeg (is it installed and on PATH?) to write " + Path);
        } else if (!Audio->Ok()) {
            Fail(Audio->Error());
        } else if (!Spawn({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "yuv4mpegpipe", "-i", "-",
                           "-c:v", "libx264", "-preset", preset, "-crf", "18", "-pix_fmt", "yuv420p",
                           FfmpegFile(VideoTemp)},
                          true, c)) {
            Fail("cannot start ffmpeg (is it installed and on PATH?) to write " + Path);
        } else {
            Out = c.Stdin;
            ChildPid = c.Pid;
        }
    }
    if (Out && !Y4mFrames::WriteHeader(Out)) Fail(FileError(Path, errno));
}

VideoWriter::~VideoWriter() {
    if (!Finished) Discard();
}

void VideoWriter::Fail(const std::string& error) {
    if (!Failed) Error = error;
    Failed = true;
}

void VideoWriter::OnFrame(const pc::Frame& frame) {
    if (!Out || Failed) return;
    const std::vector<uint8_t>& yuv = Frames.Picture(frame);
    if (Y4m) {
        if (!File.Write("FRAME\n", 6) || !File.Write(yuv.data(), yuv.size())) Fail(File.Error);
    } else if (std::fputs("FRAME\n", Out) < 0 || std::fwrite(yuv.data(), 1, yuv.size(), Out) != yuv.size()) {
        Fail("ffmpeg stopped taking the video for " + Path);
    }
}

void VideoWriter::OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) {
    if (Audio && !Failed) Audio->OnAudio(stereo, frames, rateNum, rateDen, end);
}

void VideoWriter::RemoveScratch() {
    std::error_code ec;
    if (!VideoTemp.empty()) std::filesystem::remove(VideoTemp, ec);
    if (!AudioTemp.empty()) std::filesystem::remove(AudioTemp, ec);
    UnregisterTemporary(VideoTempSlot);
    UnregisterTemporary(AudioTempSlot);
    VideoTempSlot = AudioTempSlot = -1;
}

bool VideoWriter::Finish() {
    if (Finished) return !Failed;
    Finished = true;
    if (Y4m) {
        Out = nullptr;
        if (!Failed && !File.Commit()) Fail(File.Error);
        if (Failed) File.Discard();
        return !Failed;
    }
    Child c = Take(ChildPid, Out);
    const bool encoded = Wait(c);
    bool hasAudio = false;
    if (Audio) {
        if (!Audio->Finish() && !Failed) Fail(Audio->Error());
        hasAudio = !Failed && Audio->FramesWritten() > 0;
        Audio.reset();
    }
    Child sound = Take(AudioPid, AudioPipe);
    const bool soundEncoded = sound.Pid > 0 && Wait(sound);
    if (!Failed && hasAudio && !soundEncoded) Fail("ffmpeg could not encode the sound for " + Path);
    if (!Failed && !encoded) Fail("ffmpeg could not encode the video for " + Path);
    if (!Failed) {
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", FfmpegFile(VideoTemp)};
        if (hasAudio) args.insert(args.end(), {"-i", FfmpegFile(AudioTemp)});
        args.insert(args.end(), {"-c", "copy", FfmpegFile(File.WritingPath())});
        Child mux;
        if (!Spawn(args, false, mux) || !Wait(mux)) Fail("ffmpeg could not write " + Path);
    }
    RemoveScratch();
    if (!Failed && !File.Commit()) Fail(File.Error);
    if (Failed) File.Discard();
    return !Failed;
}

void VideoWriter::Discard() {
    Finished = true;
    Stop(ChildPid, Out);
    Out = nullptr;
    if (Audio) {
        Audio->Discard();
        Audio.reset();
    }
    Stop(AudioPid, AudioPipe);
    RemoveScratch();
    File.Discard();
}

TraceFile::TraceFile(const std::string& path) : ToStdout(path == "-") { Out.Open(path); }

bool TraceFile::Finish() {
    if (!Out.IsOpen()) return false;
    return Out.Commit();
}

void TraceFile::OnTrace(pc::VTime time, std::string_view event, std::string_view detail) {
    if (!Ok()) return;
    char seconds[32];
    const int n = std::snprintf(seconds, sizeof seconds, "%.3f,", double(time) / double(pc::kNanosPerSecond));
    std::string line(seconds, size_t(std::max(n, 0)));
    line.append(event).append(",").append(detail).append("\n");
    // Standard output goes line by line, for whoever reads it as the show runs.
    if (Out.Write(line.data(), line.size()) && ToStdout) Out.Flush();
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
