/*
 * Carries out memory-to-device transfers lazily on the virtual clock. Update starts one by
 * scheduling Complete for its end, and Progress moves what the elapsed time has covered when
 * something needs the state sooner. Both deliver through Move, which fills one shared buffer and
 * calls the client. Changing a running channel's address, count, page, mode or pace takes a fixed
 * order: Progress, cancel the event, clear Running, make the change, Update. Without that, Update
 * finds the channel running and leaves the old completion event in place.
 */
#include "pc/dma.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pc {

namespace {

// Indexed by channel, and the ports do not run in channel order: 87h is channel 0, 81h is channel
// 2.
constexpr uint8_t kPagePort[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

bool IsWordChannel(uint8_t channel) { return channel >= 4; }

// Mode register: bits 3..2 transfer type (10 = read memory, i.e. memory to device), bit 4 auto-
// initialise, bit 5 address decrement.
bool ReadsMemory(uint8_t mode) { return (mode & 0x0C) == 0x08; }
bool AutoInit(uint8_t mode) { return mode & 0x10; }
bool Decrements(uint8_t mode) { return mode & 0x20; }

}  // namespace

DmaControllers::DmaControllers(PortBus& bus, Scheduler& clock, Memory& memory)
    : Bus(bus), Clock(clock), Mem(memory) {
    bus.Claim(0x00, 0x10, *this);
    bus.Claim(0xC0, 0x20, *this);
    for (uint8_t p : kPagePort) bus.Claim(p, 1, *this);
}

DmaControllers::~DmaControllers() {
    // The completion events capture this object, so none may outlive it.
    for (uint8_t ch = 0; ch < 8; ++ch)
        if (Channels[ch].Running) Clock.Cancel(Channels[ch].Done);
    Bus.Release(0x00, 0x10, *this);
    Bus.Release(0xC0, 0x20, *this);
    for (uint8_t p : kPagePort) Bus.Release(p, 1, *this);
}

void DmaControllers::SetRequest(uint8_t channel, DmaClient* client, VTime nsPerTransfer) {
    Channel& c = Channels[channel & 7];
    // Repeating a request with the same client and pace leaves the running transfer alone.
    // Otherwise Progress first settles what is due, at the old pace and to the old client.
    if (c.Running && (c.Client != client || c.NsPerTransfer != nsPerTransfer)) {
        Progress(channel & 7);
        Clock.Cancel(c.Done);
        c.Running = false;
    }
    c.Client = client;
    // Progress divides by this, so it must not be 0.
    c.NsPerTransfer = std::max<VTime>(1, nsPerTransfer);
    Update(channel & 7);
}

void DmaControllers::ClearRequest(uint8_t channel) {
    Channel& c = Channels[channel & 7];
    Progress(channel & 7);  // what was moved so far still reaches the device
    c.Client = nullptr;
    Update(channel & 7);
}

void DmaControllers::Detach(uint8_t channel) {
    Channel& c = Channels[channel & 7];
    // Unlike ClearRequest, this does not call Progress, so a client in its destructor, as Gf1 is,
    // gets no last DmaWrite.
    if (c.Running) Clock.Cancel(c.Done);
    c.Running = false;
    c.Client = nullptr;
}

VTime DmaControllers::CompletionTime(uint8_t channel) const {
    const Channel& c = Channels[channel & 7];
    return c.Running ? c.Done.first : -1;
}

void DmaControllers::Update(uint8_t channel) {
    Channel& c = Channels[channel];
    bool run = c.Client && !c.Masked && ReadsMemory(c.Mode) && channel != 4;
    if (run && !c.Running) {
        c.Running = true;
        c.Started = Clock.Now();
        // Widening the count before adding 1 lets FFFFh mean 65,536 transfers. A count of 99 at
        // 1500 ns ends 150,000 ns after the start.
        VTime end = c.Started + (VTime(c.Count) + 1) * c.NsPerTransfer;
        c.Done = Clock.At(end, [this, channel] { Complete(channel); });
    } else if (!run && c.Running) {
        Progress(channel);
        Clock.Cancel(c.Done);
        c.Running = false;
    }
}

void DmaControllers::Progress(uint8_t channel) {
    Channel& c = Channels[channel];
    if (!c.Running) return;
    VTime elapsed = Clock.Now() - c.Started;
    // The last transfer belongs to the completion event.
    uint32_t done = uint32_t(std::min<VTime>(elapsed / c.NsPerTransfer, VTime(c.Count)));
    if (done == 0) return;
    Move(channel, done);
    // Started moves by whole transfers only, so a remainder is kept: at 1500 ns each, 4000 ns
    // elapsed moves 2 and leaves 1000 ns. Count fell by the same 2, so the scheduled completion
    // time still holds.
    c.Started += VTime(done) * c.NsPerTransfer;
}

void DmaControllers::Move(uint8_t channel, uint32_t transfers) {
    Channel& c = Channels[channel];
    // The transfer stops at terminal count: the one made while the count reads 0.
    const uint32_t done = std::min<uint32_t>(transfers, uint32_t(c.Count) + 1);
    const bool tc = done == uint32_t(c.Count) + 1;
    const bool word = IsWordChannel(channel);
    const uint32_t unit = word ? 2 : 1;
    Moved.resize(size_t(done) * unit);
    uint8_t* out = Moved.data();
    if (Decrements(c.Mode)) {
        // Only the address goes down; a word's low byte still goes out first. Below 0 the address
        // wraps to FFFFh within the page.
        for (uint32_t i = 0; i < done; ++i, c.Address = uint16_t(c.Address - 1)) {
            if (word) {
                // Word addresses within a 128 KiB page; page bit 0 is not used.
                const uint32_t at = (uint32_t(c.Page & 0xFE) << 16) | (uint32_t(c.Address) << 1);
                *out++ = *Mem.Linear(at);
                *out++ = *Mem.Linear(at + 1);
            } else {
                *out++ = *Mem.Linear((uint32_t(c.Page) << 16) | c.Address);
            }
        }
    } else {
        // Counting up, the address runs through its page and wraps within it: copy in runs.
        const uint32_t page = word ? uint32_t(c.Page & 0xFE) << 16 : uint32_t(c.Page) << 16;
        for (uint32_t left = done; left > 0;) {
            // A run ends with the page: address FFF0h with 32 transfers left gives 16, then the
            // address wraps to 0 and the other 16 follow.
            const uint32_t run = std::min<uint32_t>(left, 0x10000 - c.Address);
            for (uint32_t from = page + uint32_t(c.Address) * unit, n = run * unit; n > 0;) {
                const uint32_t at = from % kMemoryBytes;
                const uint32_t piece = std::min(n, kMemoryBytes - at);
                std::memcpy(out, Mem.Linear(at), piece);
                out += piece;
                from += piece;
                n -= piece;
            }
            c.Address = uint16_t(c.Address + run);
            left -= run;
        }
    }
    // At terminal count done is Count + 1, so the count wraps to FFFFh.
    c.Count = uint16_t(c.Count - done);
    DmaClient* client = c.Client;
    if (client && done > 0) client->DmaWrite(channel, Moved.data(), uint32_t(Moved.size()));
    if (tc) {
        Controllers[channel >> 2].Status |= uint8_t(1u << (channel & 3));
        if (AutoInit(c.Mode)) {
            c.Address = c.BaseAddress;
            c.Count = c.BaseCount;
        } else {
            c.Masked = true;
        }
        // Called last, with the status bit and the reload or mask already in place, because the
        // client may call back: Gf1 lowers its request from here.
        if (client) client->DmaTerminalCount(channel);
    }
}

void DmaControllers::Complete(uint8_t channel) {
    Channel& c = Channels[channel];
    // The event has fired, so Running is cleared before Move. A client that calls SetRequest or
    // ClearRequest from there finds nothing to progress or cancel.
    c.Running = false;
    Move(channel, uint32_t(c.Count) + 1);
    Update(channel);  // an auto-initialising channel carries on
}

void DmaControllers::WriteChannelRegister(uint8_t channel, bool count, uint8_t value, Controller& ctl) {
    Channel& c = Channels[channel];
    bool wasRunning = c.Running;
    if (wasRunning) {
        Progress(channel);
        Clock.Cancel(c.Done);
        c.Running = false;
    }
    uint16_t& base = count ? c.BaseCount : c.BaseAddress;
    uint16_t& current = count ? c.Count : c.Address;
    // One flip-flop serves the address and count registers of all four channels of a controller.
    // Writing 34h and then 12h over a base of 0 gives 0034h, then 1234h.
    if (!ctl.FlipFlop) base = uint16_t((base & 0xFF00) | value);
    else base = uint16_t((base & 0x00FF) | (value << 8));
    current = base;
    ctl.FlipFlop = !ctl.FlipFlop;
    Update(channel);
}

uint8_t DmaControllers::ReadChannelRegister(uint8_t channel, bool count, Controller& ctl) {
    // Brings the address and count up to the present. The two bytes are separate reads with no
    // latch, so a running count can move between them.
    Progress(channel);
    Channel& c = Channels[channel];
    uint16_t v = count ? c.Count : c.Address;
    uint8_t b = ctl.FlipFlop ? uint8_t(v >> 8) : uint8_t(v);
    ctl.FlipFlop = !ctl.FlipFlop;
    return b;
}

uint8_t DmaControllers::ReadStatus(int controller) {
    Controller& ctl = Controllers[controller];
    if ((ctl.Status & 0x0F) == 0) {
        VTime next = -1;
        for (int i = 0; i < 4; ++i) {
            VTime t = CompletionTime(uint8_t(controller * 4 + i));
            if (t >= 0 && (next < 0 || t < next)) next = t;
        }
        if (next >= 0) Clock.AdvanceTo(next);
        else Clock.AdvanceBy(kDmaPollStepNs);
    }
    uint8_t requests = 0;
    for (int i = 0; i < 4; ++i)
        if (Channels[controller * 4 + i].Client) requests |= uint8_t(0x10 << i);
    // Status is taken after the clock has moved, so a terminal count set by an event during the
    // advance is returned by this same read.
    uint8_t v = uint8_t((ctl.Status & 0x0F) | requests);
    ctl.Status = 0;
    return v;
}

uint8_t DmaControllers::In8(uint16_t port) {
    // Page ports must be matched first: the decode below would take 87h for register 7 of the
    // first controller.
    for (uint8_t ch = 0; ch < 8; ++ch) {
        if (port == kPagePort[ch]) return Channels[ch].Page;
    }
    int controller = port >= 0xC0 ? 1 : 0;
    // The second controller's registers lie two ports apart: D0h gives 8, the status, and C6h
    // gives 3, the count of channel 5.
    uint8_t reg = controller ? uint8_t((port - 0xC0) >> 1) : uint8_t(port & 0x0F);
    Controller& ctl = Controllers[controller];
    if (reg < 8) return ReadChannelRegister(uint8_t(controller * 4 + (reg >> 1)), reg & 1, ctl);
    if (reg == 0x08) return ReadStatus(controller);
    if (reg == 0x0F) {
        uint8_t m = 0;
        for (int i = 0; i < 4; ++i)
            if (Channels[controller * 4 + i].Masked) m |= uint8_t(1u << i);
        return m;
    }
    return 0xFF;
}

void DmaControllers::Out8(uint16_t port, uint8_t value) {
    for (uint8_t ch = 0; ch < 8; ++ch) {
        if (port == kPagePort[ch]) {
            Channel& c = Channels[ch];
            // Bytes already due must come from the old page, so they are moved before the register
            // changes.
            if (c.Running) {
                Progress(ch);
                Clock.Cancel(c.Done);
                c.Running = false;
            }
            c.Page = value;
            Update(ch);
            return;
        }
    }
    int controller = port >= 0xC0 ? 1 : 0;
    uint8_t reg = controller ? uint8_t((port - 0xC0) >> 1) : uint8_t(port & 0x0F);
    Controller& ctl = Controllers[controller];
    uint8_t first = uint8_t(controller * 4);
    auto setMask = [&](uint8_t ch, bool masked) {
        Channels[ch].Masked = masked;
        // When the mask goes on, Update itself moves what is due and cancels the event, so no stop
        // is needed before it.
        Update(ch);
    };
    switch (reg) {
    case 0x0A: setMask(uint8_t(first + (value & 3)), value & 4); break;
    case 0x0B: {
        uint8_t ch = uint8_t(first + (value & 3));
        Channel& c = Channels[ch];
        if (c.Running) {
            Progress(ch);
            Clock.Cancel(c.Done);
            c.Running = false;
        }
        c.Mode = value;
        Update(ch);
        break;
    }
    case 0x0C: ctl.FlipFlop = false; break;
    case 0x0D:  // master clear
        ctl.FlipFlop = false;
        ctl.Status = 0;
        for (uint8_t i = 0; i < 4; ++i) setMask(uint8_t(first + i), true);
        break;
    case 0x0E:
        for (uint8_t i = 0; i < 4; ++i) setMask(uint8_t(first + i), false);
        break;
    case 0x0F:
        for (uint8_t i = 0; i < 4; ++i) setMask(uint8_t(first + i), value & (1u << i));
        break;
    default:
        if (reg < 8) WriteChannelRegister(uint8_t(first + (reg >> 1)), reg & 1, value, ctl);
        break;  // command (08h) and request (09h) registers: not modelled
    }
}

}  // namespace pc
