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

class Vga : public PortDevice {
public:
    Vga(PortBus& bus, Scheduler& clock, Memory& memory);
    ~Vga() override;

    uint8_t In8(uint16_t port) override;
    void Out8(uint16_t port, uint8_t value) override;

    // BIOS int 10h function 00h. Mode 13h clears the window, loads the standard palette and the
    // mode's CRT values; mode 3 fills the text buffer with grey blanks and loads the text DAC.
    void SetMode(uint8_t mode);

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

    PortBus& Bus;
    Scheduler& Clock;
    Memory& Mem;
    uint64_t NextFrame = 1;
    int LastStatusBit = -1;
};

}  // namespace pc
