/*
 * Writes each frame in the range to its own file, as a PNG or as raw bytes. OnFrame counts the
 * frame and passes it to the writer for the format, which puts its failure into ErrorText. Ok
 * reads that same text, so one failure ends the writing.
 */
#include "host/files/frame_files.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/files/png_file.h"
#include "host/files/raw_frame.h"

namespace host {

namespace {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

std::string FrameName(const std::string& dir, uint64_t n, const char* ext) {
    // Six digits is a minimum: frame 42 becomes frame-000042.png, and even a 20-digit number fits
    // the 32 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06" PRIu64 ".%s", n, ext);
    return (std::filesystem::path(dir) / name).string();
}

}  // namespace

// An empty side keeps its default, so "12-" runs from 12 without end; `range` is untouched on
// failure.
bool ParseFrameRange(const std::string& text, FrameRange& range) {
    size_t dash = text.find('-');
    if (dash == std::string::npos) return false;
    std::string a = text.substr(0, dash), b = text.substr(dash + 1);
    auto number = [](const std::string& s, uint64_t& v) {
        if (s.empty()) return true;
        // At most 18 digits keeps strtoull from overflowing; the digit test also refuses a second
        // dash.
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

void FrameFiles::OnFrame(const pc::Frame& frame) {
    Last = frame.Number;
    if (!Ok() || !Range.Contains(frame.Number)) return;
    ++InRange;
    if (Format == FrameFormat::Raw) {
        WriteRawFrame(FrameName(Dir, frame.Number, "raw"), frame, TextWindow, ErrorText);
        return;
    }
    WritePng(FrameName(Dir, frame.Number, "png"), Renderer.Indexed(frame, kFrameWidth, kFrameHeight), &ErrorText);
}

}  // namespace host
