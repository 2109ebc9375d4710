// The loaders and the steps they share: file access relative to the module's start, the two
// memory blocks, storing instrument records and packed patterns below the LoadBuffer, and the
// status of the load. DetectFormat picks the loader by signature.
#pragma once
#include <array>
#include <cstdint>

#include "pc/pc.h"
#include "player/song.h"

namespace player {

struct Player;

// Reads the header buffer, chooses and runs the loader, cleans up after a failure and fixes the
// sample ends after a success (LoadModule has set the name, StartOffset and UseDma).
void DetectFormat(Player& p, pc::Pc& pc);

// The rules every song of a format plays by, whatever its header says; what a file decides
// (speeds, limits, frequencies, pans) its loader sets.
struct FormatRules {
    uint8_t XmInstrumentRules = 0;
    uint8_t OffsetPastEndStops = 0;
    uint8_t TempoRule = 0;
    uint8_t ItRules = 0;
};

// A module format: how its header is recognised (`header` holds the first kHeaderBytes of the
// file, `complete` says whether all of them were read), its rules, and its loader. A loader is
// called with the header buffer filled and the rules set, and returns the load's status.
struct ModuleFormat {
    const char* Name = "";
    uint8_t Kind = 0;
    bool (*Recognise)(const uint8_t* header, bool complete) = nullptr;
    FormatRules Rules;
    LoadStatus (*Load)(Player& p, pc::Pc& pc) = nullptr;
};

// The formats in the order their signatures are looked for.
extern const std::array<ModuleFormat, 4> kModuleFormats;

LoadStatus LoadMod(Player& p, pc::Pc& pc);
LoadStatus LoadS3m(Player& p, pc::Pc& pc);
LoadStatus LoadXm(Player& p, pc::Pc& pc);
LoadStatus LoadIt(Player& p, pc::Pc& pc);

// File access. Positions are module-relative (StartOffset is added). A failed seek or a short
// read sets the internal status 2 (unless a status is already set) and returns false; the
// loader may go on with whatever the buffers hold.
bool SeekModule(Player& p, pc::Pc& pc, uint32_t position);
// Reads `count` bytes (up to 65536) to the linear address `dest` (the LoadBuffer or the header).
bool ReadModule(Player& p, pc::Pc& pc, uint32_t dest, uint32_t count);
// Skips `count` bytes forward from the current position.
bool SkipModule(Player& p, pc::Pc& pc, uint32_t count);
// The file position (absolute, for ModuleBytes).
uint32_t FilePosition(Player& p, pc::Pc& pc);
// Marks the internal read failure (status 2) unless a status is set.
void NoteReadFailure(Player& p);

// The engine's period scale of a sample, 8363 x 4096 / C4Rate. A rate of 0, which an S3M file
// can give, counts as 1 rather than dividing by zero.
constexpr uint32_t PeriodFactorOf(uint16_t c4Rate) { return 8363u * 4096u / (c4Rate == 0 ? 1u : c4Rate); }
// How much of a sample is played, and whether it loops (s.StoredLength, s.LoopStart and
// s.LoopType set): up to the loop end when the sample loops and its loop ends inside the stored
// data, else all of the stored data. A loop that starts at or beyond the played part, or ends at
// or before its start, would run the voice outside the sample: the sample plays once instead.
constexpr void SettleLoop(Sample& s, uint64_t loopEnd) {
    s.PlayLength = s.LoopType != 0 && loopEnd <= s.StoredLength ? uint32_t(loopEnd) : s.StoredLength;
    if (s.LoopType != 0 && (loopEnd <= s.LoopStart || s.LoopStart >= s.PlayLength)) {
        s.LoopType = 0;
        s.PlayLength = s.StoredLength;
    }
}

// Memory blocks: claimed as the largest free block of conventional memory, filled from their
// start, shrunk to their contents. Claiming fails with status 3 when no memory is free.
bool ClaimInstrumentBlock(Player& p, pc::Pc& pc);
void ShrinkInstrumentBlock(Player& p, pc::Pc& pc);
bool ClaimPatternBlock(Player& p, pc::Pc& pc);
void ShrinkPatternBlock(Player& p, pc::Pc& pc);
void ReleaseBlocks(Player& p, pc::Pc& pc);

// Stores instrument `index` (with its envelope block when ins.HasEnvelopes, and ins.SampleCount
// samples) at the instrument block's write position, sets Instruments[index] and grows
// InstrumentBytes. False, with status 3, when the records would reach segment 9000h.
bool StoreInstrument(Player& p, pc::Pc& pc, unsigned index, const Instrument& ins, const EnvelopeBlock* env,
                     const Sample* samples);
// Patterns[pattern] := the pattern store's write position; false with status 3 at the limit.
bool BeginPattern(Player& p, pc::Pc& pc, unsigned pattern);
// PackRow with the limit turned into status 3.
bool PackLoaderRow(Player& p, pc::Pc& pc, unsigned cells = kMaxChannels);

constexpr uint32_t kModSignatureAt = 1080;
// MOD signatures at offset 1080: whether one is there, and its channel count.
bool IsModSignature(const uint8_t* sig);
uint8_t ModSignatureChannels(const uint8_t* sig);
// One 4-byte MOD cell in the song's numbering.
RowCell ConvertModCell(const uint8_t* cell, uint8_t speedOnly);

// The LoadBuffer as a byte pointer (64 KB at 9000:0000).
uint8_t* LoadBufferBytes(pc::Pc& pc);

}  // namespace player
