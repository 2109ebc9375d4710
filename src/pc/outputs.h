// What the machine hands to a back-end: displayed frames, the card's sound and trace events.
// The system's code never sees these; the devices call them as the clock advances.
#pragma once
#include <cstdint>
#include <string_view>

#include "pc/clock.h"

namespace pc {

struct Frame {
    uint64_t Number = 0;             // 1 at the first retrace start of the run
    VTime Time = 0;                  // the retrace start
    const uint8_t* Window = nullptr; // the 65,536 bytes at A000:0000
    const uint8_t* Dac = nullptr;    // 256 x red, green, blue, six bits each
    uint8_t MaxScanLine = 0x41;      // CRT controller register 09h
    uint8_t PelMask = 0xFF;
    bool Graphics = false;           // false in text mode
    // Text mode: the 4,000 bytes of the page at B800:0000, the cursor's cell (CRT registers
    // 0Eh/0Fh, row x 80 + column) and its scan lines (0Ah/0Bh; 0Ah bit 5 hides it).
    const uint8_t* Text = nullptr;
    uint16_t CursorCell = 0;
    uint8_t CursorStart = 0x0D, CursorEnd = 0x0E;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Called at the start of each vertical retrace; the pointers are valid during the call only.
    virtual void OnFrame(const Frame& frame) = 0;
};

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Interleaved left/right 16-bit samples at rateNum / rateDen Hz, ending at virtual time `end`.
    virtual void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen,
                         VTime end) = 0;
};

class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void OnTrace(VTime time, std::string_view event, std::string_view detail) = 0;
};

}  // namespace pc
