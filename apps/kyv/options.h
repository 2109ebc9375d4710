// The command line of kyv: options begin with "--"; every other word goes to the show's DOS
// command line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/file_outputs.h"

namespace kyv {

struct Options {
    bool Headless = false;
    std::string Video, Wav, FramesDir, RawFramesDir, Trace, Dir, Part;
    host::FrameRange Range;
    uint32_t RateHz = 44100;
    bool CardPresent = true;
    uint16_t CardPort = 0x220;
    uint8_t CardDma = 1, CardDma2 = 1, CardIrq = 11, CardIrq2 = 11;
    bool ShowHelp = false, ShowVersion = false, ListParts = false;
    std::vector<std::string> Words;
};

// Parses argv; on an error returns false with `error` set.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);
// "--gus PORT,DMA,DMA2,IRQ,IRQ2" with the port in hexadecimal, as ULTRASND writes it.
bool ParseGusSettings(const std::string& text, Options& options);
std::string UsageText();

}  // namespace kyv
