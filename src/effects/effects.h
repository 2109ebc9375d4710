// Dots and plasma: the seven dot parts, the two plasmas and the melt.
#pragma once
#include <cstdint>

#include "pc/pc.h"
#include "screen/screen.h"

namespace effects {

struct Effects {};

void DotsPartOne(Effects& fx, screen::Screen& scr, pc::Pc& pc);
void DotsPartTwo(Effects& fx, screen::Screen& scr, pc::Pc& pc);
void DotsPartThree(Effects& fx, screen::Screen& scr, pc::Pc& pc);
void DotsPartFour(Effects& fx, screen::Screen& scr, pc::Pc& pc);
void DotsPartFive(Effects& fx, screen::Screen& scr, pc::Pc& pc);
void DotsPartSix(Effects& fx, screen::Screen& scr, pc::Pc& pc);
void DotsPartSeven(Effects& fx, screen::Screen& scr, pc::Pc& pc);
void PlasmaPart(Effects& fx, screen::Screen& scr, pc::Pc& pc);

}  // namespace effects
