#include "effects/effects.h"

namespace effects {

// Placeholders until the effects exist: each part returns at once.
void DotsPartOne(Effects&, screen::Screen&, pc::Pc&) {}
void DotsPartTwo(Effects&, screen::Screen&, pc::Pc&) {}
void DotsPartThree(Effects&, screen::Screen&, pc::Pc&) {}
void DotsPartFour(Effects&, screen::Screen&, pc::Pc&) {}
void DotsPartFive(Effects&, screen::Screen&, pc::Pc&) {}
void DotsPartSix(Effects&, screen::Screen&, pc::Pc&) {}
void DotsPartSeven(Effects&, screen::Screen&, pc::Pc&) {}
void PlasmaPart(Effects&, screen::Screen&, pc::Pc&) {}

}  // namespace effects
