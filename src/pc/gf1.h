// The GF1 sound card at a base port B: 32 voices playing 8- or 16-bit samples from 1 MiB of
// card DRAM with linear interpolation, the 12-bit logarithmic volume with its ramp engine, pan,
// timers 1 and 2, the IRQ status port, the IRQ and DMA latches that route the card to a line of
// the 8259s and a channel of the 8237s, DMA uploads from real-mode memory, and the DRAM port.
// This unit is the ports, timers, IRQ and DMA; the voices and their mixing are the mixer's
// (pc/gf1_mixer.h), and every port, register and bit has its name in pc/gf1_registers.h.
//
// The card renders one stereo 16-bit frame per pass over its N active voices, at 617,400 / N Hz,
// and hands the frames to the machine's AudioSink (rate 617400 / N as rateNum / rateDen) as the
// clock advances. It brings its sound up to the current time before any access that changes or
// reads what the voices do (voice registers, the voice count, reset, mix control, DRAM writes),
// so every frame is computed with the registers in force at its time; other accesses (timers,
// IRQ status, DMA) leave the frames to be made later, at least every 4 ms of virtual time, and
// FlushAudio hands on everything up to now.
//
// Waiting on the card's DMA. A poller sees a transfer end in either of two ways, and both cost
// virtual time (see pc/dma.h for the 8237 side):
//   - the 8237 status port (08h for channels 0..3, D0h for 5..7) shows the channel's
//     terminal-count bit; a status read that finds no bit set advances the clock to the end of
//     the transfer in flight, or by kDmaPollStepNs when none is in flight;
//   - a read of register 41h shows bit 6 (terminal count pending; the read clears it); a read
//     that finds it clear while a transfer is asked for (41h bit 0 set) advances the clock in
//     the same way; with no transfer asked for, the read costs nothing.
// A transfer runs at about 650,000 transfers (bytes, or words on channels 5..7) a second,
// slower by the divisor in 41h bits 4..3, while 41h bit 0 is set, the DMA latch names a channel,
// the latches are enabled (mix control bit 3) and the 8237 channel is unmasked. With no card at
// the port, a masked channel or no DMA latch, no terminal count ever comes and each poll only
// moves the clock on by kDmaPollStepNs.
//
// The IRQ line: the OR of the IRQ status bits (timers, DMA terminal count, and the latched voice
// interrupt while 4Ch bit 2 is set), driven only with the latches enabled; each rise is one
// request on the line of the IRQ latch. Latch code 0 means no line. Timer and DMA interrupts
// come at their exact times; a voice IRQ (wave or ramp end with its enable bit set) is raised
// when the frames that set it are made, i.e. at the next event or port access after it.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "pc/clock.h"
#include "pc/dma.h"
#include "pc/gf1_mixer.h"
#include "pc/gf1_registers.h"
#include "pc/interrupts.h"
#include "pc/outputs.h"
#include "pc/ports.h"
#include "pc/zero_pages.h"

namespace pc {

constexpr uint32_t kGf1FrameRateNum = 617400;  // output rate = 617400 / active voices
constexpr VTime kGf1TimerTickNs = 80'000;      // timer 1 step; timer 2 steps are four of these
constexpr VTime kGf1DmaNsPerTransfer = 1538;   // about 650,000 transfers a second

class Gf1 : public PortDevice, public DmaClient {
public:
    // `sink` is the machine's audio output, read each time frames are handed on.
    Gf1(PortBus& bus, Scheduler& clock, Pic& pic, DmaControllers& dma, uint16_t base, AudioSink* const& sink);
    ~Gf1() override;
    Gf1(const Gf1&) = delete;
    Gf1& operator=(const Gf1&) = delete;

    // PortDevice: B+0..B+Fh and B+100h..B+107h.
    uint8_t In8(uint16_t port) override;
    void Out8(uint16_t port, uint8_t value) override;
    bool DecodesWord(uint16_t port) const override { return port == uint16_t(Base + Gf1Port::kDataLow); }
    uint16_t In16(uint16_t port) override;
    void Out16(uint16_t port, uint16_t value) override;

    // DmaClient.
    void DmaWrite(uint8_t channel, const uint8_t* data, uint32_t bytes) override;
    void DmaTerminalCount(uint8_t channel) override;

    // Renders every frame due before `t` and hands full blocks to the sink.
    void RenderUntil(VTime t);
    // Renders up to now and hands every frame rendered so far to the sink (end of a run).
    void FlushAudio();
    // Fast-forward: while on, the frames are counted and the voices move through them exactly
    // as when they are mixed (positions, loops, ramps, IRQ flags), but nothing is mixed and
    // nothing reaches the sink. Switching brings the sound up to now first; switching it on
    // hands on what was rendered before.
    void SetSkipping(bool on);
    bool Skipping() const { return SkipSound; }

    // The frame clock of the current rate, which starts again when the voice count changes:
    // when it started, when its frame k is due, and how many of its frames are due before `t`.
    VTime FrameClockStart() const { return Epoch; }
    VTime FrameDue(uint64_t k) const { return FrameTime(k); }
    uint64_t FramesDueBefore(VTime t) const;
    // The last frame k due at or before `t` (and not before `anchor`) on which the grid of a
    // conversion to `outRateHz` that began at frame `anchor` has an output sample: k - anchor a
    // whole number of the conversion's steps. A sound started there is converted on the same grid.
    uint64_t GridFrameAtOrBefore(VTime t, uint64_t anchor, uint32_t outRateHz) const;

    uint16_t BasePort() const { return Base; }
    uint32_t ActiveVoices() const { return Voices; }
    uint8_t IrqLine() const;  // 0xFF when the latch names none
    uint8_t DmaChannel() const;  // 0xFF when the latch names none
    // The 1 MiB of DRAM (kGf1DramBytes bytes).
    const uint8_t* Dram() const { return Memory.data(); }

    // Diagnostic: mix every frame voice by voice with the per-frame rules only, to check the
    // block mixer against them.
    bool ReferenceMixing = false;
    // Diagnostic: the block mixer without the processor's vector extensions.
    bool PortableKernels = false;

    // The output samples the card saturated since the count was last cleared.
    const Gf1Saturation& Saturation() const { return Mixer.Saturation; }
    void ClearSaturation();  // from now: the frames due so far are made and counted first

    using Voice = Gf1VoiceState;
    const Voice& VoiceState(int v) const { return Mixer.Voices[v & 31]; }

private:
    // Register file.
    void WriteRegister(uint8_t reg, uint16_t value);
    [[gnu::noinline]] void WriteDataHigh(uint8_t value);
    [[gnu::noinline]] void WriteGlobalRegister(uint8_t reg, uint16_t value);
    [[gnu::noinline]] uint8_t ReadData(bool high);
    [[gnu::noinline]] uint8_t InControl(uint16_t offset);
    [[gnu::noinline]] void OutControl(uint16_t offset, uint8_t value);
    uint16_t ReadRegister(uint8_t reg);
    void WriteReset(uint8_t value);
    void WriteDmaControl(uint8_t value);
    void WriteTimerCommand(uint8_t value);
    void WriteLatch(uint8_t value);
    void SetActiveVoices(uint32_t n);
    uint8_t ReadVoiceIrqSource();

    // Timers.
    void StartTimer(int t);
    void StopTimer(int t);
    void TimerExpired(int t);
    // Interrupt line and DMA request.
    uint8_t IrqStatus() const;
    bool IrqAsserted() const;
    void UpdateIrqLine();
    void UpdateDmaRequest();
    void LatchNextVoiceIrq();
    bool IrqPending(int v) const;  // a wave or ramp IRQ pending on voice v
    // Voices with a wave or ramp IRQ enabled or pending: their frames may raise an interrupt.
    bool VoiceIrqsLive() const { return IrqVoices != 0; }
    void RefreshIrqVoices(int v);
    bool TouchesSound(uint8_t reg) const;
    void WaitForDma();

    // Sound.
    Gf1MixMode MixMode() const;
    void RenderFrames(uint32_t frames, int16_t* out);
    void TakeVoiceIrq();  // the voice whose IRQ the frames raised first, latched if none is
    void EmitAudio(VTime end);
    VTime FrameTime(uint64_t k) const;

    PortBus& Bus;
    Scheduler& Clock;
    Pic& Controllers;
    DmaControllers& Dma;
    AudioSink* const& Sink;
    uint16_t Base;
    uint64_t StreamId = 0;

    void WriteDram(uint32_t address, uint8_t value);
    // DRAM, followed by a copy of its first bytes so that a sample's second tap at the top of
    // memory reads the wrapped address without a mask.
    static constexpr uint32_t kDramMirror = Gf1Mixer::kDramMirror;
    std::vector<uint8_t, ZeroPageAllocator<uint8_t>> Memory =  // zero, each page until first touched
        std::vector<uint8_t, ZeroPageAllocator<uint8_t>>(kGf1DramBytes + kDramMirror);
    Gf1Mixer Mixer{Memory.data()};  // the voices' registers and their frames
    uint32_t Voices = 14;

    // Port state.
    uint8_t SelectedVoice = 0;
    uint8_t SelectedRegister = 0;
    uint8_t DataLow = 0;        // 8-bit write to B+104h, used by the next B+105h write
    uint8_t BusLatch = 0;       // last byte moved through B+102h..B+107h
    uint8_t MixControl = 0x0B;
    bool LatchArmed = false;
    uint8_t RegisterControl = 0;
    uint8_t IrqLatch = 0;
    uint8_t DmaLatch = 0;
    uint8_t AdlibIndex = 0;     // last byte written to B+8

    // Global registers.
    uint8_t Reset = 0x00;       // 4Ch: bit 0 run, bit 1 DAC, bit 2 voice IRQs
    uint8_t DmaControl = 0;     // 41h as written
    bool DmaTcPending = false;
    bool DmaRequested = false;
    uint8_t DmaRequestChannel = 0;
    uint16_t DmaAddress = 0;    // 42h
    uint32_t DmaCursor = 0;     // bytes moved by the transfer so far
    uint32_t DramAddress = 0;   // 43h/44h
    uint8_t TimerControl = 0;   // 45h
    uint8_t TimerCount[2] = {0, 0};  // 46h, 47h
    uint8_t SamplingControl = 0;     // 49h
    bool TimerRunning[2] = {false, false};
    bool TimerMasked[2] = {false, false};
    bool TimerExpiredFlag[2] = {false, false};
    bool TimerIrq[2] = {false, false};
    Scheduler::EventId TimerEvent[2] = {};
    bool DmaIrq = false;
    int LatchedVoice = -1;      // voice whose IRQ the chip shows, -1 none
    uint32_t IrqVoices = 0;     // bit v: voice v has 00h or 0Dh bit 5 or 7 set
    uint8_t LastVoiceIrq = 0;
    bool LineHigh = false;
    bool Rendering = false;
    bool IrqCheckPending = false;
    bool SkipSound = false;

    // Frame clock: frame k of the current rate is due at Epoch + k x N / 617400 s.
    VTime Epoch = 0;
    uint64_t FramesDone = 0;
    VTime DoneTime = 0;         // FrameTime(FramesDone): the next frame is due after it
    VTime RenderedTo = -1;      // time of the last RenderUntil
    std::vector<int16_t> Pending;  // rendered frames not yet handed on: the first PendingValues
    size_t PendingValues = 0;      // (left and right); the vector keeps its size
};

}  // namespace pc
