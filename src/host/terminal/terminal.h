// The host terminal for a live view: standard input in raw mode (no echo, no line buffering, no
// signals from Ctrl-C: it arrives as a key), standard output on the alternate screen with the
// cursor hidden. Whatever was changed is put back by Restore, by the destructor, at exit, and on
// SIGINT, SIGTERM, SIGHUP and SIGQUIT, which also ask the owner to stop, and on an abort.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace host {

// A redraw that does not flicker and writes only what changed since `previous` (what is on the
// screen): each changed line over the old one with the rest of the old line cleared, then, when
// the view got shorter, everything below it cleared. Empty when nothing changed.
std::string RedrawSequence(const std::vector<std::string>& previous, const std::vector<std::string>& lines);

class Terminal {
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Raw keys when standard input is a terminal; false when it is not.
    bool StartKeys();
    // The alternate screen when standard output is a terminal; false when it is not.
    bool StartScreen();
    void Restore();

    // Waits up to `timeoutMs` for input and appends what arrived; false once the input has
    // ended (and from then on, without waiting).
    bool ReadKeys(std::string& bytes, int timeoutMs);
    // Draws the lines with one write of what changed since the last draw (all of them after a
    // change of the terminal's size).
    void Draw(const std::vector<std::string>& lines);
    // Columns and rows of the output terminal (80 x 24 when it does not say).
    void Size(size_t& columns, size_t& rows) const;

private:
    bool InTty = false;
    bool OutTty = false;
    bool InputEnded = false;
    std::vector<std::string> Shown;  // what the last draw left on the screen
    size_t ShownColumns = 0, ShownRows = 0;
};

}  // namespace host
