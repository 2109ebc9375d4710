// The command line of kyv: options (CLI11, through the shared set-up in apps/cli); every other
// word goes to the show's DOS command line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "host/files/frame_files.h"

namespace kyv {

struct Options {
    bool Headless = false;
    std::string Video, Wav, FramesDir, RawFramesDir, Trace, Dir, Part;
    std::string EncoderPreset = "veryfast";  // the video encoder's speed against file size
    host::FrameRange Range;
    uint32_t RateHz = 44100;
    pc::CardSettings Card = {};
    bool ListParts = false;
    std::vector<std::string> Words;

    // An output goes to standard output ("-"); the console's text then goes to standard error.
    bool StdoutTaken() const { return Wav == "-" || Trace == "-"; }
};

// Parses the arguments after the program name. Run: go on with `options`; otherwise print
// Out or Error and end with ExitCode (help and version: 0; a bad option or value: 2).
cli::ParseEnd ParseOptions(const std::vector<std::string>& args, Options& options);

}  // namespace kyv
