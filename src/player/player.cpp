#include "player/player.h"

namespace player {

// Placeholders until the entries are written: no card, no song, silence.
uint8_t GetCardIrq(Player&, pc::Pc&) { return 0; }
uint8_t GetCardDma(Player&, pc::Pc&) { return 0; }
uint16_t GetCardPort(Player&, pc::Pc&) { return 0; }
void SetCardIrq(Player&, uint8_t) {}
void SetCardDma(Player&, uint8_t) {}
void SetCardPort(Player&, uint16_t) {}
uint8_t LoadModule(Player&, pc::Pc&, std::string_view, uint32_t, uint8_t) { return 1; }
void FreeModule(Player&, pc::Pc&) {}
void StartPlayback(Player&, pc::Pc&, uint8_t, uint8_t, uint8_t) {}
void StopPlayback(Player&, pc::Pc&) {}
void JumpToOrder(Player&, pc::Pc& pc, uint16_t order) { pc::TraceEvent(pc, "jump", std::to_string(order)); }

}  // namespace player
