#include "pc/gf1.h"

#include <algorithm>

namespace pc {

namespace {

constexpr uint32_t kPositionMask = 0x1FFFFFFF;  // 20-bit address x 512 + 9-bit fraction
constexpr uint32_t kAddressMask = kGf1DramBytes - 1;
constexpr uint32_t kBlockFrames = 256;
constexpr size_t kEmitFrames = 512;  // frames handed to the sink at once (about 12 ms)

// Pan attenuation in 16ths of a volume step, by pan 0..14; index 15 is silence.
constexpr int kPanAttenuation[15] = {0, 2, 4, 6, 8, 9, 12, 14, 16, 21, 25, 30, 38, 46, 64};

// IRQ latch code -> IRQ line (code 1, IRQ 2, is IRQ 9 on the AT); 0xFF = none.
constexpr uint8_t kIrqOfCode[8] = {0xFF, 9, 5, 3, 7, 11, 12, 15};
// DMA latch code -> channel; 6 and 7 are invalid.
constexpr uint8_t kDmaOfCode[8] = {0xFF, 1, 3, 5, 6, 7, 0xFF, 0xFF};

// Volume after pan: the 12-bit volume less the side's attenuation; negative = silent.
int SideVolume(uint16_t volume, uint8_t pan, bool right) {
    int index = right ? 15 - pan : pan;
    if (index == 15) return -1;
    return int(volume) - 16 * kPanAttenuation[index];
}

// The card's gain: y = ((x (256 + m)) >> 9) >> (15 - e), two floor shifts that make one.
struct Gain {
    int32_t Factor = 0;  // 0 for silence
    int Shift = 0;
};
Gain GainOf(int sideVolume) {
    if (sideVolume < 0) return {0, 0};
    return {256 + (sideVolume & 0xFF), 24 - (sideVolume >> 8)};
}

// 16-bit voices: register address -> physical byte address of the word.
inline uint32_t WordPhysical(uint32_t a) { return (a & 0xC0000) | ((a & 0x1FFFF) << 1); }

inline int32_t Interpolate8(const uint8_t* mem, uint32_t position) {
    uint32_t a = position >> 9;
    int32_t f = int32_t((position >> 1) & 0xFF);  // 8 fraction bits; bit 0 only accumulates
    int32_t b0 = int8_t(mem[a]);
    int32_t b1 = int8_t(mem[(a + 1) & kAddressMask]);
    // ((b0 x 256)(256 - f) >> 8) + ((b1 x 256) f >> 8), exact without the shifts
    return b0 * 256 + (b1 - b0) * f;
}

inline int32_t Interpolate16(const uint8_t* mem, uint32_t position) {
    uint32_t a = position >> 9;
    int32_t f = int32_t((position >> 1) & 0xFF);
    uint32_t p0 = WordPhysical(a), p1 = WordPhysical((a + 1) & kAddressMask);
    int32_t s0 = int16_t(mem[p0] | (mem[p0 + 1] << 8));
    int32_t s1 = int16_t(mem[p1] | (mem[p1 + 1] << 8));
    return ((s0 * (256 - f)) >> 8) + ((s1 * f) >> 8);
}

// n frames of one voice whose position moves by a fixed step without reaching its bound.
template <bool k16, bool kDown>
void MixRun(const uint8_t* mem, uint32_t position, uint32_t step, uint32_t n, Gain l, Gain r,
            int32_t* left, int32_t* right) {
    for (uint32_t j = 0; j < n; ++j) {
        int32_t x = k16 ? Interpolate16(mem, position) : Interpolate8(mem, position);
        left[j] += (x * l.Factor) >> l.Shift;
        right[j] += (x * r.Factor) >> r.Shift;
        position = kDown ? position - step : position + step;
    }
}

}  // namespace

Gf1::Gf1(PortBus& bus, Scheduler& clock, Pic& pic, DmaControllers& dma, uint16_t base, AudioSink* const& sink)
    : Bus(bus), Clock(clock), Controllers(pic), Dma(dma), Sink(sink), Base(base) {
    bus.Claim(base, 0x10, *this);
    bus.Claim(uint16_t(base + 0x100), 0x08, *this);
    Epoch = clock.Now();
    StreamId = clock.AddStream([this](VTime t) { RenderUntil(t); });
}

Gf1::~Gf1() {
    for (int t = 0; t < 2; ++t) StopTimer(t);
    if (DmaRequested) Dma.ClearRequest(DmaRequestChannel);
    Clock.RemoveStream(StreamId);
    Bus.Release(Base, 0x10, *this);
    Bus.Release(uint16_t(Base + 0x100), 0x08, *this);
}

uint8_t Gf1::IrqLine() const { return kIrqOfCode[IrqLatch & 7]; }
uint8_t Gf1::DmaChannel() const { return kDmaOfCode[DmaLatch & 7]; }

// --- Ports ------------------------------------------------------------------------------------

uint8_t Gf1::In8(uint16_t port) {
    RenderUntil(Clock.Now());
    uint16_t offset = uint16_t(port - Base);
    switch (offset) {
    case 0x006: return IrqStatus();
    case 0x008: {
        uint8_t v = 0;
        if (TimerExpiredFlag[0] && !TimerMasked[0]) v |= 0x40;
        if (TimerExpiredFlag[1] && !TimerMasked[1]) v |= 0x20;
        if (v) v |= 0x80;
        if (TimerIrq[0]) v |= 0x04;
        if (TimerIrq[1]) v |= 0x02;
        return v;
    }
    case 0x00A: return AdlibIndex;
    case 0x102:
    case 0x103: return BusLatch;
    case 0x104: BusLatch = uint8_t(ReadRegister(SelectedRegister)); return BusLatch;
    case 0x105: BusLatch = uint8_t(ReadRegister(SelectedRegister) >> 8); return BusLatch;
    case 0x107: BusLatch = Memory[DramAddress & kAddressMask]; return BusLatch;
    default: return 0xFF;  // mix control and the AdLib ports read nothing meaningful
    }
}

uint16_t Gf1::In16(uint16_t port) {
    (void)port;
    RenderUntil(Clock.Now());
    uint16_t v = ReadRegister(SelectedRegister);
    BusLatch = uint8_t(v >> 8);
    return v;
}

void Gf1::Out16(uint16_t port, uint16_t value) {
    (void)port;
    RenderUntil(Clock.Now());
    LatchArmed = false;
    BusLatch = uint8_t(value >> 8);
    WriteRegister(SelectedRegister, value);
}

void Gf1::Out8(uint16_t port, uint8_t value) {
    RenderUntil(Clock.Now());  // the frames so far were made with the old state
    uint16_t offset = uint16_t(port - Base);
    if (offset == 0x000) {
        MixControl = value;
        LatchArmed = true;  // the next write, if it goes to B+Bh, sets a latch
        UpdateDmaRequest();
        UpdateIrqLine();
        return;
    }
    bool armed = LatchArmed;
    LatchArmed = false;
    if (offset >= 0x102) BusLatch = value;
    switch (offset) {
    case 0x008: AdlibIndex = value; break;
    case 0x009: WriteTimerCommand(value); break;
    case 0x00B:
        if (armed) WriteLatch(value);
        break;
    case 0x00F: RegisterControl = value; break;
    case 0x102: SelectedVoice = value & 0x1F; break;
    case 0x103: SelectedRegister = value; break;
    case 0x104: DataLow = value; break;
    case 0x105: WriteRegister(SelectedRegister, uint16_t((value << 8) | DataLow)); break;
    case 0x107: Memory[DramAddress & kAddressMask] = value; break;
    default: break;
    }
}

void Gf1::WriteTimerCommand(uint8_t value) {
    // B+9 is a timer command only right after 04h went to B+8; otherwise it is AdLib data.
    if (AdlibIndex != 0x04 || (TimerControl & 0x01)) return;
    if (value & 0x80) {
        TimerExpiredFlag[0] = TimerExpiredFlag[1] = false;
        return;
    }
    TimerMasked[0] = value & 0x40;
    TimerMasked[1] = value & 0x20;
    if (value & 0x01) StartTimer(0);
    else StopTimer(0);
    if (value & 0x02) StartTimer(1);
    else StopTimer(1);
}

void Gf1::WriteLatch(uint8_t value) {
    switch (RegisterControl) {
    case 0x00:
        if (MixControl & 0x40) IrqLatch = value;
        else DmaLatch = value;
        break;
    case 0x05:  // clear the card's pending interrupts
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
    if ((reg & 0xC0) == 0) {
        Voice& v = VoiceRegs[SelectedVoice & 31];
        switch (reg) {
        case 0x00:
            // bit 7 with bit 5 forces a pending wave IRQ; bit 7 clear clears it
            v.Control = uint8_t((high & 0x7F) | ((high & 0xA0) == 0xA0 ? 0x80 : 0));
            LatchNextVoiceIrq();
            break;
        case 0x01: v.Frequency = value & 0xFFFE; break;
        case 0x02: v.Start = (v.Start & 0xFFFF) | (uint32_t(value & 0x1FFF) << 16); break;
        case 0x03: v.Start = (v.Start & 0x1FFF0000) | (value & 0xFFE0); break;
        case 0x04: v.End = (v.End & 0xFFFF) | (uint32_t(value & 0x1FFF) << 16); break;
        case 0x05: v.End = (v.End & 0x1FFF0000) | (value & 0xFFE0); break;
        case 0x06: v.RampRate = high; break;
        case 0x07: v.RampStart = high; break;
        case 0x08: v.RampEnd = high; break;
        case 0x09: v.Volume = uint16_t(value >> 4); break;
        case 0x0A: v.Position = (v.Position & 0xFFFF) | (uint32_t(value & 0x1FFF) << 16); break;
        case 0x0B: v.Position = (v.Position & 0x1FFF0000) | value; break;
        case 0x0C: v.Pan = high & 0x0F; break;
        case 0x0D:
            v.RampControl = uint8_t((high & 0x7F) | ((high & 0xA0) == 0xA0 ? 0x80 : 0));
            LatchNextVoiceIrq();
            break;
        case 0x0E: SetActiveVoices((high & 0x1F) + 1u); break;
        default: break;
        }
        return;
    }
    switch (reg & 0x7F) {  // the global registers answer at C1h..CCh as well
    case 0x41: WriteDmaControl(high); break;
    case 0x42: DmaAddress = value; break;
    case 0x43: DramAddress = (DramAddress & 0xF0000) | value; break;
    case 0x44: DramAddress = (DramAddress & 0xFFFF) | (uint32_t(high & 0x0F) << 16); break;
    case 0x45:
        TimerControl = high;
        // while an enable bit is 0 its timer's IRQ flag is held clear
        if (!(high & 0x04)) TimerIrq[0] = false;
        if (!(high & 0x08)) TimerIrq[1] = false;
        UpdateIrqLine();
        break;
    case 0x46: TimerCount[0] = high; break;
    case 0x47: TimerCount[1] = high; break;
    case 0x49: SamplingControl = high; break;  // no recording
    case 0x4C: WriteReset(high); break;
    default: break;
    }
}

uint16_t Gf1::ReadRegister(uint8_t reg) {
    if (reg >= 0x80 && reg <= 0x8F) {
        const Voice& v = VoiceRegs[SelectedVoice & 31];
        // Unused bits read as 1, as on the chip.
        switch (reg) {
        case 0x80: return uint16_t(v.Control << 8);
        case 0x81: return v.Frequency;
        case 0x82: return uint16_t(0xE000 | (v.Start >> 16));
        case 0x83: return uint16_t(v.Start & 0xFFE0);
        case 0x84: return uint16_t(0xE000 | (v.End >> 16));
        case 0x85: return uint16_t(v.End & 0xFFE0);
        case 0x86: return uint16_t(v.RampRate << 8);
        case 0x87: return uint16_t(v.RampStart << 8);
        case 0x88: return uint16_t(v.RampEnd << 8);
        case 0x89: return uint16_t((v.Volume << 4) | 0x0F);
        case 0x8A: return uint16_t(0xE000 | (v.Position >> 16));
        case 0x8B: return uint16_t(v.Position & 0xFFFF);
        case 0x8C: return uint16_t((0xF0 | v.Pan) << 8);
        case 0x8D: return uint16_t(v.RampControl << 8);
        case 0x8E: return uint16_t((0xE0 | (Voices - 1)) << 8);
        case 0x8F: return uint16_t(ReadVoiceIrqSource() << 8);
        }
    }
    switch (reg & 0x7F) {
    case 0x41: {
        if (!DmaTcPending) WaitForDma();
        uint8_t v = uint8_t((DmaControl & 0xBF) | (DmaTcPending ? 0x40 : 0));
        DmaTcPending = false;  // the read acknowledges the terminal count
        DmaIrq = false;
        UpdateIrqLine();
        return uint16_t(v << 8);
    }
    case 0x42: return DmaAddress;
    case 0x43: return uint16_t(DramAddress & 0xFFFF);
    case 0x44: return uint16_t((DramAddress >> 16) << 8);
    case 0x45: return uint16_t(TimerControl << 8);
    case 0x46: return uint16_t(TimerCount[0] << 8);
    case 0x47: return uint16_t(TimerCount[1] << 8);
    case 0x49: return uint16_t((SamplingControl & 0xBF) << 8);
    case 0x4C: return uint16_t(Reset << 8);
    default: break;
    }
    // A write-only number: nothing drives the bus; the data port shows the last byte moved.
    return uint16_t(BusLatch | (BusLatch << 8));
}

void Gf1::WriteReset(uint8_t value) {
    bool wasRunning = Reset & 0x01;
    uint8_t v = value & 0x07;
    // in reset, and in the write that leaves it, DAC and IRQ enables stay 0
    if (!(v & 0x01) || !wasRunning) v &= 0x01;
    if (!(v & 0x01)) {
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
        RampFrame = 0;
    }
    Reset = v;
    UpdateIrqLine();
}

void Gf1::WriteDmaControl(uint8_t value) {
    DmaControl = value;
    if (!(value & 0x20)) DmaIrq = false;
    if (value & 0x01) DmaCursor = 0;  // a new transfer into DRAM at 42h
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
    bool want = (DmaControl & 0x01) && !(DmaControl & 0x02) && (MixControl & 0x08) && channel != 0xFF;
    if (want) {
        if (DmaRequested && DmaRequestChannel != channel) Dma.ClearRequest(DmaRequestChannel);
        VTime ns = kGf1DmaNsPerTransfer * (((DmaControl >> 3) & 3) + 1);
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
    uint32_t start = uint32_t(DmaAddress) << 4;
    bool invert = DmaControl & 0x80, data16 = DmaControl & 0x40, channel16 = DmaControl & 0x04;
    for (uint32_t i = 0; i < bytes; ++i) {
        uint32_t index = DmaCursor + i;
        uint8_t b = data[i];
        if (invert && (!data16 || (index & 1))) b ^= 0x80;  // 16-bit data: the high byte's top bit
        uint32_t at = channel16 ? WordPhysical((start + index / 2) & kAddressMask) + (index & 1) : start + index;
        Memory[at & kAddressMask] = b;
    }
    DmaCursor += bytes;
}

void Gf1::DmaTerminalCount(uint8_t) {
    DmaTcPending = true;
    DmaControl &= 0xFE;  // the chip clears the enable at terminal count
    if (DmaControl & 0x20) DmaIrq = true;
    UpdateDmaRequest();
    UpdateIrqLine();
}

void Gf1::SetActiveVoices(uint32_t n) {
    n = std::clamp<uint32_t>(n, 14, 32);
    if (n == Voices) return;
    // Frames so far went out at the old rate; the new rate starts now.
    EmitAudio(FrameTime(FramesDone));
    Epoch = Clock.Now();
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
    if (TimerControl & (t == 0 ? 0x04 : 0x08)) TimerIrq[t] = true;
    UpdateIrqLine();
}

// --- Interrupts ------------------------------------------------------------------------------

uint8_t Gf1::IrqStatus() const {
    uint8_t s = 0;
    if (TimerIrq[0]) s |= 0x04;
    if (TimerIrq[1]) s |= 0x08;
    if (LatchedVoice >= 0 && (Reset & 0x04)) {
        const Voice& v = VoiceRegs[LatchedVoice];
        if (v.Control & 0x80) s |= 0x20;
        if (v.RampControl & 0x80) s |= 0x40;
    }
    if (DmaIrq) s |= 0x80;
    return s;
}

void Gf1::UpdateIrqLine() {
    if (Rendering) {
        IrqCheckPending = true;  // after the frames, outside the mixer
        return;
    }
    uint8_t line = IrqLine();
    bool high = IrqStatus() != 0 && (MixControl & 0x08) && line != 0xFF;
    bool rise = high && !LineHigh;
    LineHigh = high;
    if (rise) Controllers.RaiseIrq(line);  // the 8259 takes edges
}

void Gf1::LatchNextVoiceIrq() {
    if (LatchedVoice >= 0 && !((VoiceRegs[LatchedVoice].Control | VoiceRegs[LatchedVoice].RampControl) & 0x80))
        LatchedVoice = -1;
    if (LatchedVoice < 0) {
        for (int v = 0; v < 32; ++v)
            if ((VoiceRegs[v].Control | VoiceRegs[v].RampControl) & 0x80) {
                LatchedVoice = v;
                break;
            }
    }
    UpdateIrqLine();
}

uint8_t Gf1::ReadVoiceIrqSource() {
    if (LatchedVoice < 0) return uint8_t(0xE0 | LastVoiceIrq);
    Voice& v = VoiceRegs[LatchedVoice];
    uint8_t r = uint8_t(0x20 | LatchedVoice);
    if (!(v.Control & 0x80)) r |= 0x80;
    if (!(v.RampControl & 0x80)) r |= 0x40;
    v.Control &= 0x7F;
    v.RampControl &= 0x7F;
    LastVoiceIrq = uint8_t(LatchedVoice);
    LatchedVoice = -1;
    LatchNextVoiceIrq();
    return r;
}

// --- Sound -----------------------------------------------------------------------------------

VTime Gf1::FrameTime(uint64_t k) const {
    return Epoch + VTime((unsigned __int128)k * Voices * uint64_t(kNanosPerSecond) / kGf1FrameRateNum);
}

void Gf1::RenderUntil(VTime t) {
    if (Rendering || t <= Epoch) return;
    // Frames k with FrameTime(k) < t.
    unsigned __int128 num = (unsigned __int128)(t - Epoch) * kGf1FrameRateNum;
    unsigned __int128 den = (unsigned __int128)Voices * uint64_t(kNanosPerSecond);
    uint64_t due = uint64_t((num + den - 1) / den);
    if (due <= FramesDone) return;
    Rendering = true;
    while (FramesDone < due) {
        uint32_t n = uint32_t(std::min<uint64_t>(due - FramesDone, kEmitFrames));
        size_t at = Pending.size();
        Pending.resize(at + 2 * size_t(n));
        RenderFrames(n, Pending.data() + at);
        FramesDone += n;
        if (Pending.size() >= 2 * kEmitFrames) EmitAudio(FrameTime(FramesDone));
    }
    Rendering = false;
    if (IrqCheckPending) {
        IrqCheckPending = false;
        LatchNextVoiceIrq();
    }
}

void Gf1::FlushAudio() {
    RenderUntil(Clock.Now());
    EmitAudio(FrameTime(FramesDone));
}

void Gf1::EmitAudio(VTime end) {
    if (Pending.empty()) return;
    if (Sink) Sink->OnAudio(Pending.data(), Pending.size() / 2, kGf1FrameRateNum, Voices, end);
    Pending.clear();
}

void Gf1::RenderFrames(uint32_t frames, int16_t* out) {
    int32_t left[kBlockFrames], right[kBlockFrames];
    while (frames > 0) {
        uint32_t n = std::min(frames, kBlockFrames);
        std::fill(left, left + n, 0);
        std::fill(right, right + n, 0);
        if (Reset & 0x01) {  // voices move only while the chip runs
            for (uint32_t v = 0; v < Voices; ++v) {
                const Voice& s = VoiceRegs[v];
                bool exact = ReferenceMixing || !(s.RampControl & 0x03) || ((s.Control | s.RampControl) & 0x20);
                if (exact) {
                    for (uint32_t j = 0; j < n; ++j) {
                        FrameVoice(int(v), left[j], right[j]);
                        ++RampFrame;
                    }
                    RampFrame -= n;
                } else {
                    BlockVoice(int(v), n, left, right);
                }
            }
            RampFrame += n;
        }
        // The DAC (4Ch bit 1) and line out (mix control bit 1) gate only the output.
        bool audible = (Reset & 0x03) == 0x03 && !(MixControl & 0x02);
        for (uint32_t j = 0; j < n; ++j) {
            out[2 * j] = audible ? int16_t(std::clamp(left[j], -32768, 32767)) : 0;
            out[2 * j + 1] = audible ? int16_t(std::clamp(right[j], -32768, 32767)) : 0;
        }
        out += 2 * n;
        frames -= n;
    }
}

int32_t Gf1::Sample(const Voice& voice, uint32_t position) const {
    return (voice.Control & 0x04) ? Interpolate16(Memory.data(), position) : Interpolate8(Memory.data(), position);
}

// One frame of one voice by the chip's rules: output at the current position and volume, then
// the wave step with its end and loop handling, then the ramp step. RampFrame is this frame.
void Gf1::FrameVoice(int v, int32_t& left, int32_t& right) {
    Voice& s = VoiceRegs[v];
    int32_t x = Sample(s, s.Position);
    Gain l = GainOf(SideVolume(s.Volume, s.Pan, false)), r = GainOf(SideVolume(s.Volume, s.Pan, true));
    left += (x * l.Factor) >> l.Shift;
    right += (x * r.Factor) >> r.Shift;

    // Wave.
    uint32_t step = s.Frequency >> 1;  // 1/512 sample per frame
    bool down = s.Control & 0x40;
    uint32_t next = (down ? s.Position - step : s.Position + step) & kPositionMask;
    bool reached = down ? next < s.Start : next > s.End;  // strict, fraction included
    if (reached && (s.Control & 0x20)) {
        s.Control |= 0x80;
        IrqCheckPending = true;
    }
    if (s.Control & 0x03) {
        // stopped: the position stays
    } else if (reached) {
        if (s.Control & 0x08) {
            if (s.Control & 0x10) {
                next = down ? s.Start + (s.Start - next) : s.End - (next - s.End);
                s.Control ^= 0x40;
            } else {
                next = down ? s.End - (s.Start - next) : s.Start + (next - s.End);
            }
            s.Position = next & kPositionMask;
        } else if (s.RampControl & 0x04) {
            s.Position = next;  // rollover: on past the end
        } else {
            s.Control |= 0x01;  // stops at its last position in range
        }
    } else {
        s.Position = next;
    }

    // Ramp: a step of I on this voice's update frames (every 1, 8, 64 or 512 frames).
    uint32_t every = 1u << (3 * (s.RampRate >> 6));
    int rampStep = ((RampFrame + uint32_t(v)) & (every - 1)) == 0 ? (s.RampRate & 0x3F) : 0;
    bool rampDown = s.RampControl & 0x40;
    int lower = s.RampStart << 4, upper = s.RampEnd << 4;
    int volume = (rampDown ? s.Volume - rampStep : s.Volume + rampStep) & 0xFFF;
    bool bound = rampDown ? volume < lower : volume > upper;
    if (bound && (s.RampControl & 0x20)) {
        s.RampControl |= 0x80;
        IrqCheckPending = true;
    }
    if (s.RampControl & 0x03) {
        // stopped: the volume stays
    } else if (bound) {
        if (s.RampControl & 0x08) {
            if (s.RampControl & 0x10) {
                volume = rampDown ? lower + (lower - volume) : upper - (volume - upper);
                s.RampControl ^= 0x40;
            } else {
                volume = rampDown ? upper - (lower - volume) : lower + (volume - upper);
            }
            s.Volume = uint16_t(volume & 0xFFF);
        } else {
            s.RampControl |= 0x01;  // held at its last value in range
        }
    } else {
        s.Volume = uint16_t(volume);
    }
}

// A voice whose volume stands still (ramp stopped) and that raises no IRQ, over n frames: runs
// of frames that reach no bound are mixed with a fixed step; the frame that reaches one goes
// through the per-frame rules.
void Gf1::BlockVoice(int v, uint32_t frames, int32_t* left, int32_t* right) {
    Voice& s = VoiceRegs[v];
    Gain l = GainOf(SideVolume(s.Volume, s.Pan, false)), r = GainOf(SideVolume(s.Volume, s.Pan, true));
    const uint8_t* mem = Memory.data();
    uint32_t j = 0;
    while (j < frames) {
        if (s.Control & 0x03) {  // stopped: one level for the whole block
            int32_t x = Sample(s, s.Position);
            int32_t yl = (x * l.Factor) >> l.Shift, yr = (x * r.Factor) >> r.Shift;
            if (yl | yr)
                for (; j < frames; ++j) {
                    left[j] += yl;
                    right[j] += yr;
                }
            return;
        }
        uint32_t step = s.Frequency >> 1;
        bool down = s.Control & 0x40;
        uint32_t rest = frames - j, run;
        if (!down) run = s.Position > s.End ? 0 : step ? std::min(rest, (s.End - s.Position) / step) : rest;
        else run = s.Position < s.Start ? 0 : step ? std::min(rest, (s.Position - s.Start) / step) : rest;
        if (run > 0) {
            bool is16 = s.Control & 0x04;
            if (is16) {
                if (down) MixRun<true, true>(mem, s.Position, step, run, l, r, left + j, right + j);
                else MixRun<true, false>(mem, s.Position, step, run, l, r, left + j, right + j);
            } else {
                if (down) MixRun<false, true>(mem, s.Position, step, run, l, r, left + j, right + j);
                else MixRun<false, false>(mem, s.Position, step, run, l, r, left + j, right + j);
            }
            s.Position = down ? s.Position - run * step : s.Position + run * step;
            j += run;
        }
        if (j < frames) {
            uint32_t saved = RampFrame;
            RampFrame += j;
            FrameVoice(v, left[j], right[j]);
            RampFrame = saved;
            ++j;
        }
    }
}

}  // namespace pc
