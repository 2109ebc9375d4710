/*
 * Turns a snapshot of playback into lines of plain text, and terminal bytes into key presses.
 * Snapshots can wait in a queue stamped with their time until the listener hears them. The whole
 * view is built top down: header, status and modes first, then channels or pattern rows in the
 * height left over, then the key help, and at the end everything is cut to the terminal's size.
 * Apart from the queue nothing keeps state between calls.
 */
#include "modplay/terminal_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace modplay {

namespace {
constexpr size_t kMaxMeterWidth = 32;
constexpr size_t kChannelTextWidth = 12;  // "NN |" ... "| C-4 01" around the meter
const char* const kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

std::string Fit(std::string line, size_t width) {
    // A width of 0 means no limit. The cut counts bytes, one column each for the ASCII text made
    // here.
    if (width != 0 && line.size() > width) line.resize(width);
    return line;
}
}  // namespace

void HeardStates::Push(double seconds, ViewState state) { States.emplace_back(seconds, std::move(state)); }

// Drops the front while the state after it is already due, so the front is the one being heard.
// With stamps 1.0, 2.0 and 3.0 and 2.5 heard, 1.0 goes and 2.0 is returned. States must be pushed
// in order of time, and dropped ones do not come back if the heard time moves backwards. The
// reference holds until a later call drops that state.
const ViewState& HeardStates::At(double heardSeconds) {
    while (States.size() > 1 && States[1].first <= heardSeconds) States.pop_front();
    return States.empty() ? None : States.front().second;
}

std::string FormatElapsed(double seconds) {
    if (!(seconds > 0)) seconds = 0;  // NaN too
    // Truncates without any rounding allowance: 83.46 s gives 834 tenths, shown as 1:23.4.
    const uint64_t tenths = uint64_t(seconds * 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u.%u", unsigned(tenths / 600), unsigned(tenths / 10 % 60),
                  unsigned(tenths % 10));
    return text;
}

std::string FormatNote(uint8_t semitone, uint8_t octave) {
    // The remainders keep the table index in range and the octave to one digit, so every note is
    // three characters wide and the columns line up.
    return std::string(kNoteNames[semitone % 12]) + char('0' + octave % 10);
}

std::string PrintableTitle(std::string_view title) {
    std::string out;
    for (char ch : title) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // The title ends at its first zero byte, even if the view passed in is longer.
        if (c == 0) break;
        // Replacing control bytes also keeps an escape sequence inside a title from reaching the
        // terminal.
        out.push_back(c >= 0x20 && c < 0x7F ? ch : '.');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string FormatChannel(unsigned number, const ChannelView& c, size_t meterWidth, bool cursor) {
    const unsigned level = std::min<unsigned>(c.Level, kMaxLevel);
    // Rounds up so that a sounding channel shows at least one mark: at width 32, level 1 gives (32
    // + 63) / 64 = 1 and level 64 gives 32. The level is capped first, so `filled` never exceeds
    // `meterWidth` and the subtraction below cannot wrap.
    const size_t filled = (size_t(level) * meterWidth + kMaxLevel - 1) / kMaxLevel;
    char head[8];
    std::snprintf(head, sizeof head, "%2u%c|", number % 100, cursor ? '>' : ' ');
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
    if (c.Muted) line += " muted";
    return line;
}

std::vector<std::string> FormatPattern(const ViewState& s, size_t width, size_t rows) {
    std::vector<std::string> lines;
    // Leaves early because `rows - 1` below would wrap at zero.
    if (rows == 0) return lines;
    // The first row sets the channel count and cell width for the whole pattern, so every other
    // row must have at least as many cells.
    const size_t channels = s.PatternRows.empty() ? 0 : s.PatternRows[0].size();
    const size_t cellWidth = channels ? s.PatternRows[0][0].size() : 0;
    constexpr size_t kRowNumber = 3;  // "123", then "|" and the cell for each channel
    size_t fit = channels;
    if (width != 0) {
        // Room for the cut marker unless every channel fits.
        const size_t room = width > kRowNumber ? width - kRowNumber : 0;
        fit = std::min(channels, room / (cellWidth + 1));
        // Counts again with one column kept for the marker. With cells 10 wide, 4 channels and
        // width 36, the room is 33: three channels would fill it exactly, but with the marker only
        // 32 / 11 = 2 fit.
        if (fit < channels) fit = (room > 1 ? room - 1 : 0) / (cellWidth + 1);
    }
    const bool cut = fit < channels;
    std::string heading(kRowNumber, ' ');
    for (size_t c = 0; c < fit; ++c) {
        std::string name = std::to_string(c + 1);
        if (c < s.Channels.size() && s.Channels[c].Muted) name += " muted";
        if (int(c) == s.Cursor) name = ">" + name;
        // Pads or cuts the name to the cell width, so the headings stay above their columns.
        name.resize(cellWidth, ' ');
        heading += "|" + name;
    }
    if (cut) heading += ">";
    lines.push_back(heading);
    const size_t body = rows - 1;
    const long centre = long(body / 2);
    for (size_t i = 0; i < body; ++i) {
        // Signed, since the window may begin before row 0. With 9 body lines and row 2 current,
        // the first line stands for row -2; it and the next stay blank, which holds the current
        // row on the middle line.
        const long row = long(s.Row) - centre + long(i);
        const bool current = row == long(s.Row);
        if (row < 0 || row >= long(s.PatternRows.size())) {
            lines.emplace_back();
            continue;
        }
        char number[24];
        std::snprintf(number, sizeof number, "%3ld", row);
        std::string line = number;
        for (size_t c = 0; c < fit; ++c) line += (current ? ">" : "|") + s.PatternRows[size_t(row)][c];
        if (cut) line += ">";
        lines.push_back(line);
    }
    return lines;
}

// FormatView looks for "  speed " in this text to split it on narrow terminals, so the two must
// change together.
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
    if (s.FileCount > 1) header = "[" + std::to_string(s.FileNumber) + "/" + std::to_string(s.FileCount) + "]  " + header;
    const std::string title = PrintableTitle(s.Title);
    if (!title.empty()) header += "  \"" + title + "\"";
    lines.push_back(header);
    const std::string status = FormatStatus(s);
    // A narrow terminal gets the status on two lines, split before the speed.
    const size_t split = status.find("  speed ");
    if (width != 0 && status.size() > width && split != std::string::npos) {
        lines.push_back(status.substr(0, split));
        // Skips the two blanks that separated the halves.
        lines.push_back(status.substr(split + 2));
    } else {
        lines.push_back(status);
    }
    // The modes sit on a line of their own, so pausing does not move the rest of the view.
    std::string modes;
    if (s.Paused) modes = "PAUSED";
    if (s.Looping) modes += modes.empty() ? "looping" : "  looping";
    lines.push_back(modes);
    const std::vector<std::string> keys = KeyHelp(s.MasterVolume >= 0);

    // Channel lines fill what the header, a blank line and the keys leave.
    size_t room = s.Channels.size();
    if (height != 0) {
        // What is taken already, one blank line and the keys. At height 24 with a one-line status
        // that is 3 + 1 + 2 = 6, leaving 18 lines: of 32 channels 17 are shown, then "+15 more".
        const size_t fixed = lines.size() + 1 + keys.size();
        room = height > fixed ? height - fixed : 0;
    }
    if (s.ShowPattern) {
        // One line more than the pattern has rows, for the heading.
        const size_t rows = height != 0 ? room : s.PatternRows.size() + 1;
        for (std::string& line : FormatPattern(s, width, rows)) lines.push_back(std::move(line));
        room = 0;
    }
    size_t shown = s.ShowPattern ? 0 : s.Channels.size();
    if (shown > room) shown = room > 0 ? room - 1 : 0;  // the last line tells how many are left out
    size_t meter = kMaxMeterWidth;
    // The meter gives way first, so that note and instrument stay readable: width 40 leaves a
    // meter of 24, and 16 or less leaves none. The 4 spare columns have room for the " *" of a new
    // note.
    if (width != 0) meter = width > kChannelTextWidth + 4 ? std::min(kMaxMeterWidth, width - kChannelTextWidth - 4) : 0;
    for (size_t i = 0; i < shown; ++i)
        lines.push_back(FormatChannel(unsigned(i + 1), s.Channels[i], meter, int(i) == s.Cursor));
    if (!s.ShowPattern && shown < s.Channels.size() && room > 0)
        lines.push_back("   +" + std::to_string(s.Channels.size() - shown) + " more");
    lines.emplace_back();
    for (const std::string& line : keys) lines.push_back(line);
    // When even the fixed lines are too many, the cut comes from the bottom, so the key help goes
    // before the header and status.
    if (height != 0 && lines.size() > height) lines.resize(height);
    for (std::string& line : lines) line = Fit(std::move(line), width);
    return lines;
}

std::string FormatFinalLine(const ViewState& s, std::string_view reason) {
    char text[96];
    std::snprintf(text, sizeof text, ": %s played, order %u/%u, row %u; ", FormatElapsed(s.ElapsedSeconds).c_str(),
                  unsigned(s.Order), unsigned(s.OrderCount), unsigned(s.Row));
    // Only numbers go through the fixed buffer; the file name and reason are joined as strings and
    // may be of any length.
    return s.File + text + std::string(reason);
}

std::vector<std::string> KeyHelp(bool volume) {
    std::string first = "q quit  space pause  n/p file  left/right order";
    if (volume) first += "  +/- volume";
    return {first, "1..0 !..) mute 1-20  up/down cursor  m mute  s solo  v pattern"};
}

// Nothing is carried over to the next call, so an escape sequence has to arrive whole within
// `bytes`.
std::vector<KeyPress> DecodeKeys(std::string_view bytes) {
    static constexpr std::string_view kDigits = "1234567890", kShifted = "!@#$%^&*()";
    std::vector<KeyPress> keys;
    size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i++];
        switch (c) {
        // 03h and 1Ch are the bytes of Ctrl-C and Ctrl-\, which arrive here when the terminal does
        // not turn them into signals.
        case 'q': case 'Q': case 0x03: case 0x1C: keys.push_back(Key::Quit); break;
        case ' ': keys.push_back(Key::Pause); break;
        case '+': case '=': keys.push_back(Key::VolumeUp); break;
        case '-': case '_': keys.push_back(Key::VolumeDown); break;
        case 'n': case 'N': keys.push_back(Key::NextFile); break;
        case 'p': case 'P': keys.push_back(Key::PreviousFile); break;
        case 'm': case 'M': keys.push_back(Key::ToggleCursor); break;
        case 's': case 'S': keys.push_back(Key::SoloCursor); break;
        case 'v': case 'V': keys.push_back(Key::TogglePattern); break;
        case 0x1B: {
            // Esc counts as a key of its own at the end of the bytes or before anything but a
            // sequence's second byte; that following byte is then decoded as a separate key.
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
            // The distance covers parameters and final byte together: ESC [ C gives 1, while ESC [
            // 1 ; 2 C gives 4 and is dropped. By now `i` is past the whole sequence, so none of
            // its bytes are read as keys.
            if (i - start != 1) break;  // parameters: not a plain arrow
            if (final == 'A') keys.push_back(Key::CursorUp);
            if (final == 'B') keys.push_back(Key::CursorDown);
            if (final == 'C') keys.push_back(Key::NextOrder);
            if (final == 'D') keys.push_back(Key::PreviousOrder);
            break;
        }
        default:
            // The position in the string is the channel: '1' gives 0 and '0' gives 9, then '!'
            // gives 10 and ')' gives 19.
            if (const size_t d = kDigits.find(c); d != std::string_view::npos) {
                keys.push_back({Key::ToggleChannel, uint8_t(d)});
            } else if (const size_t d = kShifted.find(c); d != std::string_view::npos) {
                keys.push_back({Key::ToggleChannel, uint8_t(10 + d)});
            }
            break;
        }
    }
    return keys;
}

}  // namespace modplay
