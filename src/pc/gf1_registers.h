// The GF1's register map, as the card decodes it and as a driver programs it: the ports at the
// base port B, the register numbers selected through B+103h, the bits of the registers with
// fields, and the latch codes that route the card to an IRQ line and a DMA channel. The card,
// the driver, the option checks and the tests all spell the card through these names.
#pragma once
#include <array>
#include <cstdint>

namespace pc {

// Ports relative to the base port B.
namespace Gf1Port {
constexpr uint16_t kMixControl = 0x000;      // W: inputs, line out, latches enable, latch select
constexpr uint16_t kIrqStatus = 0x006;       // R: see Gf1IrqStatus
constexpr uint16_t kTimerControl = 0x008;    // W: AdLib index (04h selects the timer command); R: timer status
constexpr uint16_t kTimerData = 0x009;       // W: timer command, right after 04h went to B+8
constexpr uint16_t kAdlibIndex = 0x00A;      // R: the last byte written to B+8
constexpr uint16_t kLatch = 0x00B;           // W: IRQ or DMA latch (mix control bit 6), right after B+0
constexpr uint16_t kRegisterControl = 0x00F;
constexpr uint16_t kVoiceSelect = 0x102;
constexpr uint16_t kRegisterSelect = 0x103;
constexpr uint16_t kDataLow = 0x104;         // 16-bit register writes and reads
constexpr uint16_t kDataHigh = 0x105;        // 8-bit register writes and reads
constexpr uint16_t kDramData = 0x107;
}  // namespace Gf1Port

// Register numbers, written to B+103h. A voice register is read at its number + 80h; the
// global registers answer at their number + 80h as well.
namespace Gf1Reg {
constexpr uint8_t kVoiceControl = 0x00;
constexpr uint8_t kFrequency = 0x01;         // bit 0 dropped
constexpr uint8_t kLoopStartHigh = 0x02;
constexpr uint8_t kLoopStartLow = 0x03;
constexpr uint8_t kEndHigh = 0x04;
constexpr uint8_t kEndLow = 0x05;
constexpr uint8_t kRampRate = 0x06;          // bits 7..6 update every 1, 8, 64, 512 frames; 5..0 step
constexpr uint8_t kRampLower = 0x07;
constexpr uint8_t kRampUpper = 0x08;
constexpr uint8_t kVolume = 0x09;            // bits 15..4
constexpr uint8_t kPositionHigh = 0x0A;
constexpr uint8_t kPositionLow = 0x0B;
constexpr uint8_t kPan = 0x0C;               // 0 left .. 15 right
constexpr uint8_t kRampControl = 0x0D;
constexpr uint8_t kActiveVoices = 0x0E;      // bits 4..0: voices - 1
constexpr uint8_t kDmaControl = 0x41;
constexpr uint8_t kDmaAddress = 0x42;        // DRAM address / 16
constexpr uint8_t kDramAddressLow = 0x43;
constexpr uint8_t kDramAddressHigh = 0x44;
constexpr uint8_t kTimerControl = 0x45;
constexpr uint8_t kTimer1Count = 0x46;
constexpr uint8_t kTimer2Count = 0x47;
constexpr uint8_t kSamplingControl = 0x49;
constexpr uint8_t kReset = 0x4C;
constexpr uint8_t kRead = 0x80;              // added to a number to read it
constexpr uint8_t kVoiceIrqSource = 0x8F;    // read; reading acknowledges
constexpr uint8_t kGlobalMask = 0x7F;        // the global registers answer at C1h..CCh too
constexpr uint8_t kVoiceMask = 0xC0;         // zero for the voice registers (writes)
}  // namespace Gf1Reg

// Voice control (00h)
//   x-------  wave IRQ pending
//   -x------  direction: 1 = backwards
//   --x-----  IRQ at the boundary
//   ---x----  bidirectional loop
//   ----x---  loop
//   -----x--  16-bit data
//   ------xx  stop bits: the chip sets bit 0 at a bound without loop; either bit holds the voice
namespace Gf1Voice {
constexpr uint8_t kStopped = 0x01;
constexpr uint8_t kStop = 0x02;
constexpr uint8_t kHalt = 0x03;              // both stop bits: a stopped voice
constexpr uint8_t k16Bit = 0x04;
constexpr uint8_t kLoop = 0x08;
constexpr uint8_t kBidirectional = 0x10;
constexpr uint8_t kIrqEnable = 0x20;
constexpr uint8_t kBackward = 0x40;
constexpr uint8_t kIrqPending = 0x80;
}  // namespace Gf1Voice

// Ramp control (0Dh): the voice control's layout for the volume, with bit 2 the wave's rollover
// (a voice without loop runs on past its end).
namespace Gf1Ramp {
constexpr uint8_t kStopped = 0x01;
constexpr uint8_t kStop = 0x02;
constexpr uint8_t kHalt = 0x03;
constexpr uint8_t kRollover = 0x04;
constexpr uint8_t kLoop = 0x08;
constexpr uint8_t kBidirectional = 0x10;
constexpr uint8_t kIrqEnable = 0x20;
constexpr uint8_t kUp = 0x00;
constexpr uint8_t kDown = 0x40;
constexpr uint8_t kIrqPending = 0x80;
// The update interval: every 1 << (kIntervalShiftPerStep x (rate >> 6)) frames.
constexpr int kIntervalShiftPerStep = 3;
constexpr uint8_t kStepMask = 0x3F;
}  // namespace Gf1Ramp

// Mix control (B+0)
namespace Gf1Mix {
constexpr uint8_t kLineInOff = 0x01;
constexpr uint8_t kLineOutOff = 0x02;
constexpr uint8_t kMicInOn = 0x04;
constexpr uint8_t kLatchesOn = 0x08;         // drives the IRQ and DMA lines
constexpr uint8_t kIrqLatchSelect = 0x40;    // the next B+Bh write sets the IRQ latch, else DMA
}  // namespace Gf1Mix

// IRQ status (B+6)
namespace Gf1IrqStatus {
constexpr uint8_t kTimer1 = 0x04;
constexpr uint8_t kTimer2 = 0x08;
constexpr uint8_t kWave = 0x20;              // of the latched voice
constexpr uint8_t kRamp = 0x40;
constexpr uint8_t kDmaTc = 0x80;
}  // namespace Gf1IrqStatus

// Reset (4Ch)
namespace Gf1Reset {
constexpr uint8_t kRun = 0x01;
constexpr uint8_t kDac = 0x02;
constexpr uint8_t kVoiceIrqs = 0x04;
constexpr uint8_t kMask = 0x07;
}  // namespace Gf1Reset

// DMA control (41h)
namespace Gf1Dma {
constexpr uint8_t kEnable = 0x01;            // cleared by the chip at terminal count
constexpr uint8_t kToSystem = 0x02;          // DRAM -> system memory (not modelled)
constexpr uint8_t kWordChannel = 0x04;
constexpr int kRateShift = 3;                // bits 4..3: the transfer rate's divisor - 1
constexpr uint8_t kIrqEnable = 0x20;
constexpr uint8_t kData16 = 0x40;            // written: 16-bit data
constexpr uint8_t kTcPending = 0x40;         // read: terminal count pending (the read clears it)
constexpr uint8_t kInvert = 0x80;            // flip the sign bit of each sample
}  // namespace Gf1Dma

// Timer control (45h)
namespace Gf1TimerControl {
constexpr uint8_t kAdlibEmulation = 0x01;    // B+9 is AdLib data while set
constexpr uint8_t kTimer1Irq = 0x04;
constexpr uint8_t kTimer2Irq = 0x08;
}  // namespace Gf1TimerControl

// The timer command (B+9 after 04h went to B+8) and the timer status (B+8 read).
namespace Gf1Timer {
constexpr uint8_t kSelectCommand = 0x04;     // to B+8
constexpr uint8_t kStart1 = 0x01;
constexpr uint8_t kStart2 = 0x02;
constexpr uint8_t kMask2 = 0x20;
constexpr uint8_t kMask1 = 0x40;
constexpr uint8_t kClearExpired = 0x80;
// status
constexpr uint8_t kIrq2 = 0x02;
constexpr uint8_t kIrq1 = 0x04;
constexpr uint8_t kExpired2 = 0x20;
constexpr uint8_t kExpired1 = 0x40;
constexpr uint8_t kAnyExpired = 0x80;
}  // namespace Gf1Timer

// Register control (B+Fh): what the next latch write does.
namespace Gf1RegisterControl {
constexpr uint8_t kLatches = 0x00;
constexpr uint8_t kClearIrqs = 0x05;         // the card's pending interrupts
}  // namespace Gf1RegisterControl

// Latch codes. A code (0..7) written to the IRQ or DMA latch names the line or channel below;
// code 0, and DMA codes 6 and 7, name none. The card's IRQ 2 arrives on the AT's IRQ 9.
constexpr uint8_t kGf1NoLine = 0xFF;
constexpr std::array<uint8_t, 8> kGf1IrqOfLatch = {kGf1NoLine, 2, 5, 3, 7, 11, 12, 15};
constexpr std::array<uint8_t, 8> kGf1DmaOfLatch = {kGf1NoLine, 1, 3, 5, 6, 7, kGf1NoLine, kGf1NoLine};

// The codes that name a line or channel, 0 where none does (the inverse of the tables above).
constexpr uint8_t Gf1IrqLatchCode(unsigned irq) {
    for (uint8_t code = 1; code < kGf1IrqOfLatch.size(); ++code)
        if (kGf1IrqOfLatch[code] == irq) return code;
    return 0;
}
constexpr uint8_t Gf1DmaLatchCode(unsigned channel) {
    for (uint8_t code = 1; code < kGf1DmaOfLatch.size(); ++code)
        if (kGf1DmaOfLatch[code] == channel) return code;
    return 0;
}
// The AT line a latch code raises: IRQ 2 is cascaded to IRQ 9.
constexpr uint8_t Gf1IrqLineOfLatch(uint8_t code) {
    const uint8_t irq = kGf1IrqOfLatch[code & 7];
    return irq == 2 ? 9 : irq;
}

}  // namespace pc
