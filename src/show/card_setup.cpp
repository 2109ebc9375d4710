#include "show/card_setup.h"

namespace show {

void AutoConfigureCard(player::Player& p, pc::Pc& pc) {
    player::SetCardIrq(p, player::GetCardIrq(p, pc));
    player::SetCardDma(p, player::GetCardDma(p, pc));
    player::SetCardPort(p, player::GetCardPort(p, pc));
}

// Placeholder until the dialogue exists.
void ManualCardSetup(CardSetup&, player::Player& p, pc::Pc& pc) { AutoConfigureCard(p, pc); }

}  // namespace show
