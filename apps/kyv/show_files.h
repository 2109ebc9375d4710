// Where kyv looks for the show's files (the texture kyv.001 and the music kyv.002) when no
// folder is named on its command line.
#pragma once
#include <filesystem>

namespace kyv {

// True when `dir` holds kyv.001 or kyv.002.
bool HoldsShowFiles(const std::filesystem::path& dir);

// The first folder that holds the show's files: the current directory, the assets built beside
// the program (a build tree), ../share/kyv beside the program's folder (an installed tree). The
// current directory when none does, so the show runs on without them as it would from DOS.
std::filesystem::path FindShowDir(const std::filesystem::path& programDir, const std::filesystem::path& currentDir);

// The folder of the running program, from /proc/self/exe; "." when that cannot be read.
std::filesystem::path ProgramDir();

}  // namespace kyv
