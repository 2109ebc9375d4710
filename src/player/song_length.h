// How long a song plays, and its subsongs, found before it plays: the song's sequence run ahead
// without sound. The scan follows the order and row step of the engine itself (StepPosition)
// with the commands that steer it (position jump, pattern break, pattern loop, pattern delay,
// speed and tempo), and counts the timer interrupts tick by tick with the engine's own tick
// arithmetic, so its figures are those of playback to the interrupt. The channels' sound is not
// followed at all, so a scan costs a small part of playing the song.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "pc/pc.h"
#include "player/song.h"

namespace player {

struct Player;

// What playback the scan follows: the same settings as the start it predicts.
struct ScanSettings {
    uint16_t StartOrder = 0;  // playback started, then JumpToOrder(StartOrder) at once
    bool ExactTempo = false;  // SetExactTempo(1) before the start
    bool PcTimer = false;     // the PC timer drives playback (1000 interrupts a second, not 1250)
    double LimitSeconds = 600;
};

enum class ScanEnd : uint8_t {
    Wrap,   // the first row step after the song wrapped or jumped back (LoopCount not 0)
    Stop,   // a speed of 0 stopped the song: no row follows
    Limit,  // the limit came first (a song that loops without wrapping, or stands still)
};

struct PlayScan {
    ScanEnd End = ScanEnd::Limit;
    // Interrupts from the start to the end: the row step that shows the wrap, the tick that
    // stopped the song, or the limit.
    uint64_t Interrupts = 0;
    double Seconds = 0;
    uint32_t Rows = 0;  // row steps before the end, the repeats of pattern delays included
    // Interrupts from the start to the first row of each order position played; -1: not played.
    std::array<int64_t, kMaxOrders> OrderStart = {};
    std::bitset<kMaxOrders> Played;
};

// The interrupt rate of playback with these settings, in interrupts per second.
double InterruptsPerSecond(const ScanSettings& settings);

// Runs the song's sequence from a start with `settings`, on a copy of the player: the machine
// is only read (the patterns lie in its memory) and neither it nor `p` changes.
PlayScan ScanPlay(const Player& p, pc::Pc& pc, const ScanSettings& settings);

struct Subsong {
    uint16_t StartOrder = 0;
    PlayScan Scan;
};

// The song's subsongs: the first plays from order 0; each further one starts at the first
// order position that none of the ones before played (left behind by a jump back, or after the
// point where the song wraps) and plays, as a start there does, up to its first wrap.
// settings.StartOrder is not used.
std::vector<Subsong> FindSubsongs(const Player& p, pc::Pc& pc, const ScanSettings& settings);

}  // namespace player
