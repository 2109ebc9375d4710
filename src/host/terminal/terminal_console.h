// The show's console on the host's terminal: keys and lines from standard input, the text to
// standard output (standard error when standard output carries a stream, a WAV or a trace),
// with the DOS colours as ANSI codes when that is a terminal.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "pc/console.h"

namespace host {

class TerminalConsole : public pc::Console {
public:
    explicit TerminalConsole(std::FILE* out = stdout);
    ~TerminalConsole() override;
    int ReadKey() override;
    bool ReadLine(std::string& line) override;
    uint16_t Write(std::string_view text) override;
    void SetTextColor(uint8_t colour) override;
    void Clear() override;
    // Colour codes go out only when the text goes to a terminal.
    bool Ansi = false;
    // Set by the host: true once the user asked the program to stop (a signal). A read that is
    // waiting then puts the terminal back and throws QuitRequest, and the show ends as on Esc.
    bool (*StopRequested)() = nullptr;

private:
    std::FILE* Out;
    bool ColourSent = false;  // the terminal's attributes are reset at the end when set
    // Waits until standard input has a byte or is at its end; throws QuitRequest on a stop.
    void WaitForInput();
    // Reads one byte; false at the end of input (or on an error other than an interruption).
    bool ReadByte(unsigned char& c);
};

}  // namespace host
