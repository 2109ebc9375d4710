#include "host/terminal/terminal_console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "pc/pc.h"

namespace host {

TerminalConsole::TerminalConsole(std::FILE* out) : Out(out) {
    Ansi = isatty(fileno(Out));
    // An output whose reader has gone must give a failed write (the farewell's exit code), not
    // end the program with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

TerminalConsole::~TerminalConsole() {
    if (ColourSent) std::fputs("\x1b[0m", Out);  // the terminal as it was found
    std::fflush(Out);
}

void TerminalConsole::WaitForInput() {
    // A short poll rather than one blocking read: a stop that comes just before the wait would
    // otherwise wait for the next key.
    constexpr int kPollMs = 100;
    for (;;) {
        if (StopRequested && StopRequested()) throw pc::QuitRequest{};
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&p, 1, kPollMs);
        if (ready > 0 || (ready < 0 && errno != EINTR)) return;
    }
}

bool TerminalConsole::ReadByte(unsigned char& c) {
    for (;;) {
        WaitForInput();
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return true;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return false;
    }
}

int TerminalConsole::ReadKey() {
    std::fflush(Out);
    termios saved{};
    bool raw = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
        termios t = saved;
        t.c_lflag &= ~(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    unsigned char c = 0;
    bool got = false;
    try {
        got = ReadByte(c);
    } catch (const pc::QuitRequest&) {
        if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        throw;
    }
    if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return got ? c : -1;
}

bool TerminalConsole::ReadLine(std::string& line) {
    std::fflush(Out);
    line.clear();
    // the terminal's own line discipline echoes and edits
    unsigned char c = 0;
    bool any = false;
    for (;;) {
        if (!ReadByte(c)) return any;
        any = true;
        if (c == '\n') return true;
        if (c != '\r') line.push_back(char(c));
    }
}

uint16_t TerminalConsole::Write(std::string_view text) {
    if (text.empty()) return 0;
    if (std::fwrite(text.data(), 1, text.size(), Out) != text.size() || std::fflush(Out) != 0) {
        std::clearerr(Out);
        return pc::kWriteFault;
    }
    return 0;
}

void TerminalConsole::SetTextColor(uint8_t colour) {
    if (!Ansi) return;
    static constexpr int kAnsi[8] = {30, 34, 32, 36, 31, 35, 33, 37};  // DOS order b, g, r bits
    int fg = kAnsi[colour & 7];
    std::fprintf(Out, "\x1b[%s%dm", (colour & 8) ? "1;" : "0;", fg);
    ColourSent = true;
}

void TerminalConsole::Clear() {
    if (Ansi) std::fputs("\x1b[2J\x1b[H", Out);
    std::fflush(Out);
}

}  // namespace host
