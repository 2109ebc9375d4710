#include "host/terminal_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host {

namespace {
constexpr size_t kMaxMeterWidth = 32;
constexpr size_t kChannelTextWidth = 12;  // "NN |" ... "| C-4 01" around the meter
const char* const kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

std::string Fit(std::string line, size_t width) {
    if (width != 0 && line.size() > width) line.resize(width);
    return line;
}
}  // namespace

std::string FormatElapsed(double seconds) {
    if (!(seconds > 0)) seconds = 0;  // NaN too
    const uint64_t tenths = uint64_t(seconds * 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u.%u", unsigned(tenths / 600), unsigned(tenths / 10 % 60),
                  unsigned(tenths % 10));
    return text;
}

std::string FormatNote(uint8_t semitone, uint8_t octave) {
    return std::string(kNoteNames[semitone % 12]) + char('0' + octave % 10);
}

std::string PrintableTitle(std::string_view title) {
    std::string out;
    for (char ch : title) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0) break;
        out.push_back(c >= 0x20 && c < 0x7F ? ch : '.');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string FormatChannel(unsigned number, const ChannelView& c, size_t meterWidth) {
    const unsigned level = std::min<unsigned>(c.Level, kMaxLevel);
    const size_t filled = (size_t(level) * meterWidth + kMaxLevel - 1) / kMaxLevel;
    char head[8];
    std::snprintf(head, sizeof head, "%2u |", number % 100);
    std::string line = head;
    line.append(filled, '#');
    line.append(meterWidth - filled, ' ');
    line += "| ";
    if (c.Instrument == kNoInstrument) {
        line += "--- --";
    } else {
        char inst[8];
        std::snprintf(inst, sizeof inst, "%02u", unsigned(c.Instrument + 1) % 1000);
        line += FormatNote(c.Semitone, c.Octave) + " " + inst;
    }
    if (c.Triggered) line += " *";
    return line;
}

std::string FormatStatus(const ViewState& s) {
    char text[160];
    std::snprintf(text, sizeof text, "%s  order %u/%u  pattern %u  row %u/%u  speed %u  tempo %u",
                  FormatElapsed(s.ElapsedSeconds).c_str(), unsigned(s.Order), unsigned(s.OrderCount),
                  unsigned(s.Pattern), unsigned(s.Row), unsigned(s.Rows), unsigned(s.Speed), unsigned(s.Tempo));
    std::string line = text;
    if (s.MasterVolume >= 0) line += "  volume " + std::to_string(s.MasterVolume) + "/64";
    return line;
}

std::vector<std::string> FormatView(const ViewState& s, size_t width, size_t height) {
    std::vector<std::string> lines;
    std::string header = s.File + "  " + s.Format;
    const std::string title = PrintableTitle(s.Title);
    if (!title.empty()) header += "  \"" + title + "\"";
    lines.push_back(header);
    const std::string status = FormatStatus(s);
    // A narrow terminal gets the status on two lines, split before the speed.
    const size_t split = status.find("  speed ");
    if (width != 0 && status.size() > width && split != std::string::npos) {
        lines.push_back(status.substr(0, split));
        lines.push_back(status.substr(split + 2));
    } else {
        lines.push_back(status);
    }
    // The modes sit on a line of their own, so pausing does not move the rest of the view.
    std::string modes;
    if (s.Paused) modes = "PAUSED";
    if (s.Looping) modes += modes.empty() ? "looping" : "  looping";
    lines.push_back(modes);
    std::string keys = "q quit  space pause  left/right order";
    if (s.MasterVolume >= 0) keys += "  +/- volume";

    // Channel lines fill what the header, a blank line and the keys leave.
    size_t room = s.Channels.size();
    if (height != 0) {
        const size_t fixed = lines.size() + 2;
        room = height > fixed ? height - fixed : 0;
    }
    size_t shown = s.Channels.size();
    if (shown > room) shown = room > 0 ? room - 1 : 0;  // the last line tells how many are left out
    size_t meter = kMaxMeterWidth;
    if (width != 0) meter = width > kChannelTextWidth + 4 ? std::min(kMaxMeterWidth, width - kChannelTextWidth - 4) : 0;
    for (size_t i = 0; i < shown; ++i) lines.push_back(FormatChannel(unsigned(i + 1), s.Channels[i], meter));
    if (shown < s.Channels.size() && room > 0)
        lines.push_back("   +" + std::to_string(s.Channels.size() - shown) + " more");
    lines.emplace_back();
    lines.push_back(keys);
    if (height != 0 && lines.size() > height) lines.resize(height);
    for (std::string& line : lines) line = Fit(std::move(line), width);
    return lines;
}

std::string FormatFinalLine(const ViewState& s, std::string_view reason) {
    char text[96];
    std::snprintf(text, sizeof text, ": %s played, order %u/%u, row %u; ", FormatElapsed(s.ElapsedSeconds).c_str(),
                  unsigned(s.Order), unsigned(s.OrderCount), unsigned(s.Row));
    return s.File + text + std::string(reason);
}

std::string RedrawSequence(const std::vector<std::string>& lines) {
    std::string out = "\x1b[H";
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        out += "\x1b[K";
        if (i + 1 < lines.size()) out += "\r\n";
    }
    out += "\x1b[J";
    return out;
}

std::vector<Key> DecodeKeys(std::string_view bytes) {
    std::vector<Key> keys;
    size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i++];
        switch (c) {
        case 'q': case 'Q': case 0x03: case 0x1C: keys.push_back(Key::Quit); break;
        case ' ': keys.push_back(Key::Pause); break;
        case '+': case '=': keys.push_back(Key::VolumeUp); break;
        case '-': case '_': keys.push_back(Key::VolumeDown); break;
        case 0x1B: {
            if (i >= bytes.size() || (bytes[i] != '[' && bytes[i] != 'O')) {
                keys.push_back(Key::Quit);  // Esc on its own
                break;
            }
            // CSI (ESC [) or SS3 (ESC O): parameters and intermediates, then one final byte
            // 40h..7Eh. An arrow is ESC [ C or ESC O C; with a modifier ESC [ 1 ; 2 C is
            // some other key and is dropped.
            const size_t start = ++i;
            while (i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7E)) ++i;
            if (i >= bytes.size()) break;  // cut short: drop it
            const char final = bytes[i++];
            if (i - start != 1) break;  // parameters: not a plain arrow
            if (final == 'C') keys.push_back(Key::NextOrder);
            if (final == 'D') keys.push_back(Key::PreviousOrder);
            break;
        }
        default: break;
        }
    }
    return keys;
}

}  // namespace host
