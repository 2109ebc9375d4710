// The encoder processes the video writer runs: a program with arguments (no shell), in a
// process group of its own, optionally fed through a pipe to its standard input.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace host {

struct Child {
    pid_t Pid = -1;
    std::FILE* Stdin = nullptr;  // the pipe to its standard input, when asked for
};

// Starts `args` (looked up on PATH); false when it could not be started.
bool Spawn(const std::vector<std::string>& args, bool pipeStdin, Child& child);
// Closes its input and waits for it; true when it exited with status 0.
bool Wait(Child& child);
// Ends a child whose output is no longer wanted and waits for it.
void Stop(Child& child);

}  // namespace host
