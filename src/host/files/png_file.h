// A picture as a PNG file: 8-bit palette indices with the picture's 256 colours, so what a viewer
// shows is exactly the picture's RGB, in a third of the bytes an RGB file would take before
// compression. Written under a temporary name and put in place when complete (see OutputFile).
#pragma once
#include <string>

#include "host/core/frame_render.h"

namespace host {

// False with `error` ("NAME: reason") set when the file could not be written.
bool WritePng(const std::string& path, const IndexedPicture& picture, std::string* error = nullptr);

}  // namespace host
