// Writes IT modules (the layout trackers save as format 2.00 and later, or the older instrument
// form) from a song described in code: the header with orders, channel pans and volumes, the
// song message, the instruments with their keyboard table and three envelopes, the sample
// headers, the packed patterns (channel masks with the repeat-last-value bits) and the sample
// data, plain or compressed in the 2.14 or 2.15 way.
// Counts and offsets the format stores can be forced to values no tracker would write, so that
// tests can build broken files too.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modwriter {

constexpr uint16_t kItNone = 0x100;  // a cell field that is not there
constexpr uint8_t kItNoteOff = 255;
constexpr uint8_t kItNoteCut = 254;
constexpr uint8_t kItNoteFade = 253;  // any of 120..253

// One cell as the file stores it: note 0..119 (C-0 .. B-9, 60 = C-5) or 253..255, instrument
// (or sample) 1-based, the volume column byte, command 1 = A .. 26 = Z and its parameter.
struct ItCell {
    uint16_t Note = kItNone;
    uint16_t Instrument = kItNone;
    uint16_t VolPan = kItNone;
    uint8_t Command = 0;
    uint8_t Param = 0;
};

constexpr uint8_t ItCommand(char letter) { return uint8_t(letter - 'A' + 1); }
// Note `semitone` (0 = C) of `octave` in the file's numbering.
constexpr uint16_t ItNote(int octave, int semitone) { return uint16_t(octave * 12 + semitone); }

struct ItPattern {
    explicit ItPattern(uint16_t rows = 64) : Rows(rows) {}
    std::vector<std::array<ItCell, 64>> Rows;  // [row][channel]; its size is the row count
    // The packing may use the bits that repeat a channel's last note, instrument, volume or
    // command (as trackers do); off writes every field in full.
    bool RepeatLast = true;
    std::optional<std::vector<uint8_t>> Packed;  // bytes written in place of Rows
    std::optional<uint16_t> LengthField;         // the packed length written, when it must differ
    std::optional<uint16_t> RowCountField;
};

enum class ItCompression : uint8_t { None, It214, It215 };

struct ItSample {
    std::string Name;      // 25 characters at most
    std::string FileName;  // 12 characters at most
    bool Is16Bit = false;
    bool Signed = true;  // unsigned data have the midpoint at 80h (8000h)
    // Values -128..127 (-32768..32767 for 16-bit); a stereo sample has both sides.
    std::vector<int32_t> Pcm;
    std::vector<int32_t> Right;  // not empty: a stereo sample (stored left, then right)
    ItCompression Compression = ItCompression::None;
    std::optional<std::vector<uint8_t>> RawData;  // bytes written as the data in place of Pcm
    bool Present = true;                          // flag bit 0: the header has a sample
    uint32_t LoopBegin = 0, LoopEnd = 0;          // samples
    uint32_t SustainBegin = 0, SustainEnd = 0;
    bool Loop = false, PingPong = false;
    bool SustainLoop = false, SustainPingPong = false;
    uint8_t Volume = 64;
    uint8_t GlobalVolume = 64;
    std::optional<uint8_t> DefaultPan;  // 0..64
    uint32_t C5Speed = 8363;
    uint8_t VibratoSpeed = 0, VibratoDepth = 0, VibratoRate = 0, VibratoType = 0;
    std::optional<uint32_t> LengthField;  // the length written, when it must differ
    std::optional<uint32_t> DataOffsetField;

    uint32_t Length() const { return uint32_t(Pcm.size()); }
};

struct ItEnvelope {
    struct Point {
        uint16_t Tick = 0;
        int8_t Value = 0;  // 0..64 volume, -32..32 panning and pitch
    };
    std::vector<Point> Points;  // 25 at most are written
    bool On = false, Loop = false, SustainLoop = false, Carry = false, Filter = false;
    uint8_t LoopBegin = 0, LoopEnd = 0, SustainBegin = 0, SustainEnd = 0;
    std::optional<uint8_t> PointCountField;
};

struct ItInstrument {
    std::string Name;  // 25 characters at most
    std::string FileName;
    // The older (pre-2.00) instrument form: a volume envelope only, fadeout halved, no pitch-pan
    // separation, swing or pan.
    bool OldFormat = false;
    uint8_t NewNoteAction = 0;  // 0 cut, 1 continue, 2 note off, 3 note fade
    uint8_t DuplicateCheck = 0; // 0 off, 1 note, 2 sample, 3 instrument
    uint8_t DuplicateAction = 0;  // 0 cut, 1 note off, 2 note fade
    uint16_t Fadeout = 0;
    int8_t PitchPanSeparation = 0;
    uint8_t PitchPanCentre = 60;
    uint8_t GlobalVolume = 128;
    std::optional<uint8_t> DefaultPan;  // 0..64
    uint8_t RandomVolume = 0, RandomPan = 0;
    uint8_t FilterCutoff = 0, FilterResonance = 0;  // bit 7 set: used
    // For each note 0..119, the note played and the sample (1-based, 0 none); by default every
    // note plays itself with sample 1.
    std::array<std::array<uint8_t, 2>, 120> Keyboard = DefaultKeyboard();
    ItEnvelope Volume, Pan, Pitch;

    static std::array<std::array<uint8_t, 2>, 120> DefaultKeyboard() {
        std::array<std::array<uint8_t, 2>, 120> k{};
        for (int n = 0; n < 120; ++n) k[size_t(n)] = {uint8_t(n), 1};
        return k;
    }
};

struct ItSong {
    std::string Title;  // 25 characters at most
    std::vector<uint8_t> Orders;  // as they stand: 254 skip, 255 end
    uint16_t Flags = 0x09;        // bit 0 stereo, 2 instruments, 3 linear slides, 4 old effects, 5 compatible Gxx
    uint16_t CreatedWith = 0x0214;
    uint16_t CompatibleWith = 0x0200;
    uint8_t GlobalVolume = 128;
    uint8_t MixVolume = 48;
    uint8_t InitialSpeed = 6;
    uint8_t InitialTempo = 125;
    uint8_t Separation = 128;
    std::array<uint8_t, 64> ChannelPan = DefaultPans();     // 0..64, 100 surround, +128 off
    std::array<uint8_t, 64> ChannelVolume = DefaultVolumes();  // 0..64
    std::string Message;  // lines end in CR (0Dh)
    std::vector<ItPattern> Patterns;
    std::vector<ItInstrument> Instruments;
    std::vector<ItSample> Samples;
    std::optional<uint16_t> OrderCountField, InstrumentCountField, SampleCountField, PatternCountField;

    static std::array<uint8_t, 64> DefaultPans() {
        std::array<uint8_t, 64> p{};
        p.fill(32);
        return p;
    }
    static std::array<uint8_t, 64> DefaultVolumes() {
        std::array<uint8_t, 64> v{};
        v.fill(64);
        return v;
    }
};

// The packed bytes of one pattern's rows.
std::vector<uint8_t> PackItPattern(const ItPattern& pattern);
// Sample data compressed as the 2.14 (or, with `doubleDelta`, the 2.15) form: blocks of 8000h
// 8-bit or 4000h 16-bit values, each a 16-bit byte count and a bit stream of deltas whose width
// changes as the values need.
std::vector<uint8_t> CompressItSample(const std::vector<int32_t>& pcm, bool is16Bit, bool doubleDelta);

// Where the writer put things, for tests that patch a file.
struct ItLayout {
    uint32_t MessageAt = 0;
    std::vector<uint32_t> InstrumentAt, SampleHeaderAt, PatternAt, SampleDataAt;
};
std::vector<uint8_t> WriteIt(const ItSong& song);
std::vector<uint8_t> WriteIt(const ItSong& song, ItLayout& layout);

}  // namespace modwriter
