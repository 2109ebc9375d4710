// Dots and plasma: the seven dot parts, the two plasmas and the melt, and the program's one
// random-number generator (only the melt draws from it). Every table the dots and plasma parts build lives in the
// data area below; they draw straight into the 64 KiB video window at A000h.
#pragma once
#include <array>
#include <cstdint>

#include "pc/pc.h"
#include "screen/screen.h"

namespace effects {

// Linear congruential generator, 32-bit state, never seeded: every run draws the same sequence.
struct Random {
    uint32_t State = 0;
};

// A number in 0..n-1: state := state * 134775813 + 1, then the high half of state * n.
uint16_t RandomBelow(Random& rng, uint16_t n);

struct Effects {
    // dots one and two: 70 + 70 sin / cos, period 255
    std::array<uint8_t, 256> DotsSine = {};
    std::array<uint8_t, 256> DotsCosine = {};

    // dots three and four
    std::array<uint8_t, 256> DotsWave50 = {};
    std::array<int8_t, 256> DotsWave25Cos = {};
    std::array<int8_t, 256> DotsWave25Sin = {};
    std::array<uint8_t, 320> DotRows = {};
    std::array<uint8_t, 320> PrevDotRows = {};

    // dots five to seven; the last entry of each is filled and never read
    std::array<uint8_t, 1101> DotsShortWave = {};
    std::array<uint8_t, 1201> DotsLongWave = {};

    // plasma and melt
    std::array<uint8_t, 256> PlasmaSine = {};
    uint16_t PlasmaFrameCount = 0;  // shared by both plasmas, the set-up and the melt
    uint8_t PlasmaP = 0;            // phases; the first plasma takes them as the program left them
    uint8_t PlasmaQ = 0;

    Random Rng = {};
};

// The show's entries.
void DotsPartOne(Effects& fx, pc::Pc& pc);
void DotsPartTwo(Effects& fx, pc::Pc& pc);
void DotsPartThree(Effects& fx, pc::Pc& pc);
void DotsPartFour(Effects& fx, pc::Pc& pc);
void DotsPartFive(Effects& fx, pc::Pc& pc);
void DotsPartSix(Effects& fx, pc::Pc& pc);
void DotsPartSeven(Effects& fx, pc::Pc& pc);
void PlasmaPart(Effects& fx, pc::Pc& pc);

// Pieces of the dots and plasma parts, reachable for tests.
void SetDotsPaletteYellow(pc::Pc& pc);
void SetDotsPaletteRed(pc::Pc& pc);
void BuildDotsSineCosine(Effects& fx);
void BuildDotsWaves(Effects& fx);
void BuildDotsWavesFive(Effects& fx);
void BuildDotsWavesSix(Effects& fx);
void BuildDotsWavesSeven(Effects& fx);
void DotsRenderer(Effects& fx, pc::Pc& pc);

// Where dot j of the renderer sits with the given phases. Part seven's rows reach 509, so the
// offset is formed in 16 bits and wraps inside the video window, some dots landing in its hidden
// part.
struct DotsPosition {
    uint16_t Row = 0;
    uint16_t Column = 0;
    uint16_t Offset() const { return uint16_t(320 * Row + Column); }
};
DotsPosition DotsRendererPosition(const Effects& fx, uint16_t j, int pA, int pB, int pC, int pD);
void BuildPlasmaSine(Effects& fx);
void PlasmaSetup(Effects& fx, pc::Pc& pc);
void PlasmaOne(Effects& fx, pc::Pc& pc);
void PlasmaTwo(Effects& fx, pc::Pc& pc);
void PlasmaMelt(Effects& fx, pc::Pc& pc);

}  // namespace effects
