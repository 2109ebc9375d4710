// The text console: one key without echo, an echoed line, text out in a colour, clear screen.
// The machine's own console (ScreenConsole) writes into the text page through the BIOS teletype
// and hands the same text to a view: the host's terminal console (host/terminal), or a scripted
// console in tests. Writes report a DOS-style error code (0 = written).
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace pc {

struct Pc;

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

// The console of the machine: the text colour is the attribute (0-3 foreground, 4-6 background,
// 7 blink) that text and the clear screen are written with. Output and its echoed input go into
// the text page at the BIOS cursor, and as text to the view; a colour goes to the view only
// before text that uses it. Keys come from the machine's keyboard buffer when a host keyboard is
// attached (the window), else from the view.
class ScreenConsole : public Console {
public:
    explicit ScreenConsole(Pc& pc) : Machine(pc) {}
    int ReadKey() override;
    // DOS line input: printable characters are taken and echoed, backspace (08h or 7Fh) takes the
    // last one back and blanks it, Enter ends the line with a line end. From a view the finished
    // line is edited the same way (a terminal has usually edited it already).
    bool ReadLine(std::string& line) override;
    uint16_t Write(std::string_view text) override;
    void SetTextColor(uint8_t colour) override;
    void Clear() override;

    Console* View = nullptr;
    uint8_t TextAttr = 0x07;

private:
    void Echo(std::string_view text);
    void Edit(std::string& line, int key);
    Pc& Machine;
    int ViewAttr = -1;  // the colour the view was last given
};

}  // namespace pc
