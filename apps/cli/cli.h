// What the command lines of kyv and modplay share: CLI11 set up one way (-h/--help and
// -V/--version end with exit 0; an unknown option or a bad value is one line on standard error
// and exit 2), numbers checked against their range, and the sound card's setting.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/pc.h"

// The parser itself is included only where options are declared and read: each file that
// includes it builds objects of its own before main().
namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace cli {

constexpr int kUsageError = 2;

// How a parse ended: Run with the options set, or Exit with ExitCode after printing Out
// (standard output: help, version) or Error (one line for standard error, no newline).
struct ParseEnd {
    bool Run = false;
    int ExitCode = 0;
    std::string Out;
    std::string Error;
};

// What --version says after its first line: the copyright (as LICENSE has it) and, a paragraph of
// its own in the man pages, the licence.
constexpr const char* kLicenceLines =
    "Copyright (c) 2026-2027 The kyv developers\n"
    "\n"
    "MIT licence: free to use, change and pass on, with no warranty. Third-party code and data\n"
    "built in, with their licences, are listed in the README and in share/doc/kyv/copyright.";

// Adds -h/--help and -V/--version ("NAME VERSION", then kLicenceLines) to a new App.
void AddStandardFlags(CLI::App& app, const std::string& versionLine);
// Parses `args` (without the program name).
ParseEnd Parse(CLI::App& app, const std::vector<std::string>& args);

// Every number of both command lines is read one way: decimal digits (a sign and, for Number, a
// fraction allowed), no blanks, no hexadecimal, nothing after it. A value refused is shown in the
// message cut to 40 characters.
// A decimal number from min to max.
CLI::Validator Number(double min, double max);
// A decimal whole number from min to max.
CLI::Validator Whole(long long min, long long max);
// A file or folder name: anything but an empty one (which would mean "none").
CLI::Validator Name();
// `text` as a message shows it: at most 40 characters, "..." after a cut.
std::string Shown(const std::string& text);

// "PORT,DMA,DMA2,IRQ,IRQ2" as ULTRASND writes it: the port in hexadecimal (210..260 in steps of
// 10h), DMA channels the card can latch (1, 3, 5, 6, 7), IRQs it can latch (2, 3, 5, 7, 11, 12,
// 15). False with `card` untouched when the text is not that.
bool ParseCardSetting(const std::string& text, pc::CardSettings& card);
constexpr const char* kCardSettingRule =
    "wants PORT,DMA,DMA2,IRQ,IRQ2: port 210..260 (hex), DMA 1,3,5,6,7, IRQ 2,3,5,7,11,12,15";

// "1,3,5-8": channel numbers from 1 to `highest`, as a bit per channel (bit 0 = channel 1).
bool ParseChannelList(const std::string& text, unsigned highest, uint32_t& channels);

}  // namespace cli
