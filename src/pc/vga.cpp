#include "pc/vga.h"

#include <algorithm>
#include <cstring>

#include "pc/standard_palette.h"

namespace pc {

namespace {
constexpr uint8_t kMode13Crtc[0x19] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00,
                                        0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                        0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
}

Vga::Vga(PortBus& bus, Scheduler& clock, Memory& memory) : Bus(bus), Clock(clock), Mem(memory) {
    bus.Claim(0x3C0, 0x20, *this);
    SetMode(3);  // as the BIOS left it at boot
    ScheduleRetrace();
}

Vga::~Vga() { Bus.Release(0x3C0, 0x20, *this); }

uint64_t Vga::FrameIndex(VTime t) {
    // frame k covers [RetraceStart(k), RetraceStart(k + 1))
    uint64_t k = uint64_t(t) / 14'268'124ull;
    while (RetraceStart(k + 1) <= t) ++k;
    while (k > 0 && RetraceStart(k) > t) --k;
    return k;
}

bool Vga::InRetrace(VTime t) const {
    uint64_t k = FrameIndex(t);  // the machine starts between two retraces: frame 1 is the first
    return k > 0 && t - RetraceStart(k) < kRetraceLengthNs;
}

VTime Vga::NextRetraceStart(VTime t) const { return RetraceStart(FrameIndex(t) + 1); }

void Vga::ScheduleRetrace() {
    Clock.At(RetraceStart(NextFrame), [this] { OnRetraceStart(); });
}

void Vga::OnRetraceStart() {
    Frame f;
    f.Number = NextFrame;
    f.Time = Clock.Now();
    f.Window = Mem.Linear(kVgaWindow);
    f.Dac = Dac.data();
    f.MaxScanLine = Crtc[0x09];
    f.PelMask = PelMask;
    f.Graphics = Mode == 0x13;
    f.Text = Mem.Linear(kTextPage);
    f.CursorCell = uint16_t(Crtc[0x0E] << 8 | Crtc[0x0F]);
    f.CursorStart = Crtc[0x0A];
    f.CursorEnd = Crtc[0x0B];
    ++NextFrame;
    ++FramesShown;
    ScheduleRetrace();
    if (Sink) Sink->OnFrame(f);
}

uint8_t Vga::In8(uint16_t port) {
    switch (port) {
    case 0x3C6: return PelMask;
    case 0x3C7: return DacState;
    case 0x3C8: return WriteIndex;
    case 0x3C9: {
        uint8_t v = Dac[ReadIndex * 3 + ReadPhase];
        if (++ReadPhase == 3) {
            ReadPhase = 0;
            ++ReadIndex;
        }
        return v;
    }
    case 0x3D5: return CrtcIndex < Crtc.size() ? Crtc[CrtcIndex] : 0xFF;
    case 0x3D4: return CrtcIndex;
    case 0x3DA: {
        // A poll that would see the same retrace bit again waits for the next edge instead, so
        // a polling loop costs virtual time and not host time.
        VTime now = Clock.Now();
        int bit = InRetrace(now) ? 1 : 0;
        if (bit == LastStatusBit) {
            Clock.AdvanceTo(bit ? RetraceStart(FrameIndex(now)) + kRetraceLengthNs : NextRetraceStart(now));
            bit = InRetrace(Clock.Now()) ? 1 : 0;
            if (OnWait) OnWait();
        }
        LastStatusBit = bit;
        return bit ? 0x09 : 0x00;  // bit 0 (display disabled) is set during the pulse too
    }
    default: return 0xFF;
    }
}

void Vga::Out8(uint16_t port, uint8_t value) {
    switch (port) {
    case 0x3C6: PelMask = value; break;
    case 0x3C7:
        ReadIndex = value;
        ReadPhase = 0;
        DacState = 3;
        break;
    case 0x3C8:
        WriteIndex = value;
        WritePhase = 0;
        DacState = 0;
        break;
    case 0x3C9:
        // the DAC keeps the low six bits; the entry is stored after its blue
        WriteLatch[WritePhase] = value & 0x3F;
        if (++WritePhase == 3) {
            WritePhase = 0;
            std::memcpy(&Dac[WriteIndex * 3], WriteLatch, 3);
            ++WriteIndex;
        }
        break;
    case 0x3D4: CrtcIndex = value; break;
    case 0x3D5:
        if (CrtcIndex < Crtc.size()) {
            if (CrtcIndex < 7 && (Crtc[0x11] & 0x80)) break;  // write-protected by 11h bit 7
            Crtc[CrtcIndex] = value;
        }
        break;
    default: break;
    }
}

void Vga::SetMode(uint8_t mode) {
    bool noClear = mode & 0x80;
    mode &= 0x7F;
    Mode = mode;
    PelMask = 0xFF;
    if (mode == 0x13) {
        if (!noClear) std::memset(Mem.Linear(kVgaWindow), 0, 0x10000);
        std::memcpy(Dac.data(), kStandardPalette.data(), 768);
        std::memcpy(Crtc.data(), kMode13Crtc, sizeof kMode13Crtc);
    } else {
        // text mode: grey blanks in B800:0000..7FFFh and the 64-entry EGA table
        uint8_t* text = Mem.Linear(0xB8000);
        for (uint32_t i = 0; i < 0x8000; i += 2) {
            text[i] = 0x20;
            text[i + 1] = 0x07;
        }
        Dac.fill(0);
        for (int i = 0; i < 64; ++i) {
            Dac[i * 3 + 0] = uint8_t(((i & 4) ? 42 : 0) + ((i & 32) ? 21 : 0));
            Dac[i * 3 + 1] = uint8_t(((i & 2) ? 42 : 0) + ((i & 16) ? 21 : 0));
            Dac[i * 3 + 2] = uint8_t(((i & 1) ? 42 : 0) + ((i & 8) ? 21 : 0));
        }
        std::memcpy(Crtc.data(), kMode13Crtc, sizeof kMode13Crtc);
        Crtc[0x09] = 0x4F;
        Crtc[0x0A] = 0x0D;  // the underline cursor on scan lines 13 and 14
        Crtc[0x0B] = 0x0E;
        SetCursor(0, 0);
    }
    WriteIndex = ReadIndex = 0;
    WritePhase = ReadPhase = 0;
    Mem.Linear(0x449)[0] = mode;
}

namespace {
constexpr uint32_t kBiosCursor = 0x450;  // 0040:0050h: column, row of page 0
}

void Vga::SetCursor(int row, int column) {
    uint8_t* bios = Mem.Linear(kBiosCursor);
    bios[0] = uint8_t(column);
    bios[1] = uint8_t(row);
    const uint16_t cell = uint16_t(row * kTextColumns + column);
    Crtc[0x0E] = uint8_t(cell >> 8);
    Crtc[0x0F] = uint8_t(cell);
}

int Vga::CursorRow() const { return Mem.Linear(kBiosCursor)[1]; }
int Vga::CursorColumn() const { return Mem.Linear(kBiosCursor)[0]; }

void Vga::ClearText(uint8_t attribute) {
    uint8_t* text = Mem.Linear(kTextPage);
    for (size_t i = 0; i < kTextPageBytes; i += 2) {
        text[i] = 0x20;
        text[i + 1] = attribute;
    }
    SetCursor(0, 0);
}

void Vga::ScrollText(uint8_t attribute) {
    uint8_t* text = Mem.Linear(kTextPage);
    constexpr size_t kLine = kTextColumns * 2;
    std::memmove(text, text + kLine, kTextPageBytes - kLine);
    for (size_t i = kTextPageBytes - kLine; i < kTextPageBytes; i += 2) {
        text[i] = 0x20;
        text[i + 1] = attribute;
    }
}

void Vga::Teletype(uint8_t ch, uint8_t attribute) {
    int row = std::min(CursorRow(), kTextRows - 1), column = std::min(CursorColumn(), kTextColumns - 1);
    switch (ch) {
    case 0x07: return;
    case 0x08:
        if (column > 0) --column;
        break;
    case 0x0A: ++row; break;
    case 0x0D: column = 0; break;
    default: {
        uint8_t* cell = Mem.Linear(kTextPage) + size_t(row * kTextColumns + column) * 2;
        cell[0] = ch;
        cell[1] = attribute;
        if (++column == kTextColumns) {
            column = 0;
            ++row;
        }
    }
    }
    if (row == kTextRows) {
        ScrollText(attribute);
        row = kTextRows - 1;
    }
    SetCursor(row, column);
}

}  // namespace pc
