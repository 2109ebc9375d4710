/*
 * Turns an in-memory ItSong into the bytes of an Impulse Tracker module. WriteIt appends the
 * header, order list, offset tables, message, instruments, sample headers, patterns and sample
 * data to one growing vector, in that order. Offsets are not known when their slots are written,
 * so zeros go in first and are patched once the target's position is reached. Patterns go through
 * PackItPattern, and sample data through SampleData, which calls CompressItSample for the
 * compressed forms. Optional values such as the count and length fields replace the derived number
 * in the output without changing what else is written.
 */
#include "modwriter/it_writer.h"

#include <algorithm>

#include "modwriter/byte_out.h"

namespace modwriter {

namespace {

constexpr uint32_t kHeaderBytes = 0xC0;
// Both instrument layouts fill this size: 64 bytes of fields and 240 of keyboard pairs, then
// either three 82-byte envelopes and 4 of padding, or 200 tick values and 25 two-byte nodes.
constexpr uint32_t kInstrumentBytes = 554;
constexpr uint32_t kSampleHeaderBytes = 80;
constexpr uint32_t kEnvelopeBytes = 82;
constexpr uint32_t kEnvelopePoints = 25;

// A bit stream, low bit first.
struct BitOut {
    std::vector<uint8_t>& Bytes;
    // Bits not yet written out; Count stays below 8 between calls. Putting 5 in 3 bits and then 3
    // in 2 bits leaves 5 | 3 << 3 = 0x1D here.
    uint32_t Acc = 0;
    int Count = 0;
    void Put(uint32_t v, int width) {
        for (int i = 0; i < width; ++i) {
            Acc |= ((v >> i) & 1u) << Count;
            if (++Count == 8) {
                Bytes.push_back(uint8_t(Acc));
                Acc = 0;
                Count = 0;
            }
        }
    }
    // Pads the last partial byte with zero bits. Without this call the final bits of a block would
    // be lost.
    void Flush() {
        if (Count > 0) Bytes.push_back(uint8_t(Acc));
        Acc = 0;
        Count = 0;
    }
};

// The compressed form's widths: 1..9 bits for 8-bit data, 1..17 for 16-bit. `bits` is 8 or 16.
struct Widths {
    int Bits;
    // The widest form has one bit more than the data; that extra bit tells a width change from a
    // value, so every value fits here.
    int Top() const { return Bits + 1; }
    // Escapes at widths 7 .. Bits: the values just above and below the sign change.
    int Spread() const { return Bits == 8 ? 4 : 8; }
    // Tells whether d can be written in w bits without being read as a width change. For 8-bit
    // data, width 6 takes -31..31 and width 7 takes -60..59, leaving patterns 60..67 as escapes.
    bool Fits(int32_t d, int w) const {
        if (w == Top()) return true;
        const int32_t half = int32_t(1) << (w - 1);
        if (w < 7) return d > -half && d < half;  // the lowest value is the escape
        return d >= -half + Spread() && d <= half - Spread() - 1;
    }
    // Smallest usable width, found by trying them upwards. In 8-bit data 0 needs 1 bit, 5 needs 4,
    // 100 needs 8 and 125 needs all 9.
    int Needed(int32_t d) const {
        for (int w = 1; w < Top(); ++w)
            if (Fits(d, w)) return w;
        return Top();
    }
    // Writes the escape that moves the reader to another width; `to` must differ from `from`.
    // Below the top width the current width is left out of the numbering, so larger targets are
    // stored one lower. For 8-bit data, 4 to 7 writes 8 in 4 bits and then 5 in 3 bits; 7 to 5
    // writes 59 + 5 = 64 in 7 bits; 9 to 4 writes 0x103 in 9 bits.
    void Switch(BitOut& out, int from, int to) const {
        const uint32_t v = uint32_t(to < from ? to : to - 1);
        if (from < 7) {
            out.Put(1u << (from - 1), from);
            out.Put(v - 1, Bits == 8 ? 3 : 4);
        } else if (from < Top()) {
            const uint32_t border = ((Bits == 8 ? 0xFFu : 0xFFFFu) >> (Top() - from)) - uint32_t(Spread());
            out.Put(border + v, from);
        } else {
            out.Put((1u << Bits) | uint32_t(to - 1), from);
        }
    }
};

// Reduces a difference to the signed range of the sample size, so that a reader adding modulo that
// size gets the sample back. From 100 to -100 the 8-bit step is -200, stored as 56; 100 + 56 = 156
// wraps to -100.
int32_t Wrap(int32_t v, int bits) {
    const int32_t range = int32_t(1) << bits;
    v &= range - 1;
    return v >= range / 2 ? v - range : v;
}

void PutEnvelope(ByteOut& out, const ItEnvelope& e) {
    const size_t start = out.Bytes.size();
    out.U8(uint8_t((e.On ? 1 : 0) | (e.Loop ? 2 : 0) | (e.SustainLoop ? 4 : 0) | (e.Carry ? 8 : 0) |
                   (e.Filter ? 0x80 : 0)));
    // The derived count is capped at 25 because the loop below writes no more nodes than that.
    out.U8(e.PointCountField ? *e.PointCountField : uint8_t(std::min<size_t>(e.Points.size(), kEnvelopePoints)));
    out.U8(e.LoopBegin);
    out.U8(e.LoopEnd);
    out.U8(e.SustainBegin);
    out.U8(e.SustainEnd);
    // All 25 slots are written, unused ones with a default point, since the record has a fixed
    // size: 6 + 25 * 3 = 81 bytes, padded to 82.
    for (uint32_t i = 0; i < kEnvelopePoints; ++i) {
        const ItEnvelope::Point p = i < e.Points.size() ? e.Points[i] : ItEnvelope::Point{};
        out.U8(uint8_t(p.Value));
        out.U16(p.Tick);
    }
    out.PadTo(start + kEnvelopeBytes);
}

void PutInstrument(ByteOut& out, const ItInstrument& ins) {
    const size_t start = out.Bytes.size();
    out.Text("IMPI", 4);
    out.Text(ins.FileName, 12);
    out.U8(0);
    // The old layout has room for the volume envelope only and stores the duplicate check as on or
    // off.
    if (ins.OldFormat) {
        const ItEnvelope& e = ins.Volume;
        out.U8(uint8_t((e.On ? 1 : 0) | (e.Loop ? 2 : 0) | (e.SustainLoop ? 4 : 0)));
        out.U8(e.LoopBegin);
        out.U8(e.LoopEnd);
        out.U8(e.SustainBegin);
        out.U8(e.SustainEnd);
        out.U16(0);
        out.U16(ins.Fadeout);
        out.U8(ins.NewNoteAction);
        out.U8(ins.DuplicateCheck ? 1 : 0);
        out.U16(0x0100);
        out.U8(uint8_t(std::count_if(ins.Keyboard.begin(), ins.Keyboard.end(), [](auto k) { return k[1] != 0; }) ? 1 : 0));
        out.U8(0);
        out.Text(ins.Name, 26);
        out.PadTo(start + 0x40);
        for (const auto& k : ins.Keyboard) {
            out.U8(k[0]);
            out.U8(k[1]);
        }
        // The envelope as values per tick (200 of them) and as its nodes (tick, value), FFh ending.
        for (uint32_t t = 0; t < 200; ++t) {
            // A tick that no segment covers keeps 64.
            uint8_t v = 64;
            for (size_t i = 0; i + 1 < e.Points.size(); ++i) {
                const auto& a = e.Points[i];
                const auto& b = e.Points[i + 1];
                // Requiring b to be later than a avoids dividing by zero when two nodes share a
                // tick. Nodes (0, 64) and (10, 32) give 64 - 32 * 5 / 10 = 48 at tick 5.
                if (t >= a.Tick && t <= b.Tick && b.Tick > a.Tick)
                    v = uint8_t(a.Value + (b.Value - a.Value) * int(t - a.Tick) / int(b.Tick - a.Tick));
            }
            out.U8(v);
        }
        // An unused slot gets tick 0xFF; a full list of 25 nodes leaves no such marker.
        for (uint32_t i = 0; i < 25; ++i) {
            if (i < e.Points.size()) {
                out.U8(uint8_t(e.Points[i].Tick));
                out.U8(uint8_t(e.Points[i].Value));
            } else {
                out.U8(0xFF);
                out.U8(0);
            }
        }
        out.PadTo(start + kInstrumentBytes);
        return;
    }
    out.U8(ins.NewNoteAction);
    out.U8(ins.DuplicateCheck);
    out.U8(ins.DuplicateAction);
    out.U16(ins.Fadeout);
    out.U8(uint8_t(ins.PitchPanSeparation));
    out.U8(ins.PitchPanCentre);
    out.U8(ins.GlobalVolume);
    // Bit 7 set means no default pan here, the reverse of the sample header, where it means the
    // pan is used.
    out.U8(ins.DefaultPan ? *ins.DefaultPan : 0x80);
    out.U8(ins.RandomVolume);
    out.U8(ins.RandomPan);
    out.U16(0x0214);
    out.U8(1);
    out.U8(0);
    out.Text(ins.Name, 26);
    out.U8(ins.FilterCutoff);
    out.U8(ins.FilterResonance);
    out.U8(0);
    out.U8(0);
    out.U16(0);
    for (const auto& k : ins.Keyboard) {
        out.U8(k[0]);
        out.U8(k[1]);
    }
    PutEnvelope(out, ins.Volume);
    PutEnvelope(out, ins.Pan);
    PutEnvelope(out, ins.Pitch);
    out.PadTo(start + kInstrumentBytes);
}

// Gives a sample's stored bytes. Raw data is passed through untouched; otherwise the whole left
// channel comes first and then the whole right one, not interleaved, and an empty channel adds
// nothing.
std::vector<uint8_t> SampleData(const ItSample& s) {
    if (s.RawData) return *s.RawData;
    std::vector<uint8_t> bytes;
    for (const auto* side : {&s.Pcm, &s.Right}) {
        if (side->empty()) continue;
        if (s.Compression != ItCompression::None) {
            const auto c = CompressItSample(*side, s.Is16Bit, s.Compression == ItCompression::It215);
            bytes.insert(bytes.end(), c.begin(), c.end());
            continue;
        }
        for (int32_t v : *side) {
            // Unsigned storage moves the zero point to mid-range: in 8 bits, -128 becomes 0 and
            // 127 becomes 255.
            const int32_t stored = s.Signed ? v : v + (s.Is16Bit ? 0x8000 : 0x80);
            bytes.push_back(uint8_t(stored));
            if (s.Is16Bit) bytes.push_back(uint8_t(uint32_t(stored) >> 8));
        }
    }
    return bytes;
}

}  // namespace

// Packs one channel as a chain of blocks, each a 16-bit byte count followed by its bit stream.
// Empty input gives no bytes.
std::vector<uint8_t> CompressItSample(const std::vector<int32_t>& pcm, bool is16Bit, bool doubleDelta) {
    const Widths widths{is16Bit ? 16 : 8};
    // Either way a full block holds 0x8000 bytes of unpacked data.
    const size_t blockValues = is16Bit ? 0x4000 : 0x8000;
    std::vector<uint8_t> bytes;
    for (size_t first = 0; first < pcm.size(); first += blockValues) {
        const size_t end = std::min(pcm.size(), first + blockValues);
        std::vector<uint8_t> block;
        BitOut out{block};
        // Width and both predictors start afresh in every block, because a reader resets them
        // there too.
        int width = widths.Top();
        int32_t previous = 0, previousDelta = 0;
        for (size_t i = first; i < end; ++i) {
            const int32_t delta = Wrap(pcm[i] - previous, widths.Bits);
            previous = pcm[i];
            int32_t v = delta;
            if (doubleDelta) {
                v = Wrap(delta - previousDelta, widths.Bits);
                previousDelta = delta;
            }
            const int needed = widths.Needed(v);
            // Widens as soon as a value does not fit, but narrows only if at least two bits per
            // value are saved, as a switch costs bits itself. From width 9, a value needing 8
            // stays at 9 and one needing 7 switches. Either condition implies that needed differs
            // from width, as Switch requires.
            if (!widths.Fits(v, width) || needed < width - 1) {
                widths.Switch(out, width, needed);
                width = needed;
            }
            // At the top width only the data bits are kept, so the extra bit is 0 and the entry
            // reads as a value: -1 in 8-bit data goes out as 0x0FF in 9 bits.
            out.Put(uint32_t(v) & ((1u << std::min(width, widths.Bits)) - 1), width);
        }
        out.Flush();
        ByteOut(bytes).U16(uint16_t(block.size()));
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    return bytes;
}

// Packs rows into channel entries, leaving out empty cells. The low four mask bits say that a
// value follows, the high four that the channel's last one is reused. With RepeatLast, a new note
// and instrument on the first channel give 81 03 and the two values; the same cell in the next row
// gives 81 30, and in the row after that just 01.
std::vector<uint8_t> PackItPattern(const ItPattern& pattern) {
    if (pattern.Packed) return *pattern.Packed;
    std::vector<uint8_t> bytes;
    std::array<uint8_t, 64> lastMask{};
    std::array<ItCell, 64> last{};
    std::array<bool, 64> seenMask{};
    for (const auto& row : pattern.Rows) {
        for (uint8_t c = 0; c < 64; ++c) {
            const ItCell& cell = row[c];
            ItCell& prev = last[c];
            uint8_t mask = 0;
            const bool r = pattern.RepeatLast;
            if (cell.Note != kItNone) mask |= (r && cell.Note == prev.Note) ? 0x10 : 0x01;
            if (cell.Instrument != kItNone) mask |= (r && cell.Instrument == prev.Instrument) ? 0x20 : 0x02;
            if (cell.VolPan != kItNone) mask |= (r && cell.VolPan == prev.VolPan) ? 0x40 : 0x04;
            if (cell.Command != 0) {
                // Command and parameter are reused as a pair, so a change in either writes both.
                mask |= (r && cell.Command == prev.Command && cell.Param == prev.Param) ? 0x80 : 0x08;
            }
            if (mask == 0) continue;
            const bool sameMask = seenMask[c] && lastMask[c] == mask;
            // Channels count from 1 because a zero byte ends the row; bit 7 announces a new mask
            // byte.
            bytes.push_back(uint8_t((c + 1) | (sameMask ? 0 : 0x80)));
            if (!sameMask) bytes.push_back(mask);
            lastMask[c] = mask;
            seenMask[c] = true;
            if (mask & 0x01) bytes.push_back(uint8_t(cell.Note));
            if (mask & 0x02) bytes.push_back(uint8_t(cell.Instrument));
            if (mask & 0x04) bytes.push_back(uint8_t(cell.VolPan));
            if (mask & 0x08) {
                bytes.push_back(cell.Command);
                bytes.push_back(cell.Param);
            }
            // Only fields present in the cell are remembered, so a later repeat can reach back
            // across cells that lack them.
            if (cell.Note != kItNone) prev.Note = cell.Note;
            if (cell.Instrument != kItNone) prev.Instrument = cell.Instrument;
            if (cell.VolPan != kItNone) prev.VolPan = cell.VolPan;
            if (cell.Command != 0) {
                prev.Command = cell.Command;
                prev.Param = cell.Param;
            }
        }
        // Written for empty rows too, otherwise the rows after them would move up.
        bytes.push_back(0);
    }
    return bytes;
}

std::vector<uint8_t> WriteIt(const ItSong& song) {
    ItLayout layout;
    return WriteIt(song, layout);
}

// Also reports where each part landed. Positions are appended to the layout's lists without
// clearing them, so pass a fresh ItLayout; MessageAt is left alone when there is no message.
std::vector<uint8_t> WriteIt(const ItSong& song, ItLayout& layout) {
    std::vector<uint8_t> bytes;
    ByteOut out(bytes);
    const uint16_t orders = song.OrderCountField ? *song.OrderCountField : uint16_t(song.Orders.size());
    const uint16_t instruments =
        song.InstrumentCountField ? *song.InstrumentCountField : uint16_t(song.Instruments.size());
    const uint16_t samples = song.SampleCountField ? *song.SampleCountField : uint16_t(song.Samples.size());
    const uint16_t patterns = song.PatternCountField ? *song.PatternCountField : uint16_t(song.Patterns.size());
    out.Text("IMPM", 4);
    out.Text(song.Title, 26);
    out.U16(0x1004);  // row highlights
    out.U16(orders);
    out.U16(instruments);
    out.U16(samples);
    out.U16(patterns);
    out.U16(song.CreatedWith);
    out.U16(song.CompatibleWith);
    out.U16(song.Flags);
    out.U16(song.Message.empty() ? 0 : 1);
    out.U8(song.GlobalVolume);
    out.U8(song.MixVolume);
    out.U8(song.InitialSpeed);
    out.U8(song.InitialTempo);
    out.U8(song.Separation);
    out.U8(0);
    out.U16(uint16_t(song.Message.size()));
    const size_t messageOffsetAt = bytes.size();
    out.U32(0);
    out.U32(0);
    for (uint8_t p : song.ChannelPan) out.U8(p);
    for (uint8_t v : song.ChannelVolume) out.U8(v);
    for (uint8_t o : song.Orders) out.U8(o);
    // Offset tables, filled in below; as many entries as the lists hold.
    const size_t instrumentTable = bytes.size();
    // The three tables lie back to back. With 2 instruments, 3 samples and 1 pattern this reserves
    // 24 bytes, with samples starting at 8 and the pattern at 20.
    out.PadTo(bytes.size() + 4 * (song.Instruments.size() + song.Samples.size() + song.Patterns.size()));
    const size_t sampleTable = instrumentTable + 4 * song.Instruments.size();
    const size_t patternTable = sampleTable + 4 * song.Samples.size();
    // Overwrites bytes that already exist and indexes the vector anew each time, since appending
    // may have moved its storage.
    auto put32At = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    if (!song.Message.empty()) {
        layout.MessageAt = uint32_t(bytes.size());
        put32At(messageOffsetAt, layout.MessageAt);
        out.Text(song.Message, song.Message.size());
    }
    for (size_t i = 0; i < song.Instruments.size(); ++i) {
        layout.InstrumentAt.push_back(uint32_t(bytes.size()));
        put32At(instrumentTable + 4 * i, uint32_t(bytes.size()));
        PutInstrument(out, song.Instruments[i]);
    }
    // Sample data follows the patterns, so the place of each header's data pointer is kept until
    // the last loop can fill it.
    std::vector<size_t> dataPointerAt;
    for (size_t i = 0; i < song.Samples.size(); ++i) {
        const ItSample& s = song.Samples[i];
        const size_t start = bytes.size();
        layout.SampleHeaderAt.push_back(uint32_t(start));
        put32At(sampleTable + 4 * i, uint32_t(start));
        out.Text("IMPS", 4);
        out.Text(s.FileName, 12);
        out.U8(0);
        out.U8(s.GlobalVolume);
        out.U8(uint8_t((s.Present ? 1 : 0) | (s.Is16Bit ? 2 : 0) | (s.Right.empty() ? 0 : 4) |
                       (s.Compression != ItCompression::None ? 8 : 0) | (s.Loop ? 0x10 : 0) |
                       (s.SustainLoop ? 0x20 : 0) | (s.PingPong ? 0x40 : 0) | (s.SustainPingPong ? 0x80 : 0)));
        out.U8(s.Volume);
        out.Text(s.Name, 26);
        out.U8(uint8_t((s.Signed ? 1 : 0) | (s.Compression == ItCompression::It215 ? 4 : 0)));
        out.U8(s.DefaultPan ? uint8_t(0x80 | *s.DefaultPan) : 32);
        out.U32(s.LengthField ? *s.LengthField : s.Length());
        out.U32(s.LoopBegin);
        out.U32(s.LoopEnd);
        out.U32(s.C5Speed);
        out.U32(s.SustainBegin);
        out.U32(s.SustainEnd);
        dataPointerAt.push_back(bytes.size());
        out.U32(0);
        out.U8(s.VibratoSpeed);
        out.U8(s.VibratoDepth);
        out.U8(s.VibratoRate);
        out.U8(s.VibratoType);
        out.PadTo(start + kSampleHeaderBytes);
    }
    for (size_t i = 0; i < song.Patterns.size(); ++i) {
        const ItPattern& p = song.Patterns[i];
        layout.PatternAt.push_back(uint32_t(bytes.size()));
        const std::vector<uint8_t> packed = PackItPattern(p);
        put32At(patternTable + 4 * i, uint32_t(bytes.size()));
        // The length counts the packed rows only, not this 8-byte header.
        out.U16(p.LengthField ? *p.LengthField : uint16_t(packed.size()));
        out.U16(p.RowCountField ? *p.RowCountField : uint16_t(p.Rows.size()));
        out.U32(0);
        bytes.insert(bytes.end(), packed.begin(), packed.end());
    }
    for (size_t i = 0; i < song.Samples.size(); ++i) {
        const ItSample& s = song.Samples[i];
        layout.SampleDataAt.push_back(uint32_t(bytes.size()));
        // An explicit offset changes just the stored pointer; the data is still appended here, and
        // the layout records its real position.
        put32At(dataPointerAt[i], s.DataOffsetField ? *s.DataOffsetField : uint32_t(bytes.size()));
        const std::vector<uint8_t> data = SampleData(s);
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    return bytes;
}

}  // namespace modwriter
