#include "pc/run_time.h"

#include <cmath>

namespace pc {

namespace {

struct ErrorText {
    uint8_t Code;
    const char* Text;
};

constexpr ErrorText kErrorTexts[] = {
    {RunTimeError::kInvalidNumericFormat, "invalid numeric format"},
    {RunTimeError::kHeapOverflow, "heap overflow"},
};

}  // namespace

std::string RunTimeErrorLine(uint8_t code) {
    std::string line = "Runtime error " + std::to_string(code);
    for (const ErrorText& e : kErrorTexts)
        if (e.Code == code) line += std::string(": ") + e.Text;
    return line + "\n";
}

void RunTimeErrorExit(Pc& pc, uint8_t code) {
    // The program is ending: a failed write of the report changes nothing.
    if (pc.Con) pc.Con->Write(RunTimeErrorLine(code));
    DosExit(pc, code);
}

int32_t RoundHalfAway(double value) {
    const double below = std::floor(value);
    if (std::fabs(value - below - 0.5) < 1e-9) return int32_t(std::lround(value < 0 ? below : below + 1));
    return int32_t(std::lround(value));
}

}  // namespace pc
