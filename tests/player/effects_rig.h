// A rig for the command tests: a tiny song written in code straight into the player's song
// model (instrument records in memory, one 64-row pattern packed row by row), played through the
// engine's own interrupt handler one tick at a time on the emulated card. After Tick() a test
// reads the channel records with the tick's results (before the voice phases clear the trigger);
// after Settle() the card's voice registers hold what the tick's voice phases wrote.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/gf1.h"
#include "pc/pc.h"
#include "player/engine.h"
#include "player/player.h"

namespace effects_test {

using player::Channel;
using player::RowCell;

// The song flags of each format as its loader sets them.
enum class Format { Mod, S3m, XmAmiga, XmLinear };

struct FixtureSample {
    uint8_t Volume = 48;
    uint32_t Length = 8000;
    uint16_t C4Rate = 8363;
    uint8_t LoopType = 0;
    uint8_t SampleFormat = 0;  // 1 = 16-bit
    uint8_t RelativeNote = 0;
    uint8_t Panning = 0x80;
    // XM instruments: envelopes and sample map; the sample is sample 0 of every note.
    player::EnvelopeBlock Envelopes = {};
};

// A cell from its parts; the defaults are the empty cell's.
inline RowCell Cell(uint8_t note, uint8_t instrument, uint8_t effect = 0x7F, uint8_t param = 0,
                    uint8_t volume = 0xFF) {
    return RowCell{note, instrument, effect, param, volume};
}
inline RowCell Command(uint8_t effect, uint8_t param) { return Cell(0xFF, 0xFF, effect, param); }
inline RowCell VolumeOnly(uint8_t volume) { return Cell(0xFF, 0xFF, 0x7F, 0, volume); }

class EffectsRig {
public:
    explicit EffectsRig(Format format, uint16_t channels = 4);
    ~EffectsRig();

    // Instrument number (0-based) of a new one-sample instrument.
    uint8_t AddSample(const FixtureSample& fixture = {});
    void Put(unsigned row, unsigned channel, const RowCell& cell);
    // Packs the pattern and starts playback; the next Tick() is row 0's first tick.
    void Start(uint8_t speed = 6, uint8_t tempo = 125);
    // Runs interrupts up to and including the next tick.
    void Tick();
    // Runs the tick's voice phases (the 4th and 5th interrupt after it).
    void Settle();
    void FullTick() {
        Tick();
        Settle();
    }
    // Full ticks up to the first tick of `row`, which is left unsettled like Tick().
    void TickToRow(unsigned row);

    Channel& Ch(unsigned channel) { return P.Engine.Channels[channel]; }
    player::Engine& Engine() { return P.Engine; }
    const pc::Gf1::Voice& Voice(unsigned voice) const { return Pc.Card->VoiceState(int(voice)); }
    // The card frequency value `fc` as the card's register holds it.
    static uint16_t OnCard(uint16_t fc) { return uint16_t(fc & 0xFFFE); }

    pc::Pc Pc;
    player::Player P;

private:
    std::vector<std::vector<RowCell>> Rows;
    uint32_t InstrumentAt = 0x10000;
    bool Started = false;
};

}  // namespace effects_test
