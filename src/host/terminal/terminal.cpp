#include "host/terminal/terminal.h"

#include "host/core/stop_signals.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// A signal handler can reach only what lives outside any object, so the terminal's saved state
// sits here; there is one terminal per process anyway.
termios gSavedInput{};
volatile sig_atomic_t gRawInput = 0;
volatile sig_atomic_t gAltScreen = 0;
bool gHandlersInstalled = false;

constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
constexpr char kLeaveScreen[] = "\x1b[?25h\x1b[?1049l";

void WriteAll(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

// Only async-signal-safe calls: tcsetattr and write.
void RestoreNow() {
    if (gRawInput) {
        tcsetattr(STDIN_FILENO, TCSANOW, &gSavedInput);
        gRawInput = 0;
    }
    if (gAltScreen) {
        WriteAll(kLeaveScreen, sizeof kLeaveScreen - 1);
        gAltScreen = 0;
    }
}

// An abort (a failed check, an uncaught exception) skips destructors and atexit: put the
// terminal back, then die as the abort meant to. Faults such as SIGSEGV stay with whatever
// reports them (the sanitizers).
void OnAbort(int signal) {
    RestoreNow();
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void InstallHandlers() {
    if (gHandlersInstalled) return;
    gHandlersInstalled = true;
    // A stop signal asks the main loop to stop, which restores and reports; a second one
    // means the loop is not getting there, so the terminal is restored on the way out.
    InstallStopSignals();
    SetForcedExitHook(RestoreNow);
    std::signal(SIGABRT, OnAbort);
    std::atexit(RestoreNow);
}

}  // namespace

Terminal::Terminal() {
    InTty = isatty(STDIN_FILENO);
    OutTty = isatty(STDOUT_FILENO);
    InstallHandlers();
}

Terminal::~Terminal() { Restore(); }

bool Terminal::StartKeys() {
    if (!InTty || gRawInput) return InTty;
    if (tcgetattr(STDIN_FILENO, &gSavedInput) != 0) return false;
    termios raw = gSavedInput;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    gRawInput = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        gRawInput = 0;
        return false;
    }
    return true;
}

bool Terminal::StartScreen() {
    if (!OutTty) return false;
    if (!gAltScreen) {
        gAltScreen = 1;
        WriteAll(kEnterScreen, sizeof kEnterScreen - 1);
        // A clear screen of this size: the first draw writes every line once.
        Shown.clear();
        Size(ShownColumns, ShownRows);
    }
    return true;
}

void Terminal::Restore() { RestoreNow(); }

bool Terminal::ReadKeys(std::string& bytes, int timeoutMs) {
    if (InputEnded) {
        if (timeoutMs > 0) poll(nullptr, 0, timeoutMs);
        return false;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready <= 0) return true;  // nothing, or a signal cut the wait short
    char buffer[64];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
        bytes.append(buffer, size_t(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    // With VMIN 0 a raw terminal reads 0 when nothing is there; elsewhere, or once the
    // terminal has hung up, 0 is the end.
    if (n == 0 && gRawInput && !(p.revents & (POLLHUP | POLLERR))) return true;
    InputEnded = true;
    return false;
}

void Terminal::Draw(const std::vector<std::string>& lines) {
    size_t columns = 0, rows = 0;
    Size(columns, rows);
    if (columns != ShownColumns || rows != ShownRows) {
        // A resized terminal has rewrapped what was there: start from a clear screen.
        WriteAll("\x1b[H\x1b[2J", 7);
        Shown.clear();
        ShownColumns = columns;
        ShownRows = rows;
    }
    const std::string out = RedrawSequence(Shown, lines);
    WriteAll(out.data(), out.size());
    Shown = lines;
}

void Terminal::Size(size_t& columns, size_t& rows) const {
    columns = 80;
    rows = 24;
    winsize w{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && w.ws_row > 0) {
        columns = w.ws_col;
        rows = w.ws_row;
    }
}

std::string RedrawSequence(const std::vector<std::string>& previous, const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i < previous.size() && previous[i] == lines[i]) continue;
        out += "\x1b[" + std::to_string(i + 1) + "H" + lines[i] + "\x1b[K";
    }
    if (lines.size() < previous.size()) out += "\x1b[" + std::to_string(lines.size() + 1) + "H\x1b[J";
    return out;
}

}  // namespace host
