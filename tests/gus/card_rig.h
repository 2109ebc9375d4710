// A machine with the card at a chosen base port, the driver set to the same port, and a port
// recorder on the bus, so a test sees exactly what a primitive issues.
#pragma once
#include <cstdint>
#include <ostream>
#include <vector>

#include "gus/gus.h"
#include "pc/pc.h"

namespace gustest {

struct PortWrite {
    uint16_t Port = 0;
    uint16_t Value = 0;
    uint8_t Width = 8;
    bool Read = false;
    bool operator==(const PortWrite&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const PortWrite& w) {
    return os << (w.Read ? "in" : "out") << w.Width << '(' << std::hex << w.Port << "h, " << w.Value << "h)" << std::dec;
}
using PortWrites = std::vector<PortWrite>;

struct RecordedPorts {
    pc::PortRecorder Recorder;
    PortWrites Writes() const {
        PortWrites out;
        for (const pc::PortAccess& a : Recorder.Log)
            if (!a.Read) out.push_back({a.Port, a.Value, a.Width, false});
        return out;
    }
    PortWrites Accesses() const {
        PortWrites out;
        for (const pc::PortAccess& a : Recorder.Log)
            out.push_back({a.Port, a.Read ? uint16_t(0) : a.Value, a.Width, a.Read});
        return out;
    }
    void Clear() { Recorder.Clear(); }
};

inline PortWrite In(uint16_t port) { return {port, 0, 8, true}; }

struct CardRig {
    pc::Pc Pc;
    RecordedPorts Ports;
    gus::CardDriver Card;

    explicit CardRig(uint16_t base = 0x220) : Pc(pc::CardSettings{true, base}) {
        Card.Config.BasePort = base;
        Pc.Ports.Recorder = &Ports.Recorder;
    }
};

}  // namespace gustest
