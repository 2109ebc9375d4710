// The text console: one key without echo, an echoed line, text out in a colour, clear screen.
// The terminal console works on the host's standard input and output; a scripted console
// serves tests. Writes report a DOS-style error code (0 = written).
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace pc {

class Console {
public:
    virtual ~Console() = default;
    // One key, no echo, no Enter needed; -1 at the end of input.
    virtual int ReadKey() = 0;
    // One typed line (echoed, with editing), without its line end; false at the end of input.
    virtual bool ReadLine(std::string& line) = 0;
    virtual uint16_t Write(std::string_view text) = 0;
    virtual void SetTextColor(uint8_t colour) = 0;
    virtual void Clear() = 0;
};

constexpr uint16_t kWriteFault = 101;  // the run time's "disk write error"

class TerminalConsole : public Console {
public:
    TerminalConsole();
    ~TerminalConsole() override;
    int ReadKey() override;
    bool ReadLine(std::string& line) override;
    uint16_t Write(std::string_view text) override;
    void SetTextColor(uint8_t colour) override;
    void Clear() override;
    // Colour codes go out only when standard output is a terminal.
    bool Ansi = false;
    // Set by the host: true once the user asked the program to stop (a signal). A read that is
    // waiting then puts the terminal back and throws QuitRequest, and the show ends as on Esc.
    bool (*StopRequested)() = nullptr;

private:
    // Waits until standard input has a byte or is at its end; throws QuitRequest on a stop.
    void WaitForInput();
    // Reads one byte; false at the end of input (or on an error other than an interruption).
    bool ReadByte(unsigned char& c);
};

class ScriptedConsole : public Console {
public:
    std::deque<int> Keys;
    std::deque<std::string> Lines;
    std::string Output;
    bool FailWrites = false;
    int ReadKey() override;
    bool ReadLine(std::string& line) override;
    uint16_t Write(std::string_view text) override;
    void SetTextColor(uint8_t colour) override { TextColor = colour; }
    void Clear() override { ++Clears; }
    uint8_t TextColor = 7;
    int Clears = 0;
};

}  // namespace pc
