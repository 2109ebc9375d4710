// The show's console on the host's terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/terminal/terminal_console.h"

namespace {

// A colour sent to the terminal is undone when the console ends, whatever ended the program.
TEST(TerminalConsole, TheTerminalsAttributesAreResetAtTheEnd) {
    for (const bool coloured : {false, true}) {
        SCOPED_TRACE(coloured);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        {
            host::TerminalConsole console;
            console.Ansi = true;  // as on a terminal
            if (coloured) console.SetTextColor(0x0E);
            console.Write("bye\n");
        }
        dup2(saved, STDOUT_FILENO);
        close(saved);
        std::string out(256, '\0');
        out.resize(size_t(std::max<ssize_t>(0, read(fds[0], out.data(), out.size()))));
        close(fds[0]);
        EXPECT_EQ(out, coloured ? "\x1b[1;33mbye\n\x1b[0m" : "bye\n");
    }
}

// Standard output closed by its reader (kyv | head -1): the farewell's write fails with the
// run time's write error, which the show turns into its exit code.
TEST(TerminalConsole, AWriteToAClosedPipeIsAFailedWrite) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    uint16_t error = 0;
    {
        host::TerminalConsole console;
        error = console.Write("see you\n");
    }
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(error, pc::kWriteFault);
}

}  // namespace
