// A frame as the machine holds it, for tools that check the pictures byte by byte: the 65,536
// bytes of the VGA window, the 768 DAC bytes and one byte of CRT register 09h. A text frame's
// window bytes are the 4,000 bytes of its text page, then zeros.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/outputs.h"

namespace host {

constexpr size_t kRawFrameBytes = 65536 + 768 + 1;

// `scratch` holds a text frame's window between calls. False with `error` ("NAME: reason") set
// when the file could not be written.
bool WriteRawFrame(const std::string& path, const pc::Frame& frame, std::vector<uint8_t>& scratch,
                   std::string& error);

}  // namespace host
