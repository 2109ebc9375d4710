// modplay's three modes, each over the list of files to play: facts about the modules, the
// sound rendered into a file or stream (or the rows as CSV), and the sound device with the
// terminal view. Each returns the program's exit code.
#pragma once
#include <string>
#include <vector>

#include "modplay/options.h"

namespace modplay {

int RunInfo(const Options& o, const std::vector<std::string>& files);
int RunRender(const Options& o, const std::vector<std::string>& files);
int RunLive(const Options& o, const std::vector<std::string>& files);

}  // namespace modplay
