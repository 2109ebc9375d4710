#include "pc/console.h"

#include "pc/pc.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace pc {

TerminalConsole::TerminalConsole() {
    Ansi = isatty(STDOUT_FILENO);
    // An output whose reader has gone must give a failed write (the farewell's exit code), not
    // end the program with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

TerminalConsole::~TerminalConsole() {
    if (ColourSent) std::fputs("\x1b[0m", stdout);  // the terminal as it was found
    std::fflush(stdout);
}

void TerminalConsole::WaitForInput() {
    // A short poll rather than one blocking read: a stop that comes just before the wait would
    // otherwise wait for the next key.
    constexpr int kPollMs = 100;
    for (;;) {
        if (StopRequested && StopRequested()) throw QuitRequest{};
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
    std::fflush(stdout);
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
    } catch (const QuitRequest&) {
        if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        throw;
    }
    if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return got ? c : -1;
}

bool TerminalConsole::ReadLine(std::string& line) {
    std::fflush(stdout);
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
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::clearerr(stdout);
        return kWriteFault;
    }
    return 0;
}

void TerminalConsole::SetTextColor(uint8_t colour) {
    if (!Ansi) return;
    static constexpr int kAnsi[8] = {30, 34, 32, 36, 31, 35, 33, 37};  // DOS order b, g, r bits
    int fg = kAnsi[colour & 7];
    std::printf("\x1b[%s%dm", (colour & 8) ? "1;" : "0;", fg);
    ColourSent = true;
}

void TerminalConsole::Clear() {
    if (Ansi) std::printf("\x1b[2J\x1b[H");
    std::fflush(stdout);
}

int ScriptedConsole::ReadKey() {
    if (Keys.empty()) return -1;
    int k = Keys.front();
    Keys.pop_front();
    return k;
}

bool ScriptedConsole::ReadLine(std::string& line) {
    if (Lines.empty()) return false;
    line = Lines.front();
    Lines.pop_front();
    Output += line;
    Output += '\n';
    return true;
}

uint16_t ScriptedConsole::Write(std::string_view text) {
    if (FailWrites) return kWriteFault;
    Output += text;
    return 0;
}

int ScreenConsole::ReadKey() {
    if (!Machine.KeyboardAttached) return View ? View->ReadKey() : -1;
    while (Machine.KeyBuffer.empty()) PaceFrame(Machine);  // a closed window ends the wait by QuitRequest
    const int key = Machine.KeyBuffer.front();
    Machine.KeyBuffer.pop_front();
    return key;
}

void ScreenConsole::Echo(std::string_view text) {
    for (char c : text) Machine.Video.Teletype(uint8_t(c), TextAttr);
}

void ScreenConsole::Edit(std::string& line, int key) {
    if (key == 0x08 || key == 0x7F) {
        if (line.empty()) return;
        line.pop_back();
        Echo("\b \b");
    } else if (key >= 0x20) {
        line.push_back(char(key));
        Echo(std::string_view(&line.back(), 1));
    }
}

bool ScreenConsole::ReadLine(std::string& line) {
    line.clear();
    if (Machine.KeyboardAttached) {
        for (;;) {
            const int key = ReadKey();
            if (key < 0) return !line.empty();
            if (key == '\r' || key == '\n') break;
            Edit(line, key);
        }
        Echo("\r\n");
        if (View) View->Write(line + "\n");  // the terminal shows what was typed in the window
        return true;
    }
    std::string typed;
    if (!View || !View->ReadLine(typed)) return false;
    for (char c : typed) Edit(line, uint8_t(c));
    Echo("\r\n");
    return true;
}

uint16_t ScreenConsole::Write(std::string_view text) {
    for (char c : text) {
        if (c == '\n') Echo("\r");  // a line end is CR LF on the screen
        Machine.Video.Teletype(uint8_t(c), TextAttr);
    }
    if (!View || text.empty()) return 0;
    if (ViewAttr != TextAttr) {
        ViewAttr = TextAttr;
        View->SetTextColor(TextAttr);
    }
    return View->Write(text);
}

void ScreenConsole::SetTextColor(uint8_t colour) {
    // the background bits stay; bit 7 of the colour is the blink bit
    TextAttr = uint8_t((TextAttr & 0x70) | (colour & 0x8F));
}

void ScreenConsole::Clear() {
    Machine.Video.ClearText(TextAttr);
    if (View) View->Clear();
}

}  // namespace pc
