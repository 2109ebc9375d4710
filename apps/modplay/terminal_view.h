// The live player's terminal view and keys: a snapshot of the song's state turned into lines of
// text, and the bytes a terminal sends turned into commands. Both are plain functions over
// values, so the program fills the snapshot from whatever it plays.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace modplay {

constexpr uint16_t kNoInstrument = 0xFF;
constexpr uint8_t kMaxLevel = 64;

struct ChannelView {
    uint8_t Level = 0;                     // 0..64
    uint8_t Semitone = 0;                  // 0..11, 0 = C
    uint8_t Octave = 0;
    uint16_t Instrument = kNoInstrument;   // 0-based; none: no note shown either
    bool Triggered = false;                // a note started on this row
    bool Muted = false;
};

struct ViewState {
    std::string File;
    std::string Format;
    std::string Title;
    double ElapsedSeconds = 0;
    uint16_t Order = 0;
    uint16_t OrderCount = 0;
    uint8_t Pattern = 0;
    uint16_t Row = 0;
    uint16_t Rows = 0;
    uint16_t Speed = 0;
    uint8_t Tempo = 0;
    int MasterVolume = -1;  // 0..64; below 0 when there is none to show
    bool Paused = false;
    bool Looping = false;
    std::vector<ChannelView> Channels;
    int Cursor = -1;  // the channel the mute and solo keys act on; below 0: none shown
    // The pattern view, when on: every row of the current pattern, a cell text per channel (all
    // cells of a pattern as wide as each other); Row is the one in the middle.
    bool ShowPattern = false;
    std::vector<std::vector<std::string>> PatternRows;
    // The position in the list of files, shown when there is more than one ("2/5").
    size_t FileNumber = 0;
    size_t FileCount = 0;
};

// The machine plays ahead of the listener (the sound queued for the device). The view keeps the
// states it was shown as the machine went, stamped with their virtual time, and reads back the one
// being heard.
class HeardStates {
public:
    void Push(double seconds, ViewState state);
    // The last state stamped at or before `heardSeconds` (the first one until then); the states
    // before it are let go. An empty queue gives an empty state.
    const ViewState& At(double heardSeconds);
    size_t Size() const { return States.size(); }

private:
    std::deque<std::pair<double, ViewState>> States;
    ViewState None;
};

// "m:ss.t", tenths truncated; negative times read as 0.
std::string FormatElapsed(double seconds);
// "C-4", "C#4", ..., "B-9".
std::string FormatNote(uint8_t semitone, uint8_t octave);
// The title as a terminal can show it: bytes outside printable ASCII become '.', trailing
// blanks go.
std::string PrintableTitle(std::string_view title);
// One channel: number (a '>' after it marks the cursor), level meter `meterWidth` wide, note
// and instrument (1-based), "muted" when it is.
std::string FormatChannel(unsigned number, const ChannelView& c, size_t meterWidth, bool cursor = false);
// The pattern's rows around `s.Row`, `rows` lines with the current one in the middle, under a
// line of channel numbers; channels that do not fit `width` are cut, and a '>' at the end of each
// line says so. Muted channels read "-- muted --" in the heading.
std::vector<std::string> FormatPattern(const ViewState& s, size_t width, size_t rows);
// The whole view for a terminal `width` x `height` (0 = no limit): header, status, the modes
// (paused, looping; blank when neither), one line per channel (as many as fit, then a "+N more"
// line), the keys. No line is wider than `width`.
std::vector<std::string> FormatView(const ViewState& s, size_t width, size_t height);
// The status part of the view: elapsed time, order, pattern, row, speed, tempo, volume.
std::string FormatStatus(const ViewState& s);
// The line left on the terminal at the end: "FILE: 1:23.4 played, order 12/40, row 33; REASON".
std::string FormatFinalLine(const ViewState& s, std::string_view reason);
enum class Key : uint8_t {
    Quit, Pause, PreviousOrder, NextOrder, VolumeUp, VolumeDown,
    NextFile, PreviousFile,
    ToggleChannel,    // the channel in KeyPress::Channel
    CursorUp, CursorDown,
    ToggleCursor,     // mute or unmute the channel under the cursor
    SoloCursor,       // only the channel under the cursor; again: all channels
    TogglePattern,
};

struct KeyPress {
    KeyPress(Key action, uint8_t channel = 0) : Action(action), Channel(channel) {}
    Key Action;
    uint8_t Channel;  // 0-based, for ToggleChannel
    bool operator==(const KeyPress&) const = default;
};

// Decodes one read's worth of terminal bytes. q, Esc, Ctrl-C and Ctrl-\ quit; space pauses;
// the left and right arrows (either cursor-key mode) step through the orders, up and down move
// the cursor; + or = and - or _ change the volume; n and p the next and previous file; 1..9 and
// 0 toggle channels 1..10, the same keys shifted (!@#$%^&*()) channels 11..20; m and s mute and
// solo the cursor's channel; v the pattern view. Other keys and escape sequences (function
// keys, modified arrows) are dropped whole.
std::vector<KeyPress> DecodeKeys(std::string_view bytes);
// The keys' help, one or two lines.
std::vector<std::string> KeyHelp(bool volume);

}  // namespace modplay
