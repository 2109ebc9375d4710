// The run time's fatal errors: the codes a program is stopped with and the routine that reports
// one on the console, as "Runtime error 203: heap overflow", and ends the program with its code.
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

}  // namespace pc
