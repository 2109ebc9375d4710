#include "pc/pc.h"

#include <cstdio>
#include <cstring>

namespace pc {

Pc::Pc() : Pc(CardSettings{}) {}

Pc::Pc(const CardSettings& card) {
    Video.OnWait = [this] { CheckQuit(); };
    InstallBiosHandlers(Processor, Mem, Ports);
    InstallCard(*this, card);
}

std::string UltrasndSetting(const CardSettings& s) {
    char text[48];
    std::snprintf(text, sizeof text, "ULTRASND=%X,%u,%u,%u,%u", unsigned(s.Port), unsigned(s.Dma), unsigned(s.Dma2),
                  unsigned(s.Irq), unsigned(s.Irq2));
    return text;
}

void InstallCard(Pc& pc, const CardSettings& settings) {
    pc.Card.reset();
    pc.CardConfig = settings;
    if (settings.Present)
        pc.Card = std::make_unique<Gf1>(pc.Ports, pc.Clock, pc.Pics, pc.Dma, settings.Port, pc.Audio);
}

void FlushAudio(Pc& pc) {
    if (pc.Card) pc.Card->FlushAudio();
}

void FastForward(Pc& pc, VTime until) {
    if (pc.Card) pc.Card->SetSkipping(true);
    if (until > pc.Clock.Now()) pc.Clock.AdvanceTo(until);
    if (pc.Card) pc.Card->SetSkipping(false);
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
