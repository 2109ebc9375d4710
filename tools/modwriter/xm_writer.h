// XM writer: turns a song described in code into the bytes of an Extended Module file of
// version 1.04 (the layout the tracker that defined the format writes). Tests use it for
// fixture modules; the music generator writes the show's own module with it.
//
// Everything is given the way the file stores it: notes 1..96 with 97 = key-off, instruments
// 1-based, the volume column as its raw byte (10h..50h set volume, 60h.. commands), effects by
// their XM number (0..35, A = 10, F = 15, K = 20 ...). Sample data are given as signed values
// and delta-coded on the way out. A few fields let a fixture write what a careless tracker might
// (odd header sizes, an old version number, full or packed cells).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace modwriter {

struct XmCell {
    uint8_t Note = 0;        // 0 none, 1..96 (49 = C-4), 97 key-off
    uint8_t Instrument = 0;  // 0 none, else 1-based
    uint8_t Volume = 0;      // raw volume-column byte; 0 none
    uint8_t Effect = 0;      // XM effect number (0 with Param 0 = nothing)
    uint8_t Param = 0;
};

// How cells are stored in the pattern data. Packed writes a flag byte and only the fields that
// are present; a cell with all five fields present is then written in full (no flag byte).
enum class XmCellPacking : uint8_t { Auto = 0, AlwaysPacked = 1, AlwaysFull = 2 };

struct XmPattern {
    uint16_t Rows = 64;          // 1..256
    std::vector<XmCell> Cells;   // Rows x song channels, row by row; missing cells are empty
    bool WriteEmpty = false;     // store packed size 0 (how trackers store an unused pattern)
    std::vector<uint8_t> Raw;    // when not empty: written as the packed data, as it stands
};

struct XmEnvelopePoint {
    uint16_t Tick = 0;
    uint16_t Value = 0;          // 0..64
};

struct XmEnvelope {
    uint8_t Flags = 0;           // bit 0 on, bit 1 sustain, bit 2 loop
    std::vector<XmEnvelopePoint> Points;  // at most 12 are written
    uint8_t Sustain = 0;
    uint8_t LoopStart = 0;
    uint8_t LoopEnd = 0;
};

enum class XmLoop : uint8_t { None = 0, Forward = 1, PingPong = 2 };

struct XmSample {
    std::string Name;            // 22 characters are kept
    bool Is16Bit = false;
    std::vector<int16_t> Data;   // sample points; 8-bit samples keep the low byte (-128..127)
    uint32_t LoopStart = 0;      // in sample points
    uint32_t LoopLength = 0;     // in sample points; 0 = no loop
    XmLoop Loop = XmLoop::None;
    uint8_t Volume = 64;
    int8_t Finetune = 0;         // 1/128 semitone
    uint8_t Panning = 128;
    int8_t RelativeNote = 0;     // semitones added to every note
};

struct XmInstrument {
    std::string Name;            // 22 characters are kept
    std::array<uint8_t, 96> SampleMap = {};  // sample index for each note 1..96
    XmEnvelope VolumeEnvelope;
    XmEnvelope PanningEnvelope;
    uint8_t VibratoType = 0;     // 0 sine, 1 square, 2 ramp up, 3 ramp down
    uint8_t VibratoSweep = 0;
    uint8_t VibratoDepth = 0;
    uint8_t VibratoRate = 0;
    uint16_t Fadeout = 0;
    std::vector<XmSample> Samples;
    uint32_t HeaderSize = 0;     // 0: 263 with samples, 29 without
};

struct XmSong {
    std::string Title;                   // 20 characters are kept
    std::string Tracker = "modwriter";   // 20 characters are kept
    uint16_t Version = 0x0104;
    uint32_t HeaderSize = 276;           // counted from offset 60; 20 + the 256-byte order table
    uint16_t Channels = 4;
    uint16_t RestartOrder = 0;
    bool LinearFrequencies = true;       // flags bit 0
    uint16_t Speed = 6;                  // ticks per row
    uint16_t Tempo = 125;                // beats per minute
    std::vector<uint8_t> Orders;         // at most 256 are written
    std::vector<XmPattern> Patterns;
    std::vector<XmInstrument> Instruments;
    XmCellPacking Packing = XmCellPacking::Auto;
};

// The cell of a pattern at a row and channel, growing the cell table as needed.
XmCell& CellAt(XmPattern& pattern, uint16_t channels, uint16_t row, uint16_t channel);

// Maps every note of the instrument to one sample.
void MapAllNotes(XmInstrument& instrument, uint8_t sample);

// The whole file.
std::vector<uint8_t> WriteXm(const XmSong& song);

// The packed data of one pattern as the file stores it (for tests that check a cell's bytes).
std::vector<uint8_t> PackXmPattern(const XmPattern& pattern, uint16_t channels, XmCellPacking packing);

// Writes the bytes to a file; false when the file cannot be written.
bool SaveXmFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace modwriter
