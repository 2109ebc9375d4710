// What the program takes from its language's run time: the fatal errors (the codes a program is
// stopped with and the routine that reports one on the console, as "Runtime error 203: heap
// overflow", and ends the program with its code) and the rounding of a real to an integer.
#pragma once
#include <cstdint>
#include <string>

#include "pc/pc.h"

namespace pc {

namespace RunTimeError {
constexpr uint8_t kInvalidNumericFormat = 106;  // a typed number that is not one
constexpr uint8_t kHeapOverflow = 203;          // an allocation that failed
}  // namespace RunTimeError

// The report line, line end included: "Runtime error N: what" ("Runtime error N" for a code
// without a text of its own).
std::string RunTimeErrorLine(uint8_t code);

// Writes the report line through the console (when there is one) and exits with the code.
[[noreturn]] void RunTimeErrorExit(Pc& pc, uint8_t code);

// Nearest integer, halves away from zero, as every table and projection of the show rounds.
// Products such as 25 cos(2 pi / 3) are exact halves in exact arithmetic but land a few ulps to
// either side in floating point, so a value within 1e-9 of a half counts as that half.
int32_t RoundHalfAway(double value);

}  // namespace pc
