// The sound-card set-up: the card's port, IRQ and DMA from the environment or from a short
// dialogue on the console, handed to the player.
#pragma once
#include <cstdint>

#include "pc/pc.h"
#include "player/player.h"

namespace show {

struct CardSetup {
    char PortKey = 0;
    uint16_t SelectedPort = 0;
    uint8_t EnteredIrq = 0;
    uint8_t EnteredDma = 0;
};

void AutoConfigureCard(player::Player& p, pc::Pc& pc);
void ManualCardSetup(CardSetup& setup, player::Player& p, pc::Pc& pc);

}  // namespace show
