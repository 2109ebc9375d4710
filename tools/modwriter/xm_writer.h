// Writes XM modules (version 1.04 layout) from a song described in code: the header with the
// order table, the patterns in the packed cell form, and the instruments with their envelopes,
// note-to-sample map and delta-coded 8- or 16-bit sample data.
// Sizes the format stores (header sizes, packed sizes, sample lengths, point counts) can be
// forced to values no tracker would write, so that tests can build broken files too.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modwriter {

// One cell as the file stores it: note 1..96 (49 = C-4), 97 key off, 0 none; instrument 1-based;
// volume-column byte; effect 0..35 (0..9, then A = 10 .. Z = 35) and its parameter.
struct XmCell {
    uint8_t Note = 0;
    uint8_t Instrument = 0;
    uint8_t Volume = 0;
    uint8_t Effect = 0;
    uint8_t Param = 0;
};

constexpr uint8_t XmEffect(char letter) {
    return letter <= '9' ? uint8_t(letter - '0') : uint8_t(letter - 'A' + 10);
}

enum class XmCellForm : uint8_t {
    Packed,  // a packing byte before the fields present; a cell with all five fields written full
    Full,    // every cell five bytes, as some trackers write
};

struct XmPattern {
    explicit XmPattern(uint16_t rows = 64) : Cells(rows) {}
    std::vector<std::array<XmCell, 32>> Cells;  // [row][channel]; its size is the row count
    XmCellForm Form = XmCellForm::Packed;
    // An all-empty pattern is written with packed size 0, as trackers do.
    bool EmptyAsZero = true;
    std::optional<std::vector<uint8_t>> Packed;   // bytes written in place of Cells
    std::optional<uint16_t> PackedSizeField;      // the size written, when it must differ
    std::optional<uint16_t> RowCountField;        // the row count written, when it must differ
    uint32_t HeaderLength = 9;                    // extra header bytes are written as zeros
};

struct XmEnvelope {
    struct Point {
        uint16_t Position = 0;  // ticks
        uint16_t Value = 0;     // 0..64
    };
    std::vector<Point> Points;             // 12 at most are written
    std::optional<uint8_t> PointCountField; // the count written, when it must differ
    uint8_t Flags = 0;                     // bit 0 on, bit 1 sustain, bit 2 loop
    uint8_t Sustain = 0;
    uint8_t LoopStart = 0;
    uint8_t LoopEnd = 0;
};

struct XmSample {
    std::string Name;  // 22 characters at most
    bool Is16Bit = false;
    // Plain (not delta-coded) values: -128..127 for 8-bit, -32768..32767 for 16-bit data.
    std::vector<int32_t> Pcm;
    // Bytes written as the data in place of Pcm, already delta-coded.
    std::optional<std::vector<uint8_t>> RawData;
    uint32_t LoopStart = 0;   // bytes
    uint32_t LoopLength = 0;  // bytes
    uint8_t LoopType = 0;     // 0 none, 1 forward, 2 bidirectional
    uint8_t Volume = 64;
    int8_t Finetune = 0;
    uint8_t Panning = 0x80;
    int8_t RelativeNote = 0;
    std::optional<uint32_t> LengthField;  // the length written, when it must differ from the data

    uint32_t DataBytes() const;
};

struct XmInstrument {
    std::string Name;  // 22 characters at most
    std::vector<XmSample> Samples;
    std::array<uint8_t, 96> SampleMap{};  // sample index for each note
    XmEnvelope VolumeEnvelope;
    XmEnvelope PanningEnvelope;
    uint8_t VibratoType = 0;
    uint8_t VibratoSweep = 0;
    uint8_t VibratoDepth = 0;
    uint8_t VibratoRate = 0;
    uint16_t Fadeout = 0;
    // Header size: by default 263 with samples, 29 without; a larger one is padded with zeros.
    std::optional<uint32_t> HeaderSize;
    uint16_t SampleHeaderSize = 40;
    std::optional<uint16_t> SampleCountField;  // the count written, when it must differ
};

struct XmSong {
    std::string Title;  // 20 characters at most
    std::string TrackerName = "modwriter";
    uint16_t Version = 0x0104;
    uint32_t HeaderSize = 276;  // counted from offset 60; the order table fills 256 bytes of it
    std::vector<uint8_t> Orders;
    uint16_t RestartOrder = 0;
    uint16_t Channels = 4;
    uint16_t Flags = 1;  // bit 0 linear frequencies
    uint16_t InitialSpeed = 6;
    uint16_t InitialTempo = 125;
    std::vector<XmPattern> Patterns;
    std::vector<XmInstrument> Instruments;
    std::optional<uint16_t> PatternCountField;
    std::optional<uint16_t> InstrumentCountField;
};

// The delta coding of sample data: each value is stored as its difference to the one before.
std::vector<uint8_t> XmDeltaEncode(const std::vector<int32_t>& pcm, bool is16Bit);
// The packed data of one pattern for a song of `channels` channels.
std::vector<uint8_t> PackXmPattern(const XmPattern& pattern, uint16_t channels);
std::vector<uint8_t> WriteXm(const XmSong& song);

// Where the writer put things, for tests that patch a file.
struct XmLayout {
    std::vector<uint32_t> PatternAt;     // pattern header
    std::vector<uint32_t> InstrumentAt;  // instrument header
    std::vector<std::vector<uint32_t>> SampleHeaderAt;
    std::vector<std::vector<uint32_t>> SampleDataAt;
};
std::vector<uint8_t> WriteXm(const XmSong& song, XmLayout& layout);

}  // namespace modwriter
