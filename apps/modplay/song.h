// What the three modes share: a module loaded on a session of its own, with what the program
// follows of its play, and the lines that name a module's format and load status.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "modplay/options.h"
#include "session/session.h"

namespace host {
class SoundShaper;
}

namespace modplay {

constexpr pc::VTime kStepNs = 10 * pc::kNanosPerMs;  // the machine runs on in steps of this

struct Song {
    explicit Song(const pc::CardSettings& card) : Session(card) {}
    session::ModuleSession Session;
    std::string Path;
    std::string Name;  // the file name alone, for the view and the lines
    uint8_t Status = 0;
};

// Loads `file` on a machine with the options' card; with --timeline its rows are printed as
// CSV lines as they start, and unless a time is set or the song loops, it stops at its wrap.
std::unique_ptr<Song> LoadSong(const Options& o, const std::string& file);
// "modplay: FILE: why it did not load".
std::string LoadFailure(const Song& s);
// --order past the song's end: a value out of range for this file.
bool OrderFits(const Options& o, const Song& s, std::string& error);
// Sets the song going with its sound into `sink`, as the options say, at master volume `volume`.
void StartSong(Song& s, const Options& o, pc::AudioSink* sink, uint16_t volume);

const char* FormatName(uint8_t kind);
// "; N samples clipped" when a gain is set or anything clipped; else nothing.
std::string ClippedText(const Options& o, const host::SoundShaper& shaper);
// What the card saturated in the songs played: "; N samples saturated in the card (try --volume
// V)" when anything was, V the loudest master volume at which the loudest saturated sum would
// have fitted 16 bits (with some room); else nothing.
class Saturation {
public:
    // After the song stopped; `volume` is the master volume it ended at.
    void Add(const Song& s, uint16_t volume);
    std::string Text() const;

private:
    uint64_t Samples = 0;
    int Suggested = -1;
};

// Standard output written by --info and --timeline: false after a line on standard error when
// it failed.
bool StdoutOk();

}  // namespace modplay
