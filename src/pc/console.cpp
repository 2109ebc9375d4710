#include "pc/console.h"

#include "pc/pc.h"

namespace pc {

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
