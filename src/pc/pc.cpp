#include "pc/pc.h"

#include <cstring>

namespace pc {

Pc::Pc() {
    Video.OnWait = [this] { CheckQuit(); };
}

Pc::~Pc() = default;

void Pc::CheckQuit() {
    if (QuitPending) {
        QuitPending = false;
        throw QuitRequest{};
    }
}

void BiosSetMode(Pc& pc, uint8_t mode) {
    pc.Video.SetMode(mode);
    TraceEvent(pc, "mode", (mode & 0x7F) == 0x13 ? "13h" : std::to_string(mode & 0x7F));
}

void ConsoleClear(Pc& pc) {
    if (pc.Video.Mode == 0x13) {
        std::memset(pc.Mem.Linear(kVgaWindow), 0, 0x10000);
    } else if (pc.Con) {
        pc.Con->Clear();
    }
}

void DelayMs(Pc& pc, uint16_t ms) {
    pc.Clock.AdvanceBy(VTime(ms) * kNanosPerMs);
    pc.CheckQuit();
}

void PaceFrame(Pc& pc) {
    pc.Clock.AdvanceTo(pc.Video.NextRetraceStart(pc.Clock.Now()));
    pc.CheckQuit();
}

void TraceEvent(Pc& pc, std::string_view event, std::string_view detail) {
    if (pc.Trace) pc.Trace->OnTrace(pc.Clock.Now(), event, detail);
}

void DosExit(Pc& pc, uint8_t code) {
    TraceEvent(pc, "exit", std::to_string(code));
    pc.DosServices.Exit(code);
}

}  // namespace pc
