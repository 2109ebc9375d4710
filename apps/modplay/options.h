// The command line of modplay: modules and folders to play, what to make of them (live, a WAV or
// raw stream, the timeline, the facts) and how the card and the sound are set up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace modplay {

constexpr uint8_t kDefaultSeparation = 36;  // the player's own start-up width
constexpr uint16_t kDefaultVolume = 64;     // the player's master volume at start-up: full
constexpr double kMaxSeconds = 24 * 3600.0;

struct Options {
    std::vector<std::string> Inputs;  // files and folders, as given
    bool Info = false;
    bool Timeline = false;
    std::string Output;  // -o / --wav: a file, "-" for standard output; empty: none
    bool Raw = false;    // signed 16-bit little-endian PCM, no header (to standard output without -o)
    uint32_t RateHz = 44100;
    bool Mono = false;
    double GainDb = 0;
    uint8_t Separation = kDefaultSeparation;
    uint16_t Volume = kDefaultVolume;  // the player's master volume, 0..64
    bool Smooth = false;               // the card's ramps against clicks
    uint32_t Muted = 0;  // a bit per channel, bit 0 = channel 1
    uint32_t Solo = 0;
    double Seconds = -1;  // < 0: until the song first wraps
    int Order = -1;       // < 0: from the start
    bool Loop = false;
    bool LoopAll = false;
    bool Shuffle = false;
    bool Pattern = false;
    bool PcTimer = false;
    bool ExactTempo = false;
    bool NoDma = false;
    bool Quiet = false;
    pc::CardSettings Card = {};

    // Sound goes to a file or stream rather than the device.
    bool Rendering() const { return !Output.empty() || Raw; }
    bool Headless() const { return Info || Timeline || Rendering(); }
};

// Parses the arguments after the program name. Run: go on with `options`; otherwise print
// Out or Error and end with ExitCode (help and version: 0; a bad option or value: 2).
cli::ParseEnd ParseOptions(const std::vector<std::string>& args, Options& options);

}  // namespace modplay
