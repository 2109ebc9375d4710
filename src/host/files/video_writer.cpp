#include "host/files/video_writer.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "host/core/file_names.h"
#include "host/core/stop_signals.h"

namespace host {

namespace {

// ffmpeg reads a leading "-" as an option and "name:" as a protocol; the file protocol takes
// the rest as it stands.
std::string FfmpegFile(const std::string& path) { return "file:" + path; }

// The scratch files of a video that goes to a device, in the temporary folder: kyv-video-PID-0.
const std::string kDeviceScratch = "kyv-video-";

std::string EncoderStopped(const std::string& path, const char* what) {
    return path + ": the encoder (ffmpeg) stopped taking the " + what;
}

}  // namespace

VideoWriter::VideoWriter(std::string path, uint32_t audioRateHz, const std::string& preset) : Path(std::move(path)) {
    Y4m = LowercaseExtension(Path) == ".y4m";
    if (!File.Open(Path)) {
        Fail(File.Error);
        return;
    }
    if (Y4m) Out = File.File();
    else StartEncoders(audioRateHz, preset);
    if (Out && !Y4mFrames::WriteHeader(Out)) Fail(FileError(Path, errno));
}

void VideoWriter::StartEncoders(uint32_t audioRateHz, const std::string& preset) {
    // The encoder's picture and the sound wait beside the video (in the temporary folder when
    // the video goes to a device) until they are muxed into it.
    const std::string writing = File.WritingPath();
    const bool beside = writing != Path || std::filesystem::is_regular_file(Path);
    std::string base = writing;
    if (!beside) {
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        RemoveTemporariesOfEndedRuns(temp, kDeviceScratch, {kVideoScratch, kSoundScratch});
        base = (temp / (kDeviceScratch + std::to_string(getpid()) + "-0")).string();
    }
    VideoTemp = base + kVideoScratch;
    AudioTemp = base + kSoundScratch;
    VideoTempSlot = RegisterTemporary(VideoTemp.c_str());
    AudioTempSlot = RegisterTemporary(AudioTemp.c_str());
    // The sound is encoded beside the picture, from a WAV stream through a pipe, and only
    // copied into the file at the end.
    if (Spawn({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "wav", "-i", "-", "-c:a", "aac", "-b:a", "192k",
               FfmpegFile(AudioTemp)},
              true, SoundEncoder))
        Audio = std::make_unique<WavWriter>("/dev/fd/" + std::to_string(fileno(SoundEncoder.Stdin)), audioRateHz);
    // The same Y4M stream goes to the encoder: measured, ffmpeg's own conversion of pal8 frames
    // to YUV (in its one input thread) costs more than the stream's bytes save.
    if (!Audio) {
        Fail("cannot start ffmpeg (is it installed and on PATH?) to write " + Path);
    } else if (!Audio->Ok()) {
        Fail(Audio->Error());
    } else if (!Spawn({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "yuv4mpegpipe", "-i", "-", "-c:v",
                       "libx264", "-preset", preset, "-crf", "18", "-pix_fmt", "yuv420p", FfmpegFile(VideoTemp)},
                      true, Encoder)) {
        Fail("cannot start ffmpeg (is it installed and on PATH?) to write " + Path);
    } else {
        Out = Encoder.Stdin;
    }
}

VideoWriter::~VideoWriter() {
    if (!Finished) Discard();
}

void VideoWriter::Fail(const std::string& error) {
    if (!Failed) ErrorText = error;
    Failed = true;
}

void VideoWriter::OnFrame(const pc::Frame& frame) {
    if (!Out || Failed) return;
    const std::vector<uint8_t>& yuv = Frames.Picture(frame);
    if (Y4m) {
        if (!File.Write("FRAME\n", 6) || !File.Write(yuv.data(), yuv.size())) Fail(File.Error);
    } else if (std::fputs("FRAME\n", Out) < 0 || std::fwrite(yuv.data(), 1, yuv.size(), Out) != yuv.size()) {
        Fail(EncoderStopped(Path, "video"));
    }
}

void VideoWriter::OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) {
    if (!Audio || Failed) return;
    Audio->OnAudio(stereo, frames, rateNum, rateDen, end);
    if (!Audio->Ok()) Fail(EncoderStopped(Path, "sound"));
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
    Out = nullptr;
    if (Y4m) {
        if (!Failed && !File.Commit()) Fail(File.Error);
        if (Failed) File.Discard();
        return !Failed;
    }
    const bool encoded = Wait(Encoder);
    bool hasAudio = false;
    if (Audio) {
        if (!Audio->Finish() && !Failed) Fail(EncoderStopped(Path, "sound"));
        hasAudio = !Failed && Audio->FramesWritten() > 0;
        Audio.reset();
    }
    const bool soundEncoded = SoundEncoder.Pid > 0 && Wait(SoundEncoder);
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
    Out = nullptr;
    Stop(Encoder);
    if (Audio) {
        Audio->Discard();
        Audio.reset();
    }
    Stop(SoundEncoder);
    RemoveScratch();
    File.Discard();
}

}  // namespace host
