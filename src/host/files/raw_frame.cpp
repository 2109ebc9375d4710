/*
 * Lays the frame's window, DAC and scan line register end to end in one file; each write runs only
 * if the one before succeeded.
 */
#include "host/files/raw_frame.h"

#include <algorithm>

#include "host/core/output_file.h"
#include "pc/vga.h"

namespace host {

bool WriteRawFrame(const std::string& path, const pc::Frame& frame, std::vector<uint8_t>& scratch,
                   std::string& error) {
    const uint8_t* window = frame.Window;
    if (!frame.Graphics && frame.Text) {
        // Clearing all 65,536 bytes each time keeps an earlier frame's data out of the part behind
        // the text page.
        scratch.assign(65536, 0);
        std::copy(frame.Text, frame.Text + pc::kTextPageBytes, scratch.begin());
        window = scratch.data();
    }
    OutputFile out;
    const uint8_t reg09 = frame.MaxScanLine;
    if (out.Open(path) && out.Write(window, 65536) && out.Write(frame.Dac, 768) && out.Write(&reg09, 1) &&
        out.Commit())
        return true;
    error = out.Error;
    return false;
}

}  // namespace host
