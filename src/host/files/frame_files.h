// Frame folders: one file a frame of the range, frame-NNNNNN.png (the 640 x 480 picture, see
// png_file.h) or frame-NNNNNN.raw (the machine's bytes, see raw_frame.h). Each file is complete
// when it appears; after a frame that could not be written none is tried.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/frame_render.h"
#include "host/core/output_writer.h"
#include "pc/outputs.h"

namespace host {

struct FrameRange {
    uint64_t First = 1;
    uint64_t Last = UINT64_MAX;
    bool Contains(uint64_t n) const { return n >= First && n <= Last; }
};

// Parses "A-B" (either side may be empty); false when it is not that form.
bool ParseFrameRange(const std::string& text, FrameRange& range);

enum class FrameFormat { Png, Raw };

class FrameFiles : public pc::FrameSink, public OutputWriter {
public:
    FrameFiles(std::string dir, FrameRange range, FrameFormat format)
        : Dir(std::move(dir)), Range(range), Format(format) {}
    void OnFrame(const pc::Frame& frame) override;
    bool Ok() const override { return ErrorText.empty(); }
    const std::string& Error() const override { return ErrorText; }
    // Each frame's file is in place as soon as it is written: nothing is left to do.
    bool Finish() override { return Ok(); }
    // The frames written stay: each one is complete.
    void Discard() override {}
    // Frames in the range (written or tried), and the last frame number seen at all.
    uint64_t FramesInRange() const { return InRange; }
    uint64_t LastFrame() const { return Last; }

private:
    std::string Dir;
    FrameRange Range;
    FrameFormat Format;
    std::string ErrorText;
    uint64_t InRange = 0, Last = 0;
    FrameRenderer Renderer;
    std::vector<uint8_t> TextWindow;
};

}  // namespace host
