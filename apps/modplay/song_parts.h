// What of a song plays: its subsongs, as the length scan finds them before anything plays, and
// the parts the options pick (every subsong, the one --subsong names, a start at --order, or the
// first subsong), each with its start order and its length.
#pragma once
#include <string>
#include <vector>

#include "modplay/options.h"
#include "player/player.h"
#include "player/song_length.h"

namespace modplay {

// A song that never wraps plays this long (and a scan follows it no further).
constexpr double kMaxSongSeconds = 600.0;
// A song stopped by a speed of 0 reads no row after the stop, but its last row sounds on: it
// plays this long past the stop.
constexpr double kStopTailSeconds = 1.0;

struct SongPart {
    int Subsong = 1;         // from 1; 0 for a start at --order
    int SubsongCount = 1;
    uint16_t StartOrder = 0;
    bool Jump = false;       // playback jumps to StartOrder at its start
    player::PlayScan Scan;   // its end and its length
    // How long it plays: to its wrap, a little past its stop, or the longest a song plays.
    double Seconds() const { return Scan.Seconds + (Scan.End == player::ScanEnd::Stop ? kStopTailSeconds : 0); }
    // Its end is a time (a stop, or the longest a song plays) rather than a row after a wrap.
    bool EndsInTime() const { return Scan.End != player::ScanEnd::Wrap; }
};

// The scan that predicts a start at `startOrder` with the options' timer and tempo.
player::ScanSettings ScanSettingsFor(const Options& o, uint16_t startOrder);
// Every subsong of the loaded song.
std::vector<SongPart> Subsongs(const Options& o, const player::Player& p, pc::Pc& pc);
// The parts to play. False when --subsong names one the song does not have, with `error` saying
// how many it has ("3 subsongs", "one subsong").
bool PickParts(const Options& o, const player::Player& p, pc::Pc& pc, std::vector<SongPart>& parts,
               std::string& error);
// "1:38.0": minutes, seconds and tenths (truncated), as the elapsed time is shown.
std::string FormatLength(double seconds);
// The length as a listener reads it: "1:38.0", or "10:00.0 or more" when the song does not wrap
// in kMaxSongSeconds.
std::string LengthText(const SongPart& part);

}  // namespace modplay
