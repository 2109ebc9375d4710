#include "host/files/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace host {

bool Spawn(const std::vector<std::string>& args, bool pipeStdin, Child& child) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (pipeStdin) {
        // Close-on-exec, so that a second child does not hold the first one's input open.
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // A child that stops reading must make our writes fail (and be reported), not end us with
    // SIGPIPE; the child itself gets the default back.
    if (pipeStdin) std::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Its own process group: Ctrl-C at the terminal reaches only kyv, which then ends the show
    // and closes the pipe, so the encoder finishes what it was given.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    int rc = posix_spawnp(&child.Pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeStdin) close(fds[0]);
    if (rc != 0) {
        if (pipeStdin) close(fds[1]);
        child.Pid = -1;
        return false;
    }
    if (pipeStdin) child.Stdin = fdopen(fds[1], "wb");
    return true;
}

bool Wait(Child& child) {
    if (child.Stdin) {
        std::fclose(child.Stdin);
        child.Stdin = nullptr;
    }
    if (child.Pid < 0) return false;
    int status = 0;
    while (waitpid(child.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.Pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Stop(Child& child) {
    if (child.Pid <= 0) return;
    kill(child.Pid, SIGTERM);
    Wait(child);
}

}  // namespace host
