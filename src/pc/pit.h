// Channel 0 of the 8254 interval timer (ports 40h and 43h), which raises IRQ 0 at 1,193,182 Hz
// divided by its count (0 counts as 65536), and the BIOS's own handler for it at vector 08h:
// it counts ticks in the double word at 0040:006Ch (wrapping to 0 after a day, with the midnight
// flag at 0040:0070h), calls int 1Ch and ends the interrupt. The BIOS leaves the channel running
// at count 0, about 18.2 interrupts a second, from power-on. Channels 1 and 2 are not modelled.
#pragma once
#include <cstdint>

#include "pc/clock.h"
#include "pc/interrupts.h"
#include "pc/ports.h"

namespace pc {

constexpr uint32_t kPitClockHz = 1'193'182;
constexpr uint32_t kBiosTickCounterAt = 0x46C;  // linear address of 0040:006Ch
constexpr uint32_t kBiosMidnightFlagAt = 0x470;
constexpr uint32_t kBiosTicksPerDay = 0x1800B0;

class Pit : public PortDevice {
public:
    Pit(PortBus& bus, Scheduler& clock, Pic& pic);
    ~Pit() override;
    Pit(const Pit&) = delete;
    Pit& operator=(const Pit&) = delete;

    uint8_t In8(uint16_t port) override;
    void Out8(uint16_t port, uint8_t value) override;

private:
    void Start(uint32_t count);
    void Stop();
    void Fire();
    VTime TickTime(uint64_t k) const;

    PortBus& Bus;
    Scheduler& Clock;
    Pic& Controllers;
    uint32_t Reload = 65536;
    uint16_t Pending = 0;      // count being written, low byte first
    bool HighNext = false;
    uint8_t Access = 3;        // 1 low byte, 2 high byte, 3 low then high
    bool Running = false;
    VTime Loaded = 0;          // time the count was loaded
    uint64_t Ticks = 0;        // interrupts since then
    Scheduler::EventId Next = {};
    uint16_t Latched = 0;
    bool LatchValid = false;
    bool LatchHighNext = false;
};

// Installs the BIOS's handlers as registered routines of the machine: the timer handler at
// vector 08h, and at vector 71h the AT's redirection of IRQ 9 to the IRQ 2 vector 0Ah (end of
// interrupt at the slave, then int 0Ah), through which a card set to IRQ 2 reaches its handler.
void InstallBiosHandlers(Cpu& cpu, Memory& memory, PortBus& bus);

}  // namespace pc
