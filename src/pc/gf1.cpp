#include "pc/gf1.h"

#include <algorithm>
#include <numeric>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pc {

namespace {

constexpr uint32_t kAddressMask = kGf1DramBytes - 1;
constexpr size_t kEmitFrames = 256;  // frames handed to the sink at once (about 6 ms)
// Frames go to the sink 2 x kEmitFrames at a time (11.6 ms at 14 voices): made lazily at about
// that pace, they reach it as soon, in fewer and longer blocks.
constexpr VTime kLazyRenderNs = 11 * kNanosPerMs;

// A write of voice or ramp control: bit 7 with the IRQ enable forces a pending IRQ; bit 7 clear
// clears it.
inline uint8_t WithForcedIrq(uint8_t written) {
    constexpr uint8_t kForce = Gf1Voice::kIrqPending | Gf1Voice::kIrqEnable;
    return uint8_t((written & ~Gf1Voice::kIrqPending) | ((written & kForce) == kForce ? Gf1Voice::kIrqPending : 0));
}

}  // namespace

Gf1::Gf1(PortBus& bus, Scheduler& clock, Pic& pic, DmaControllers& dma, uint16_t base, AudioSink* const& sink)
    : Bus(bus), Clock(clock), Controllers(pic), Dma(dma), Sink(sink), Base(base) {
    bus.Claim(base, 0x10, *this);  // B+0 .. B+Fh
    bus.Claim(uint16_t(base + 0x100), 0x08, *this);  // B+100h .. B+107h
    Epoch = DoneTime = clock.Now();
    // Port accesses that touch the sound render up to their time themselves; in between, the
    // frames are made at least every kLazyRenderNs, or at every step while a voice IRQ may come.
    StreamId = clock.AddStream([this](VTime t) {
        if (t - DoneTime >= kLazyRenderNs || VoiceIrqsLive()) RenderUntil(t);
    });
}

Gf1::~Gf1() {
    for (int t = 0; t < 2; ++t) StopTimer(t);
    if (DmaRequested) Dma.Detach(DmaRequestChannel);
    Clock.RemoveStream(StreamId);
    Bus.Release(Base, 0x10, *this);
    Bus.Release(uint16_t(Base + 0x100), 0x08, *this);
}

uint8_t Gf1::IrqLine() const { return Gf1IrqLineOfLatch(IrqLatch); }
uint8_t Gf1::DmaChannel() const { return kGf1DmaOfLatch[DmaLatch & 7]; }

// --- Ports ------------------------------------------------------------------------------------

void Gf1::RefreshIrqVoices(int v) {
    const Voice& s = Mixer.Voices[v];
    if ((s.Control | s.RampControl) & (Gf1Voice::kIrqEnable | Gf1Voice::kIrqPending)) IrqVoices |= 1u << v;
    else IrqVoices &= ~(1u << v);
}

// Registers whose write changes the sound, or whose read sees the voices move.
bool Gf1::TouchesSound(uint8_t reg) const {
    if ((reg & Gf1Reg::kVoiceMask) == 0) return true;       // voice registers and the voice count
    if (reg == Gf1Reg::kVoiceIrqSource) return VoiceIrqsLive();  // if one can come
    if (reg >= Gf1Reg::kRead && reg < Gf1Reg::kVoiceIrqSource) return true;  // voice reads
    return (reg & Gf1Reg::kGlobalMask) == Gf1Reg::kReset;  // run and DAC
}

uint8_t Gf1::In8(uint16_t port) {
    uint16_t offset = uint16_t(port - Base);
    // The status and the data ports first, the rest out of line.
    switch (offset) {
    case Gf1Port::kIrqStatus:
        if (VoiceIrqsLive()) RenderUntil(Clock.Now());  // the voices may have raised one by now
        return IrqStatus();
    case Gf1Port::kDataLow: return ReadData(false);
    case Gf1Port::kDataHigh: return ReadData(true);
    default: return InControl(offset);
    }
}

uint8_t Gf1::ReadData(bool high) {
    if (TouchesSound(SelectedRegister)) RenderUntil(Clock.Now());
    const uint16_t v = ReadRegister(SelectedRegister);
    BusLatch = uint8_t(high ? v >> 8 : v);
    return BusLatch;
}

uint8_t Gf1::InControl(uint16_t offset) {
    switch (offset) {
    case Gf1Port::kTimerControl: {
        uint8_t v = 0;
        if (TimerExpiredFlag[0] && !TimerMasked[0]) v |= Gf1Timer::kExpired1;
        if (TimerExpiredFlag[1] && !TimerMasked[1]) v |= Gf1Timer::kExpired2;
        if (v) v |= Gf1Timer::kAnyExpired;
        if (TimerIrq[0]) v |= Gf1Timer::kIrq1;
        if (TimerIrq[1]) v |= Gf1Timer::kIrq2;
        return v;
    }
    case Gf1Port::kAdlibIndex: return AdlibIndex;
    case Gf1Port::kVoiceSelect:
    case Gf1Port::kRegisterSelect: return BusLatch;
    case Gf1Port::kDramData: BusLatch = Memory[DramAddress & kAddressMask]; return BusLatch;
    default: return 0xFF;  // mix control and the AdLib ports read nothing meaningful
    }
}

uint16_t Gf1::In16(uint16_t port) {
    (void)port;
    if (TouchesSound(SelectedRegister)) RenderUntil(Clock.Now());
    uint16_t v = ReadRegister(SelectedRegister);
    BusLatch = uint8_t(v >> 8);
    return v;
}

void Gf1::Out16(uint16_t port, uint16_t value) {
    (void)port;
    if (TouchesSound(SelectedRegister)) RenderUntil(Clock.Now());
    LatchArmed = false;
    BusLatch = uint8_t(value >> 8);
    WriteRegister(SelectedRegister, value);
}

void Gf1::Out8(uint16_t port, uint8_t value) {
    uint16_t offset = uint16_t(port - Base);
    // The register file's ports first: nearly every access is one of them. The rest are out of
    // line, so that these need no frame.
    switch (offset) {
    case Gf1Port::kVoiceSelect:
        LatchArmed = false;
        BusLatch = value;
        SelectedVoice = value & 0x1F;
        return;
    case Gf1Port::kRegisterSelect:
        LatchArmed = false;
        BusLatch = value;
        SelectedRegister = value;
        return;
    case Gf1Port::kDataLow:
        LatchArmed = false;
        BusLatch = value;
        DataLow = value;
        return;
    case Gf1Port::kDataHigh: return WriteDataHigh(value);
    default: return OutControl(offset, value);
    }
}

void Gf1::WriteDataHigh(uint8_t value) {
    if (TouchesSound(SelectedRegister)) RenderUntil(Clock.Now());  // the frames so far with the old state
    LatchArmed = false;
    BusLatch = value;
    WriteRegister(SelectedRegister, uint16_t((value << 8) | DataLow));
}

void Gf1::OutControl(uint16_t offset, uint8_t value) {
    // the frames so far are made with the old state
    if (offset == Gf1Port::kMixControl || offset == Gf1Port::kDramData) RenderUntil(Clock.Now());
    if (offset == Gf1Port::kMixControl) {
        MixControl = value;
        LatchArmed = true;  // the next write, if it goes to B+Bh, sets a latch
        UpdateDmaRequest();
        UpdateIrqLine();
        return;
    }
    bool armed = LatchArmed;
    LatchArmed = false;
    if (offset >= Gf1Port::kVoiceSelect) BusLatch = value;
    switch (offset) {
    case Gf1Port::kTimerControl: AdlibIndex = value; break;
    case Gf1Port::kTimerData: WriteTimerCommand(value); break;
    case Gf1Port::kLatch:
        if (armed) WriteLatch(value);
        break;
    case Gf1Port::kRegisterControl: RegisterControl = value; break;
    case Gf1Port::kDramData: WriteDram(DramAddress, value); break;
    default: break;
    }
}

void Gf1::WriteTimerCommand(uint8_t value) {
    // B+9 is a timer command only right after 04h went to B+8; otherwise it is AdLib data.
    if (AdlibIndex != Gf1Timer::kSelectCommand || (TimerControl & Gf1TimerControl::kAdlibEmulation)) return;
    if (value & Gf1Timer::kClearExpired) {
        TimerExpiredFlag[0] = TimerExpiredFlag[1] = false;
        return;
    }
    TimerMasked[0] = value & Gf1Timer::kMask1;
    TimerMasked[1] = value & Gf1Timer::kMask2;
    if (value & Gf1Timer::kStart1) StartTimer(0);
    else StopTimer(0);
    if (value & Gf1Timer::kStart2) StartTimer(1);
    else StopTimer(1);
}

void Gf1::WriteLatch(uint8_t value) {
    switch (RegisterControl) {
    case Gf1RegisterControl::kLatches:
        if (MixControl & Gf1Mix::kIrqLatchSelect) IrqLatch = value;
        else DmaLatch = value;
        break;
    case Gf1RegisterControl::kClearIrqs:
        TimerIrq[0] = TimerIrq[1] = false;
        DmaIrq = false;
        break;
    default: break;  // jumpers and the rest: nothing this machine has
    }
    UpdateDmaRequest();
    UpdateIrqLine();
}

// --- Registers ----------------------------------------------------------------------------

void Gf1::WriteRegister(uint8_t reg, uint16_t value) {
    uint8_t high = uint8_t(value >> 8);
    if ((reg & Gf1Reg::kVoiceMask) == 0) {
        Voice& v = Mixer.Voices[SelectedVoice & 31];
        switch (reg) {
        case Gf1Reg::kVoiceControl:
            v.Control = WithForcedIrq(high);
            RefreshIrqVoices(SelectedVoice & 31);
            LatchNextVoiceIrq();
            break;
        case Gf1Reg::kFrequency: v.Frequency = value & 0xFFFE; break;
        case Gf1Reg::kLoopStartHigh: v.Start = (v.Start & 0xFFFF) | (uint32_t(value & 0x1FFF) << 16); break;
        case Gf1Reg::kLoopStartLow: v.Start = (v.Start & 0x1FFF0000) | (value & 0xFFE0); break;
        case Gf1Reg::kEndHigh: v.End = (v.End & 0xFFFF) | (uint32_t(value & 0x1FFF) << 16); break;
        case Gf1Reg::kEndLow: v.End = (v.End & 0x1FFF0000) | (value & 0xFFE0); break;
        case Gf1Reg::kRampRate: v.RampRate = high; break;
        case Gf1Reg::kRampLower: v.RampStart = high; break;
        case Gf1Reg::kRampUpper: v.RampEnd = high; break;
        case Gf1Reg::kVolume: v.Volume = uint16_t(value >> 4); break;
        case Gf1Reg::kPositionHigh: v.Position = (v.Position & 0xFFFF) | (uint32_t(value & 0x1FFF) << 16); break;
        case Gf1Reg::kPositionLow: v.Position = (v.Position & 0x1FFF0000) | value; break;
        case Gf1Reg::kPan: v.Pan = high & 0x0F; break;
        case Gf1Reg::kRampControl:
            v.RampControl = WithForcedIrq(high);
            RefreshIrqVoices(SelectedVoice & 31);
            LatchNextVoiceIrq();
            break;
        case Gf1Reg::kActiveVoices: SetActiveVoices((high & 0x1F) + 1u); break;
        default: break;
        }
        return;
    }
    WriteGlobalRegister(reg, value);
}

void Gf1::WriteGlobalRegister(uint8_t reg, uint16_t value) {
    uint8_t high = uint8_t(value >> 8);
    switch (reg & Gf1Reg::kGlobalMask) {  // the global registers answer at C1h..CCh as well
    case Gf1Reg::kDmaControl: WriteDmaControl(high); break;
    case Gf1Reg::kDmaAddress: DmaAddress = value; break;
    case Gf1Reg::kDramAddressLow: DramAddress = (DramAddress & 0xF0000) | value; break;
    case Gf1Reg::kDramAddressHigh: DramAddress = (DramAddress & 0xFFFF) | (uint32_t(high & 0x0F) << 16); break;
    case Gf1Reg::kTimerControl:
        TimerControl = high;
        // while an enable bit is 0 its timer's IRQ flag is held clear
        if (!(high & Gf1TimerControl::kTimer1Irq)) TimerIrq[0] = false;
        if (!(high & Gf1TimerControl::kTimer2Irq)) TimerIrq[1] = false;
        UpdateIrqLine();
        break;
    case Gf1Reg::kTimer1Count: TimerCount[0] = high; break;
    case Gf1Reg::kTimer2Count: TimerCount[1] = high; break;
    case Gf1Reg::kSamplingControl: SamplingControl = high; break;  // no recording
    case Gf1Reg::kReset: WriteReset(high); break;
    default: break;
    }
}

uint16_t Gf1::ReadRegister(uint8_t reg) {
    if (reg >= Gf1Reg::kRead && reg <= Gf1Reg::kVoiceIrqSource) {
        const Voice& v = Mixer.Voices[SelectedVoice & 31];
        // Unused bits read as 1, as on the chip.
        switch (reg & ~Gf1Reg::kRead) {
        case Gf1Reg::kVoiceControl: return uint16_t(v.Control << 8);
        case Gf1Reg::kFrequency: return v.Frequency;
        case Gf1Reg::kLoopStartHigh: return uint16_t(0xE000 | (v.Start >> 16));
        case Gf1Reg::kLoopStartLow: return uint16_t(v.Start & 0xFFE0);
        case Gf1Reg::kEndHigh: return uint16_t(0xE000 | (v.End >> 16));
        case Gf1Reg::kEndLow: return uint16_t(v.End & 0xFFE0);
        case Gf1Reg::kRampRate: return uint16_t(v.RampRate << 8);
        case Gf1Reg::kRampLower: return uint16_t(v.RampStart << 8);
        case Gf1Reg::kRampUpper: return uint16_t(v.RampEnd << 8);
        case Gf1Reg::kVolume: return uint16_t((v.Volume << 4) | 0x0F);
        case Gf1Reg::kPositionHigh: return uint16_t(0xE000 | (v.Position >> 16));
        case Gf1Reg::kPositionLow: return uint16_t(v.Position & 0xFFFF);
        case Gf1Reg::kPan: return uint16_t((0xF0 | v.Pan) << 8);
        case Gf1Reg::kRampControl: return uint16_t(v.RampControl << 8);
        case Gf1Reg::kActiveVoices: return uint16_t((0xE0 | (Voices - 1)) << 8);
        case Gf1Reg::kVoiceIrqSource & ~Gf1Reg::kRead: return uint16_t(ReadVoiceIrqSource() << 8);
        }
    }
    switch (reg & Gf1Reg::kGlobalMask) {
    case Gf1Reg::kDmaControl: {
        if (!DmaTcPending && (DmaControl & Gf1Dma::kEnable)) WaitForDma();  // a transfer was asked for
        uint8_t v = uint8_t((DmaControl & ~Gf1Dma::kTcPending) | (DmaTcPending ? Gf1Dma::kTcPending : 0));
        DmaTcPending = false;  // the read acknowledges the terminal count
        DmaIrq = false;
        UpdateIrqLine();
        return uint16_t(v << 8);
    }
    case Gf1Reg::kDmaAddress: return DmaAddress;
    case Gf1Reg::kDramAddressLow: return uint16_t(DramAddress & 0xFFFF);
    case Gf1Reg::kDramAddressHigh: return uint16_t((DramAddress >> 16) << 8);
    case Gf1Reg::kTimerControl: return uint16_t(TimerControl << 8);
    case Gf1Reg::kTimer1Count: return uint16_t(TimerCount[0] << 8);
    case Gf1Reg::kTimer2Count: return uint16_t(TimerCount[1] << 8);
    case Gf1Reg::kSamplingControl: return uint16_t((SamplingControl & 0xBF) << 8);
    case Gf1Reg::kReset: return uint16_t(Reset << 8);
    default: break;
    }
    // A write-only number: nothing drives the bus; the data port shows the last byte moved.
    return uint16_t(BusLatch | (BusLatch << 8));
}

void Gf1::WriteReset(uint8_t value) {
    bool wasRunning = Reset & Gf1Reset::kRun;
    uint8_t v = value & Gf1Reset::kMask;
    // in reset, and in the write that leaves it, DAC and IRQ enables stay 0
    if (!(v & Gf1Reset::kRun) || !wasRunning) v &= Gf1Reset::kRun;
    if (!(v & Gf1Reset::kRun)) {
        // Reset clears the DMA and timer logic, the voice-IRQ latch and the counters; voice
        // registers, the voice count and DRAM stay.
        DmaControl = 0;
        DmaTcPending = false;
        DmaIrq = false;
        UpdateDmaRequest();
        TimerControl = 0;
        for (int t = 0; t < 2; ++t) {
            StopTimer(t);
            TimerMasked[t] = TimerExpiredFlag[t] = TimerIrq[t] = false;
        }
        LatchedVoice = -1;
        Mixer.RampFrame = 0;
    }
    Reset = v;
    UpdateIrqLine();
}

void Gf1::WriteDmaControl(uint8_t value) {
    DmaControl = value;
    if (!(value & Gf1Dma::kIrqEnable)) DmaIrq = false;
    if (value & Gf1Dma::kEnable) DmaCursor = 0;  // a new transfer into DRAM at 42h
    if (DmaRequested) {
        Dma.ClearRequest(DmaRequestChannel);
        DmaRequested = false;
    }
    UpdateDmaRequest();
    UpdateIrqLine();
}

void Gf1::UpdateDmaRequest() {
    uint8_t channel = DmaChannel();
    // Only system memory -> DRAM is modelled; the request line is driven with the latches on.
    bool want = (DmaControl & Gf1Dma::kEnable) && !(DmaControl & Gf1Dma::kToSystem) && (MixControl & Gf1Mix::kLatchesOn) &&
                channel != kGf1NoLine;
    if (want) {
        if (DmaRequested && DmaRequestChannel != channel) Dma.ClearRequest(DmaRequestChannel);
        VTime ns = kGf1DmaNsPerTransfer * (((DmaControl >> Gf1Dma::kRateShift) & 3) + 1);
        Dma.SetRequest(channel, this, ns);
        DmaRequested = true;
        DmaRequestChannel = channel;
    } else if (DmaRequested) {
        Dma.ClearRequest(DmaRequestChannel);
        DmaRequested = false;
    }
}

void Gf1::WaitForDma() {
    VTime done = DmaRequested ? Dma.CompletionTime(DmaRequestChannel) : -1;
    if (done >= 0) Clock.AdvanceTo(done);
    else Clock.AdvanceBy(kDmaPollStepNs);
}

void Gf1::DmaWrite(uint8_t, const uint8_t* data, uint32_t bytes) {
    RenderUntil(Clock.Now());
    const uint32_t start = uint32_t(DmaAddress) << 4;
    const bool invert = DmaControl & Gf1Dma::kInvert, data16 = DmaControl & Gf1Dma::kData16,
               channel16 = DmaControl & Gf1Dma::kWordChannel;
    // Consecutive bytes land on consecutive DRAM addresses up to the end of the memory (a byte
    // channel) or of a 128 K-word half-bank (a word channel, from an even byte on): whole runs.
    for (uint32_t i = 0; i < bytes;) {
        const uint32_t index = DmaCursor + i;
        uint32_t at, run;
        if (!channel16) {
            at = (start + index) & kAddressMask;
            run = kGf1DramBytes - at;
        } else if ((index & 1) == 0) {
            const uint32_t word = (start + index / 2) & kAddressMask;
            at = Gf1WordPhysical(word);
            run = 2 * (0x20000 - (word & 0x1FFFF));
        } else {
            at = Gf1WordPhysical((start + index / 2) & kAddressMask) + 1;
            run = 1;
        }
        run = std::min(run, bytes - i);
        uint8_t* to = Memory.data() + at;
        std::memcpy(to, data + i, run);
        if (invert) {
            // 16-bit data: only the high byte's top bit.
            for (uint32_t k = 0; k < run; ++k)
                if (!data16 || ((index + k) & 1)) to[k] ^= 0x80;
        }
        if (at < kDramMirror) std::memcpy(Memory.data() + kGf1DramBytes + at, to, std::min(run, kDramMirror - at));
        i += run;
    }
    DmaCursor += bytes;
}

void Gf1::WriteDram(uint32_t address, uint8_t value) {
    address &= kAddressMask;
    Memory[address] = value;
    if (address < kDramMirror) Memory[kGf1DramBytes + address] = value;
}

void Gf1::DmaTerminalCount(uint8_t) {
    DmaTcPending = true;
    DmaControl &= uint8_t(~Gf1Dma::kEnable);  // the chip clears the enable at terminal count
    if (DmaControl & Gf1Dma::kIrqEnable) DmaIrq = true;
    UpdateDmaRequest();
    UpdateIrqLine();
}

void Gf1::SetActiveVoices(uint32_t n) {
    n = std::clamp<uint32_t>(n, 14, 32);
    if (n == Voices) return;
    // Frames so far went out at the old rate; the new rate starts now.
    EmitAudio(DoneTime);
    Epoch = DoneTime = Clock.Now();
    FramesDone = 0;
    Voices = n;
}

// --- Timers ----------------------------------------------------------------------------------

void Gf1::StartTimer(int t) {
    if (TimerRunning[t]) return;
    TimerRunning[t] = true;
    VTime tick = t == 0 ? kGf1TimerTickNs : 4 * kGf1TimerTickNs;
    // The prescaler runs freely, so the first count comes at its next step.
    VTime firstStep = (Clock.Now() / tick + 1) * tick;
    VTime overflow = firstStep + VTime(255 - TimerCount[t]) * tick;
    TimerEvent[t] = Clock.At(overflow, [this, t] { TimerExpired(t); });
}

void Gf1::StopTimer(int t) {
    if (!TimerRunning[t]) return;
    TimerRunning[t] = false;
    Clock.Cancel(TimerEvent[t]);
}

void Gf1::TimerExpired(int t) {
    VTime tick = t == 0 ? kGf1TimerTickNs : 4 * kGf1TimerTickNs;
    // Overflow reloads the count in force now.
    TimerEvent[t] = Clock.At(Clock.Now() + VTime(256 - TimerCount[t]) * tick, [this, t] { TimerExpired(t); });
    TimerExpiredFlag[t] = true;
    if (TimerControl & (t == 0 ? Gf1TimerControl::kTimer1Irq : Gf1TimerControl::kTimer2Irq)) TimerIrq[t] = true;
    UpdateIrqLine();
}

// --- Interrupts ------------------------------------------------------------------------------

uint8_t Gf1::IrqStatus() const {
    uint8_t s = 0;
    if (TimerIrq[0]) s |= Gf1IrqStatus::kTimer1;
    if (TimerIrq[1]) s |= Gf1IrqStatus::kTimer2;
    if (LatchedVoice >= 0 && (Reset & Gf1Reset::kVoiceIrqs)) {
        const Voice& v = Mixer.Voices[LatchedVoice];
        if (v.Control & Gf1Voice::kIrqPending) s |= Gf1IrqStatus::kWave;
        if (v.RampControl & Gf1Ramp::kIrqPending) s |= Gf1IrqStatus::kRamp;
    }
    if (DmaIrq) s |= Gf1IrqStatus::kDmaTc;
    return s;
}

// IrqStatus() != 0, without making the byte.
bool Gf1::IrqAsserted() const {
    if (TimerIrq[0] | TimerIrq[1] | DmaIrq) return true;
    if (LatchedVoice < 0 || !(Reset & Gf1Reset::kVoiceIrqs)) return false;
    const Voice& v = Mixer.Voices[LatchedVoice];
    static_assert(Gf1Voice::kIrqPending == Gf1Ramp::kIrqPending);
    return ((v.Control | v.RampControl) & Gf1Voice::kIrqPending) != 0;
}

void Gf1::UpdateIrqLine() {
    if (Rendering) {
        IrqCheckPending = true;  // after the frames, outside the mixer
        return;
    }
    uint8_t line = IrqLine();
    bool high = IrqAsserted() && (MixControl & Gf1Mix::kLatchesOn) && line != kGf1NoLine;
    bool rise = high && !LineHigh;
    LineHigh = high;
    if (rise) Controllers.RaiseIrq(line);  // the 8259 takes edges
}

bool Gf1::IrqPending(int v) const {
    return (Mixer.Voices[v].Control | Mixer.Voices[v].RampControl) & Gf1Voice::kIrqPending;
}

void Gf1::LatchNextVoiceIrq() {
    if (LatchedVoice >= 0 && !IrqPending(LatchedVoice)) LatchedVoice = -1;
    if (LatchedVoice < 0) {
        // a pending bit goes with an enable bit, so only the voices in IrqVoices can have one
        for (uint32_t m = IrqVoices; m != 0; m &= m - 1) {
            const int v = std::countr_zero(m);
            if (IrqPending(v)) {
                LatchedVoice = v;
                break;
            }
        }
    }
    UpdateIrqLine();
}

uint8_t Gf1::ReadVoiceIrqSource() {
    if (LatchedVoice < 0) return uint8_t(0xE0 | LastVoiceIrq);
    // bits 7 and 6 are the wave and ramp IRQs, active low; bit 5 reads 1
    Voice& v = Mixer.Voices[LatchedVoice];
    uint8_t r = uint8_t(0x20 | LatchedVoice);
    if (!(v.Control & Gf1Voice::kIrqPending)) r |= 0x80;
    if (!(v.RampControl & Gf1Ramp::kIrqPending)) r |= 0x40;
    v.Control &= uint8_t(~Gf1Voice::kIrqPending);
    v.RampControl &= uint8_t(~Gf1Ramp::kIrqPending);
    RefreshIrqVoices(LatchedVoice);
    LastVoiceIrq = uint8_t(LatchedVoice);
    LatchedVoice = -1;
    LatchNextVoiceIrq();
    return r;
}

// --- Sound -----------------------------------------------------------------------------------

VTime Gf1::FrameTime(uint64_t k) const {
    return Epoch + VTime((unsigned __int128)k * Voices * uint64_t(kNanosPerSecond) / kGf1FrameRateNum);
}

uint64_t Gf1::FramesDueBefore(VTime t) const {
    if (t <= Epoch) return 0;
    const unsigned __int128 num = (unsigned __int128)(t - Epoch) * kGf1FrameRateNum;
    const unsigned __int128 den = (unsigned __int128)Voices * uint64_t(kNanosPerSecond);
    return uint64_t((num + den - 1) / den);
}

uint64_t Gf1::GridFrameAtOrBefore(VTime t, uint64_t anchor, uint32_t outRateHz) const {
    const uint64_t due = FramesDueBefore(t + 1);  // frames due at or before t
    if (due == 0 || due - 1 <= anchor) return anchor;
    // Output sample j falls on input frame j x 617400 / (outRate x N): every `step` frames.
    const uint64_t step = kGf1FrameRateNum / std::gcd(uint64_t(outRateHz) * Voices, uint64_t(kGf1FrameRateNum));
    return anchor + (due - 1 - anchor) / step * step;
}

void Gf1::RenderUntil(VTime t) {
    if (Rendering || t <= RenderedTo) return;  // accesses at one instant cost one check
    RenderedTo = t;
    if (t <= DoneTime) return;  // frame FramesDone is due only after its time
    // Frames k with FrameTime(k) < t.
    unsigned __int128 num = (unsigned __int128)(t - Epoch) * kGf1FrameRateNum;
    unsigned __int128 den = (unsigned __int128)Voices * uint64_t(kNanosPerSecond);
    uint64_t due = uint64_t((num + den - 1) / den);
    if (due <= FramesDone) return;
    Rendering = true;
    if (SkipSound) {
        Mixer.Skip(MixMode(), due - FramesDone);
        TakeVoiceIrq();
        FramesDone = due;
        DoneTime = FrameTime(FramesDone);
    }
    while (FramesDone < due) {
        // up to a sink's worth at a time: the mixer's block
        uint32_t n = uint32_t(std::min<uint64_t>(due - FramesDone, 2 * kEmitFrames));
        // made in place: the buffer has room for what waits (below 2 x kEmitFrames values) and
        // a block more
        if (Pending.size() < PendingValues + 2 * size_t(n)) Pending.resize(PendingValues + 2 * size_t(n));
        RenderFrames(n, Pending.data() + PendingValues);
        PendingValues += 2 * size_t(n);
        FramesDone += n;
        DoneTime = FrameTime(FramesDone);
        if (PendingValues >= 2 * kEmitFrames) EmitAudio(DoneTime);
    }
    Rendering = false;
    if (IrqCheckPending) {
        IrqCheckPending = false;
        LatchNextVoiceIrq();
    }
}

void Gf1::FlushAudio() {
    RenderUntil(Clock.Now());
    EmitAudio(DoneTime);
}

void Gf1::SetSkipping(bool on) {
    if (on == SkipSound) return;
    RenderUntil(Clock.Now());
    if (on) EmitAudio(DoneTime);
    SkipSound = on;
}

void Gf1::ClearSaturation() {
    RenderUntil(Clock.Now());
    Mixer.Saturation = {};
}

void Gf1::EmitAudio(VTime end) {
    if (PendingValues == 0) return;
    if (Sink) Sink->OnAudio(Pending.data(), PendingValues / 2, kGf1FrameRateNum, Voices, end);
    PendingValues = 0;
}

Gf1MixMode Gf1::MixMode() const {
    Gf1MixMode mode;
    mode.Voices = Voices;
    mode.Running = Reset & Gf1Reset::kRun;
    mode.Audible = (Reset & (Gf1Reset::kRun | Gf1Reset::kDac)) == (Gf1Reset::kRun | Gf1Reset::kDac) &&
                   !(MixControl & Gf1Mix::kLineOutOff);
    // Frame by frame over all voices while a voice IRQ may come, so that they are latched in the
    // order they arise.
    mode.FrameByFrame = ReferenceMixing || VoiceIrqsLive();
    mode.Portable = PortableKernels;
    return mode;
}

void Gf1::RenderFrames(uint32_t frames, int16_t* out) {
    Mixer.Render(MixMode(), frames, out);
    TakeVoiceIrq();
}

void Gf1::TakeVoiceIrq() {
    if (Mixer.FirstIrqVoice >= 0) {
        if (LatchedVoice < 0) LatchedVoice = Mixer.FirstIrqVoice;  // the chip shows one voice at a time
        Mixer.FirstIrqVoice = -1;
        IrqCheckPending = true;
    }
}

}  // namespace pc
