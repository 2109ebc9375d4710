// One module played on a machine of its own: the PC with its card, the DOS environment the
// card's installer leaves (ULTRASND), the player set up for the card, the module loaded from
// its file, started with its sound going to a sink, and stepped through virtual time. Every
// program that plays a module (modplay, the page, the benchmarks, the tests) does it this way.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>

#include "pc/pc.h"
#include "player/player.h"

namespace session {

constexpr uint8_t kDefaultAmplification = 255;
constexpr uint8_t kDefaultSeparation = 36;  // the player's own start-up width

// How playback starts.
struct StartSettings {
    uint8_t Separation = kDefaultSeparation;
    bool CardTimer = true;     // the card's timer drives the player; false: the PC timer
    bool ExactTempo = false;   // the tick rate the tempo asks for exactly, not the timer's steps
    uint32_t Muted = 0;        // a bit per channel, bit 0 = channel 1
    int Order = -1;            // the order to start at; below 0: the first
    uint16_t Volume = 64;      // the player's master volume, 0..64
    bool Smooth = false;       // the card's ramps against clicks (player::SetSmooth)
};

class ModuleSession {
public:
    // The machine with the card, ULTRASND in its environment, the player set to the same card.
    explicit ModuleSession(const pc::CardSettings& card = {});
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    pc::Pc Machine;
    player::Player Player;

    // Loads `file`, whose folder becomes the current directory; the samples go up to the card
    // by DMA or, without `dma`, through its ports. The player's load status (0: loaded).
    uint8_t Load(const std::filesystem::path& file, bool dma = true);

    // Sets the module going with its sound into `sink` (none: null). What the card made while
    // the samples went up is dropped, and what it saturated, so the sink's first sample is the
    // moment of the start, the zero of Seconds, of the row watch and of the card's saturation
    // count.
    void Start(pc::AudioSink* sink, const StartSettings& settings = {});
    // Runs the machine on for `duration` of virtual time.
    void Step(pc::VTime duration) { Machine.Clock.AdvanceBy(duration); }
    // Stops playback and frees the module; what the card made up to now goes to the sink, which
    // is then let go.
    void Stop();

    pc::VTime StartTime() const { return Started; }
    // Virtual seconds since the start.
    double Seconds() const { return double(Machine.Clock.Now() - Started) / double(pc::kNanosPerSecond); }

    // The row watch, set before Start. With StopAtWrap, Wrapped turns true at the first row
    // after the song wrapped, and rows stop being watched. RowStarted hears every watched row.
    bool StopAtWrap = false;
    std::function<void(uint16_t order, uint8_t pattern, uint16_t row)> RowStarted;
    bool Wrapped() const { return WrappedAt; }
    // The last row watched (before the wrap).
    uint16_t LastOrder() const { return LastOrderSeen; }
    uint16_t LastRow() const { return LastRowSeen; }

private:
    static void OnRow(void* context, uint16_t order, uint8_t pattern, uint16_t row);
    pc::VTime Started = 0;
    bool WrappedAt = false;
    uint16_t LastOrderSeen = 0, LastRowSeen = 0;
};

}  // namespace session
