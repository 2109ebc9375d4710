// The video output: .y4m written directly (picture only); .mp4, .mkv and others through ffmpeg,
// with the sound. Both take the frames through VideoPicture (video_picture.h). The file is
// written under a temporary name and put in place by Finish (see OutputFile).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/core/output_file.h"
#include "host/core/output_writer.h"
#include "host/core/wav_writer.h"
#include "host/files/child_process.h"
#include "host/files/video_picture.h"
#include "pc/outputs.h"

namespace host {

class VideoWriter : public pc::FrameSink, public pc::AudioSink, public OutputWriter {
public:
    // `preset`: the video encoder's speed setting (its name), for outputs through ffmpeg.
    VideoWriter(std::string path, uint32_t audioRateHz, const std::string& preset = "veryfast");
    // Without Finish, the file is dropped (as Discard does).
    ~VideoWriter() override;
    bool Ok() const override { return !Failed; }
    const std::string& Error() const override { return ErrorText; }
    void OnFrame(const pc::Frame& frame) override;
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override;
    // Closes the streams and, for ffmpeg outputs, muxes the encoded sound in; puts the file in
    // place. False on failure, with the old file left as it was.
    bool Finish() override;
    // Stops the encoder and removes everything written; the old file stays.
    void Discard() override;

private:
    void StartEncoders(uint32_t audioRateHz, const std::string& preset);
    void Fail(const std::string& error);
    void RemoveScratch();
    std::string Path;
    std::string ErrorText;
    bool Y4m = true;
    bool Failed = false;
    bool Finished = false;
    OutputFile File;           // the video itself
    std::FILE* Out = nullptr;  // where the frames go: the file, or the encoder's input
    std::string VideoTemp, AudioTemp;
    int VideoTempSlot = -1, AudioTempSlot = -1;
    std::unique_ptr<WavWriter> Audio;  // into the sound encoder's pipe
    Y4mFrames Frames;
    Child Encoder;       // the picture's
    Child SoundEncoder;  // running beside it, fed by Audio
};

}  // namespace host
