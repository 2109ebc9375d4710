#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/terminal/progress.h"

namespace {

// Half the expected show through the bar, frame by frame at 70 a second, then the end of the show.
void FeedHalfAShow(host::Progress& bar) {
    std::vector<uint8_t> window(65536, 0), dac(768, 0);
    for (uint32_t n = 1; n <= 700; ++n) {
        pc::Frame f;
        f.Number = n;
        f.Time = pc::VTime(n) * pc::kNanosPerSecond / 70;
        f.Window = window.data();
        f.Dac = dac.data();
        bar.OnFrame(f);
    }
    bar.Done();
}

std::string ReadAvailable(int fd) {
    std::string text;
    char buffer[4096];
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, 100) > 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    return text;
}

TEST(Progress, UpdatesGoToATerminalOnlyNeverIntoAFile) {
    {  // a file (or a pipe, a log): nothing, not even the closing newline
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        host::Progress bar(20.0, file);
        FeedHalfAShow(bar);
        EXPECT_EQ(std::ftell(file), 0L);
        std::fclose(file);
    }
    {  // a terminal: the bar redrawn in place, then one newline
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        std::FILE* terminal = std::fopen(ptsname(master), "w");
        ASSERT_NE(terminal, nullptr);
        {
            host::Progress bar(20.0, terminal);
            FeedHalfAShow(bar);
        }
        std::fclose(terminal);
        const std::string shown = ReadAvailable(master);
        close(master);
        EXPECT_GE(std::count(shown.begin(), shown.end(), '\r'), 10) << shown;
        EXPECT_NE(shown.find(" 50%"), std::string::npos) << shown;
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
    }
}

}  // namespace
