// The VGA as mode 13h and text mode use it: the 64 KiB window at A000h (plain memory), the DAC
// with six-bit storage and its read/write index protocol, the input status register with the
// vertical retrace, CRT controller register 09h, and the BIOS mode set. At the start of every
// vertical retrace the displayed frame goes to the frame sink.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "pc/clock.h"
#include "pc/memory.h"
#include "pc/outputs.h"
#include "pc/ports.h"

namespace pc {

// Mode 13h timing: 25.175 MHz dot clock, 800 dots x 449 lines per frame (about 70.086 Hz);
// the retrace pulse lasts two lines.
constexpr VTime RetraceStart(uint64_t k) { return VTime(k * 14'368'000'000ull / 1007ull); }
constexpr VTime kRetraceLengthNs = 63'555;
constexpr uint32_t kVgaWindow = 0xA0000;

// Mode 3: 80 x 25 cells at B800:0000, a character byte and an attribute byte each (bits 0-3
// foreground, 4-6 background, 7 blink).
constexpr uint32_t kTextPage = 0xB8000;
constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;
constexpr size_t kTextPageBytes = size_t(kTextColumns) * kTextRows * 2;
// The attribute controller's palette registers in mode 3: text colour -> DAC entry.
constexpr uint8_t kTextPalette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                      0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

class Vga : public PortDevice {
public:
    Vga(PortBus& bus, Scheduler& clock, Memory& memory);
    ~Vga() override;

    uint8_t In8(uint16_t port) override;
    void Out8(uint16_t port, uint8_t value) override;

    // BIOS int 10h function 00h. Mode 13h clears the window, loads the standard palette and the
    // mode's CRT values; mode 3 fills the text buffer with grey blanks and loads the text DAC.
    void SetMode(uint8_t mode);

    // The BIOS teletype (int 10h function 0Eh) on page 0, writing `attribute` with the character:
    // BEL rings (nothing here), BS moves back a column (not past 0), LF down a line, CR to
    // column 0; column 80 wraps to the next line, and moving down past row 24 scrolls the page
    // up a line, the new line blank in `attribute`.
    void Teletype(uint8_t ch, uint8_t attribute);
    // The page blank in `attribute`, the cursor home.
    void ClearText(uint8_t attribute);
    // The cursor of page 0 as the BIOS keeps it (0040:0050h) and the CRT shows it (0Eh/0Fh).
    void SetCursor(int row, int column);
    int CursorRow() const;
    int CursorColumn() const;

    static uint64_t FrameIndex(VTime t);
    bool InRetrace(VTime t) const;
    // Start of the first retrace strictly after t.
    VTime NextRetraceStart(VTime t) const;

    uint8_t Mode = 3;
    std::array<uint8_t, 768> Dac = {};
    std::array<uint8_t, 0x19> Crtc = {};
    uint8_t CrtcIndex = 0;
    uint8_t PelMask = 0xFF;
    uint8_t WriteIndex = 0, ReadIndex = 0;
    uint8_t WritePhase = 0, ReadPhase = 0;
    uint8_t WriteLatch[3] = {};
    uint8_t DacState = 0;
    uint64_t FramesShown = 0;

    FrameSink* Sink = nullptr;
    // Called after a status read advanced the clock, so the machine can react to the host
    // (a quit request) at the foreground's wait.
    std::function<void()> OnWait;

private:
    void ScheduleRetrace();
    void OnRetraceStart();
    void ScrollText(uint8_t attribute);

    PortBus& Bus;
    Scheduler& Clock;
    Memory& Mem;
    uint64_t NextFrame = 1;
    int LastStatusBit = -1;
};

}  // namespace pc
