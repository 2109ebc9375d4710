// The two 8237 DMA controllers of the AT: channels 0..3 (8-bit, ports 00h..0Fh) and 4..7 (16-bit,
// ports C0h..DFh, channel 4 cascades the first controller), with the page registers at 81h..8Fh.
// Only memory-to-device transfers are carried out, which is what a sound card's upload needs:
// a device raises its request line, and while the channel is unmasked the controller moves the
// programmed count at the device's pace, then sets the channel's terminal-count bit and, without
// auto-initialise, masks the channel.
//
// Addresses. Channels 0..3: page register = A23..A16, address register = A15..A0, within a
// 64 KiB page. Channels 5..7 move words: the address register holds A16..A1 (a word address)
// and the page register A23..A17 (its bit 0 is not used), within a 128 KiB page; so 9000:0000
// (90000h) is word address 8000h with page 09h, and word address 0 with page 09h is 80000h.
//
// How a poller sees completion. A transfer takes virtual time: count x the device's time per
// transfer (the card asks for about 650,000 transfers a second). Reading a status port (08h or
// D0h) returns the controller's terminal-count bits (0..3) and clears them. A read that finds no
// terminal-count bit waits: it advances the clock to the completion of the earliest transfer in
// flight on that controller, so the next read sees its bit; when no transfer is in flight (no
// device asks, the channel is masked, its count is used up) it advances the clock by
// kDmaPollStepNs instead. A loop that polls for a terminal count which never comes therefore
// sees virtual time pass and can give up after a bound of its own.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "pc/clock.h"
#include "pc/memory.h"
#include "pc/ports.h"

namespace pc {

constexpr VTime kDmaPollStepNs = 100'000;  // 0.1 ms per status read that finds nothing to wait for

// A device on a DMA channel: it receives the bytes of a memory-to-device transfer.
class DmaClient {
public:
    virtual ~DmaClient() = default;
    // `bytes` bytes read from memory, in transfer order (whole words on channels 4..7).
    virtual void DmaWrite(uint8_t channel, const uint8_t* data, uint32_t bytes) = 0;
    // The channel reached terminal count.
    virtual void DmaTerminalCount(uint8_t channel) = 0;
};

class DmaControllers : public PortDevice {
public:
    DmaControllers(PortBus& bus, Scheduler& clock, Memory& memory);
    ~DmaControllers() override;
    DmaControllers(const DmaControllers&) = delete;
    DmaControllers& operator=(const DmaControllers&) = delete;

    // The device's request line. While it is up and the channel is unmasked with a
    // memory-to-device mode, the transfer runs at `nsPerTransfer` per byte (channels 0..3) or
    // word (4..7). Lowering it ends the transfer where it stands.
    void SetRequest(uint8_t channel, DmaClient* client, VTime nsPerTransfer);
    void ClearRequest(uint8_t channel);
    // A device going away: its request ends and nothing more reaches it.
    void Detach(uint8_t channel);
    // Completion time of the transfer in flight on the channel, or -1.
    VTime CompletionTime(uint8_t channel) const;

    bool Masked(uint8_t channel) const { return Channels[channel & 7].Masked; }
    uint16_t Address(uint8_t channel) const { return Channels[channel & 7].Address; }
    uint16_t Count(uint8_t channel) const { return Channels[channel & 7].Count; }

    uint8_t In8(uint16_t port) override;
    void Out8(uint16_t port, uint8_t value) override;

private:
    struct Channel {
        uint16_t BaseAddress = 0, Address = 0;
        uint16_t BaseCount = 0, Count = 0;  // transfers minus 1
        uint8_t Mode = 0;
        uint8_t Page = 0;
        bool Masked = true;
        DmaClient* Client = nullptr;
        VTime NsPerTransfer = 0;
        VTime Started = 0;       // time the running transfer began or last moved
        Scheduler::EventId Done = {};
        bool Running = false;
    };
    struct Controller {
        bool FlipFlop = false;  // false: next byte is the low byte
        uint8_t Status = 0;     // bits 0..3 terminal count
    };

    void Update(uint8_t channel);       // start or stop the transfer as the state allows
    void Progress(uint8_t channel);     // moves what the elapsed time covers
    void Move(uint8_t channel, uint32_t transfers);
    void Complete(uint8_t channel);
    void WriteChannelRegister(uint8_t channel, bool count, uint8_t value, Controller& c);
    uint8_t ReadChannelRegister(uint8_t channel, bool count, Controller& c);
    uint8_t ReadStatus(int controller);

    PortBus& Bus;
    Scheduler& Clock;
    Memory& Mem;
    std::vector<uint8_t> Moved;  // the bytes of the last move, kept for the next one
    std::array<Channel, 8> Channels = {};
    std::array<Controller, 2> Controllers = {};
};

}  // namespace pc
