// The headless back-end's writers: PNG frames, raw frame dumps, a Y4M or ffmpeg video with the
// sound muxed in, the trace, and a progress bar. Every file is written under a temporary name and
// put in place when complete (see OutputFile), so a failed run leaves the files that were there.
// A failure is one line in Error naming the file; after one, a writer writes nothing more.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/frame_render.h"
#include "host/output_file.h"
#include "host/resampler.h"
#include "host/video_picture.h"
#include "host/wav_writer.h"
#include "pc/outputs.h"

namespace host {

struct FrameRange {
    uint64_t First = 1;
    uint64_t Last = UINT64_MAX;
    bool Contains(uint64_t n) const { return n >= First && n <= Last; }
};

// Parses "A-B" (either side may be empty); false when it is not that form.
bool ParseFrameRange(const std::string& text, FrameRange& range);

// False with `error` ("NAME: reason") set when the file could not be written.
bool WritePng(const std::string& path, int width, int height, const uint8_t* rgb, std::string* error = nullptr);

// One file a frame of the range in a directory: frame-NNNNNN.png, the 640 x 480 picture, or
// frame-NNNNNN.raw, the 65,536 window bytes, the 768 DAC bytes and one byte of register 09h.
// A text frame's window bytes are the 4,000 bytes of its text page, then zeros.
enum class FrameFormat { Png, Raw };

class FrameFiles : public pc::FrameSink {
public:
    FrameFiles(std::string dir, FrameRange range, FrameFormat format)
        : Dir(std::move(dir)), Range(range), Format(format) {}
    void OnFrame(const pc::Frame& frame) override;
    // Set by the first frame that could not be written; no frame is tried after it.
    bool Failed = false;
    std::string Error;

private:
    bool WriteRaw(const pc::Frame& frame, std::string& error);
    std::string Dir;
    FrameRange Range;
    FrameFormat Format;
    FrameRenderer Renderer;
    std::vector<uint8_t> Rgb;
    std::vector<uint8_t> TextWindow;
};

// .y4m written directly (picture only); .mp4, .mkv and others through ffmpeg, with the sound.
// Both take the frames through VideoPicture (video_picture.h).
class VideoWriter : public pc::FrameSink, public pc::AudioSink {
public:
    // `preset`: the video encoder's speed setting (its name), for outputs through ffmpeg.
    VideoWriter(std::string path, uint32_t audioRateHz, const std::string& preset = "veryfast");
    // Without Finish, the file is dropped (as Discard does).
    ~VideoWriter() override;
    bool Ok() const { return !Failed; }
    std::string Error;
    void OnFrame(const pc::Frame& frame) override;
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override;
    // Closes the streams and, for ffmpeg outputs, muxes the encoded sound in; puts the file in
    // place. False on failure, with the old file left as it was.
    bool Finish();
    // Stops the encoder and removes everything written; the old file stays.
    void Discard();

private:
    void Fail(const std::string& error);
    void RemoveScratch();
    std::string Path;
    bool Y4m = true;
    bool Failed = false;
    bool Finished = false;
    OutputFile File;         // the video itself
    std::FILE* Out = nullptr;  // where the frames go: the file, or the encoder's input
    std::string VideoTemp, AudioTemp;
    int VideoTempSlot = -1, AudioTempSlot = -1;
    std::unique_ptr<WavWriter> Audio;  // into the sound encoder's pipe
    Y4mFrames Frames;
    int ChildPid = -1;
    int AudioPid = -1;                  // the sound encoder, running beside the video's
    std::FILE* AudioPipe = nullptr;     // its standard input
};

class TraceFile : public pc::TraceSink {
public:
    explicit TraceFile(const std::string& path);  // "-" = standard output
    // Without Finish, the file is dropped.
    ~TraceFile() override = default;
    bool Ok() const { return Out.IsOpen() && !Out.Failed(); }
    // "NAME: reason" of the first failure; empty while all is well.
    const std::string& Error() const { return Out.Error; }
    void OnTrace(pc::VTime time, std::string_view event, std::string_view detail) override;
    // Closes the file and puts it in place (flushes standard output); false when any line failed.
    bool Finish();
    void Discard() { Out.Discard(); }

private:
    OutputFile Out;
    bool ToStdout = false;
};

// Fans frames and sound out to several sinks.
class FrameFan : public pc::FrameSink {
public:
    std::vector<pc::FrameSink*> Sinks;
    void OnFrame(const pc::Frame& frame) override {
        for (auto* s : Sinks) s->OnFrame(frame);
    }
};
class AudioFan : public pc::AudioSink {
public:
    std::vector<pc::AudioSink*> Sinks;
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override {
        for (auto* s : Sinks) s->OnAudio(stereo, frames, rateNum, rateDen, end);
    }
};

class TraceFan : public pc::TraceSink {
public:
    std::vector<pc::TraceSink*> Sinks;
    void OnTrace(pc::VTime time, std::string_view event, std::string_view detail) override {
        for (auto* s : Sinks) s->OnTrace(time, event, detail);
    }
};

// A bar on standard error: virtual seconds done of an expected total. It ends its line when the
// show returns to text mode, before the farewell comes out. Its carriage-return updates are for a
// terminal: into a file or a pipe it writes nothing.
class Progress : public pc::FrameSink, public pc::TraceSink {
public:
    explicit Progress(double expectedSeconds, std::FILE* stream = stderr);
    ~Progress() override;
    void OnFrame(const pc::Frame& frame) override;
    void OnTrace(pc::VTime, std::string_view event, std::string_view detail) override {
        if (event == "mode" && detail == "3") Done();
    }
    // Draws the bar at `fraction` (0..1) of the way, with the virtual seconds done.
    void Show(double fraction, double seconds);
    void Done();

private:
    double Expected;
    std::FILE* Stream;
    bool Terminal;
    bool Shown = false;
};

}  // namespace host
