// The sound-card set-up: the card's port, IRQ and DMA from the environment or from a short
// dialogue on the console, handed to the player.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/pc.h"
#include "player/player.h"

namespace show {

// The dialogue's first line: the production, the group and the year, 32 characters.
inline constexpr std::string_view kSetupTitle = "kyv, a QUILLSTAR production 1994";

struct CardSetup {
    char PortKey = 0;
    uint16_t SelectedPort = 0;
    uint8_t EnteredIrq = 0;
    uint8_t EnteredDma = 0;
    // The typed line not yet read, and how far the number reader got in it.
    std::string InputLine = {};
    size_t InputPos = 0;
    bool InputEnded = false;
};

void AutoConfigureCard(player::Player& p, pc::Pc& pc);
void ManualCardSetup(CardSetup& setup, player::Player& p, pc::Pc& pc);

// Reads one whole number from the console's line input: blanks and line ends skipped, then up to
// 32 non-blank characters: an optional sign and decimal digits, or "$" and hexadecimal digits.
// The result is the number's low 8 bits; the end of input reads as 0. Anything else ends the
// program with exit code 106.
uint8_t ReadNumber(CardSetup& setup, pc::Pc& pc);

}  // namespace show
