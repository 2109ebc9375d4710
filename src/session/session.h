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
    // Runs the machine on to `seconds` after the start without mixing the card's sound, the
    // engine and the card's voices doing all they would. It lands on the last of the card's
    // frames at or before that time on which a conversion of the sound to `outRateHz` from the
    // start has an output sample, so the sound from there on, converted, is the whole sound's
    // (once the converter has settled). Rows are watched on the way (Wrapped can turn true) but
    // not heard by RowStarted. False, with the machine where it was, for a time already passed.
    bool SeekTo(double seconds, uint32_t outRateHz);
    // Stops playback and frees the module; what the card made up to now goes to the sink, which
    // is then let go.
    void Stop();

    pc::VTime StartTime() const { return Started; }
    // Virtual seconds since the start.
    double Seconds() const { return double(Machine.Clock.Now() - Started) / double(pc::kNanosPerSecond); }

    // The row watch, set before Start. With StopAtWrap, Wrapped turns true at the first row
    // after the song wrapped, and rows stop being watched. RowStarted hears every
    // watched row. SetStopAtWrap while playing counts wraps from then on.
    bool StopAtWrap = false;
    void SetStopAtWrap(bool stop);
    std::function<void(uint16_t order, uint8_t pattern, uint16_t row)> RowStarted;
    bool Wrapped() const { return WrappedAt; }
    // The last row watched (before the wrap).
    uint16_t LastOrder() const { return LastOrderSeen; }
    uint16_t LastRow() const { return LastRowSeen; }

private:
    static void OnRow(void* context, uint16_t order, uint8_t pattern, uint16_t row);
    pc::VTime Started = 0;
    uint64_t FirstFrame = 0;  // the card's first frame of the sound (of the frame clock at the start)
    bool Seeking = false;
    uint8_t LoopsBefore = 0;  // the song's wrap count when the watch began
    bool WrappedAt = false;
    uint16_t LastOrderSeen = 0, LastRowSeen = 0;
};

}  // namespace session
