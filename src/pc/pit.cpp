#include "pc/pit.h"

namespace pc {

Pit::Pit(PortBus& bus, Scheduler& clock, Pic& pic) : Bus(bus), Clock(clock), Controllers(pic) {
    bus.Claim(0x40, 1, *this);
    bus.Claim(0x43, 1, *this);
    Start(65536);  // as the BIOS leaves it
}

Pit::~Pit() {
    Stop();
    Bus.Release(0x40, 1, *this);
    Bus.Release(0x43, 1, *this);
}

VTime Pit::TickTime(uint64_t k) const {
    // Exact: k x count periods of the 1.193182 MHz input, rounded down to the nanosecond.
    unsigned __int128 ns = (unsigned __int128)k * Reload * uint64_t(kNanosPerSecond) / kPitClockHz;
    return Loaded + VTime(ns);
}

void Pit::Start(uint32_t count) {
    Stop();
    Reload = count;
    Loaded = Clock.Now();
    Ticks = 0;
    Running = true;
    Next = Clock.At(TickTime(1), [this] { Fire(); });
}

void Pit::Stop() {
    if (Running) Clock.Cancel(Next);
    Running = false;
}

void Pit::Fire() {
    ++Ticks;
    Next = Clock.At(TickTime(Ticks + 1), [this] { Fire(); });
    Controllers.RaiseIrq(0);
}

uint8_t Pit::In8(uint16_t port) {
    if (port != 0x40) return 0xFF;  // the control port cannot be read
    uint16_t v = Latched;
    if (!LatchValid) {
        // The counter as it stands: counting down from the count once per input period.
        unsigned __int128 elapsed = (unsigned __int128)(Clock.Now() - Loaded) * kPitClockHz / uint64_t(kNanosPerSecond);
        v = uint16_t(Reload - uint32_t(elapsed % Reload));
    }
    uint8_t b = LatchHighNext ? uint8_t(v >> 8) : uint8_t(v);
    if (Access == 3) LatchHighNext = !LatchHighNext;
    if (!LatchHighNext || Access != 3) LatchValid = false;
    return b;
}

void Pit::Out8(uint16_t port, uint8_t value) {
    if (port == 0x43) {
        if ((value >> 6) != 0) return;  // channels 1 and 2 (and read-back) are not modelled
        uint8_t access = (value >> 4) & 3;
        if (access == 0) {  // counter latch
            unsigned __int128 elapsed = (unsigned __int128)(Clock.Now() - Loaded) * kPitClockHz / uint64_t(kNanosPerSecond);
            Latched = uint16_t(Reload - uint32_t(elapsed % Reload));
            LatchValid = true;
            LatchHighNext = false;
            return;
        }
        Access = access;
        HighNext = access == 2;
        LatchHighNext = access == 2;
        Pending = 0;
        Stop();  // a control word halts the channel until its count is written
        return;
    }
    if (port != 0x40) return;
    if (!HighNext) {
        Pending = uint16_t((Pending & 0xFF00) | value);
        if (Access == 3) {
            HighNext = true;
            return;
        }
    } else {
        Pending = uint16_t((Pending & 0x00FF) | (value << 8));
        if (Access == 3) HighNext = false;
    }
    Start(Pending == 0 ? 65536 : Pending);
}

void InstallBiosHandlers(Cpu& cpu, Memory& memory, PortBus& bus) {
    FarPtr handler = cpu.RegisterRoutine([&cpu, &memory, &bus] {
        uint8_t* counter = memory.Linear(kBiosTickCounterAt);
        uint32_t ticks = uint32_t(counter[0] | (counter[1] << 8) | (counter[2] << 16) | (uint32_t(counter[3]) << 24));
        if (++ticks >= kBiosTicksPerDay) {
            ticks = 0;
            *memory.Linear(kBiosMidnightFlagAt) = 1;
        }
        for (int i = 0; i < 4; ++i) counter[i] = uint8_t(ticks >> (8 * i));
        cpu.Interrupt(0x1C);  // the user timer hook
        bus.Out8(0x20, 0x20);
    });
    cpu.SetVector(0x08, handler);
    FarPtr irq9 = cpu.RegisterRoutine([&cpu, &bus] {
        bus.Out8(0xA0, 0x20);
        cpu.Interrupt(0x0A);
    });
    cpu.SetVector(0x71, irq9);
}

}  // namespace pc
