/*
 * Writes an XM image strictly front to back, with no pointers to fill in: a reader finds each
 * block from the sizes stored before it. WriteXm therefore packs a pattern before writing its
 * header, and pads or cuts the song, instrument and sample headers to their stated sizes. Within
 * an instrument the sample headers come together, followed by the sample data in the same order.
 * Forced count and size fields change the stored numbers, while the loops still follow the
 * vectors, and the layout records where the blocks really start.
 */
#include "modwriter/xm_writer.h"

#include "modwriter/byte_out.h"

namespace modwriter {

namespace {

// Twelve points of four bytes are written whatever the envelope holds, so the fields after it keep
// their offsets. Unused points are zeros, and points past the twelfth are dropped.
void WriteEnvelopePoints(ByteOut& out, const XmEnvelope& e) {
    for (size_t i = 0; i < 12; ++i) {
        const XmEnvelope::Point p = i < e.Points.size() ? e.Points[i] : XmEnvelope::Point{};
        out.U16(p.Position);
        out.U16(p.Value);
    }
}

uint8_t PointCount(const XmEnvelope& e) {
    if (e.PointCountField) return *e.PointCountField;
    return uint8_t(e.Points.size() < 12 ? e.Points.size() : 12);
}

bool IsEmpty(const XmCell& c) {
    return c.Note == 0 && c.Instrument == 0 && c.Volume == 0 && c.Effect == 0 && c.Param == 0;
}

}  // namespace

// Counts bytes, not values: 100 values of 16-bit data give 200. Raw bytes take precedence, as they
// do when WriteXm picks the data to write.
uint32_t XmSample::DataBytes() const {
    if (RawData) return uint32_t(RawData->size());
    return uint32_t(Pcm.size() * (Is16Bit ? 2 : 1));
}

std::vector<uint8_t> XmDeltaEncode(const std::vector<int32_t>& pcm, bool is16Bit) {
    std::vector<uint8_t> bytes;
    int32_t previous = 0;
    for (int32_t v : pcm) {
        // Deltas are cut to the sample width and rely on the reader's sum wrapping: in 8 bits, 100
        // then -100 gives -200, stored as 0x38, and 100 + 56 wraps back to -100. In 16 bits a
        // delta of -300 is stored as 0xD4, 0xFE.
        const int32_t delta = v - previous;
        previous = v;
        bytes.push_back(uint8_t(delta));
        if (is16Bit) bytes.push_back(uint8_t(uint16_t(delta) >> 8));
    }
    return bytes;
}

std::vector<uint8_t> PackXmPattern(const XmPattern& pattern, uint16_t channels) {
    if (pattern.Packed) return *pattern.Packed;
    const size_t used = channels < 32 ? channels : 32;
    bool empty = true;
    // Only channels that belong to the song count here; a cell set beyond them doesn't stop the
    // pattern from being empty.
    for (const auto& row : pattern.Cells)
        for (size_t c = 0; c < used; ++c) empty = empty && IsEmpty(row[c]);
    std::vector<uint8_t> bytes;
    if (empty && pattern.EmptyAsZero) return bytes;
    for (const auto& row : pattern.Cells) {
        for (size_t ch = 0; ch < channels; ++ch) {
            // Channels beyond the 32 the writer holds are written empty.
            const XmCell c = ch < 32 ? row[ch] : XmCell{};
            // The unpacked form has no flag byte, so its first byte is the note. That must stay
            // below 0x80, because the top bit is what marks a flag byte.
            const bool full = c.Note != 0 && c.Instrument != 0 && c.Volume != 0 && c.Effect != 0 &&
                              c.Param != 0 && c.Note < 0x80;
            if (pattern.Form == XmCellForm::Full || full) {
                bytes.insert(bytes.end(), {c.Note, c.Instrument, c.Volume, c.Effect, c.Param});
                continue;
            }
            // Bits 0 to 4 announce the fields in the order they follow: note 49 with instrument 1
            // becomes 0x83, 49, 1. An empty cell is still written, as 0x80 alone, because cells
            // carry no channel number.
            uint8_t flags = 0x80;
            if (c.Note) flags |= 0x01;
            if (c.Instrument) flags |= 0x02;
            if (c.Volume) flags |= 0x04;
            if (c.Effect) flags |= 0x08;
            if (c.Param) flags |= 0x10;
            bytes.push_back(flags);
            if (c.Note) bytes.push_back(c.Note);
            if (c.Instrument) bytes.push_back(c.Instrument);
            if (c.Volume) bytes.push_back(c.Volume);
            if (c.Effect) bytes.push_back(c.Effect);
            if (c.Param) bytes.push_back(c.Param);
        }
    }
    return bytes;
}

std::vector<uint8_t> WriteXm(const XmSong& song) {
    XmLayout layout;
    return WriteXm(song, layout);
}

std::vector<uint8_t> WriteXm(const XmSong& song, XmLayout& layout) {
    std::vector<uint8_t> bytes;
    ByteOut out{bytes};
    layout = XmLayout{};

    out.Text("Extended Module: ", 17);
    out.Text(song.Title, 20);
    out.U8(0x1A);
    out.Text(song.TrackerName, 20);
    out.U16(song.Version);
    out.U32(song.HeaderSize);
    out.U16(uint16_t(song.Orders.size()));
    out.U16(song.RestartOrder);
    out.U16(song.Channels);
    out.U16(song.PatternCountField ? *song.PatternCountField : uint16_t(song.Patterns.size()));
    out.U16(song.InstrumentCountField ? *song.InstrumentCountField
                                      : uint16_t(song.Instruments.size()));
    out.U16(song.Flags);
    out.U16(song.InitialSpeed);
    out.U16(song.InitialTempo);
    for (size_t i = 0; i < 256; ++i) out.U8(i < song.Orders.size() ? song.Orders[i] : 0);
    // Offset 60 is where the size field itself starts, so the default 276 covers 20 bytes of
    // fields and the 256 orders, and the patterns begin at 336.
    out.PadTo(60 + song.HeaderSize);
    bytes.resize(60 + song.HeaderSize);  // a header size below 20 + 256 cuts the order table

    for (const XmPattern& p : song.Patterns) {
        layout.PatternAt.push_back(uint32_t(bytes.size()));
        const std::vector<uint8_t> packed = PackXmPattern(p, song.Channels);
        const size_t start = bytes.size();
        out.U32(p.HeaderLength);
        out.U8(0);  // packing type
        out.U16(p.RowCountField ? *p.RowCountField : uint16_t(p.Cells.size()));
        out.U16(p.PackedSizeField ? *p.PackedSizeField : uint16_t(packed.size()));
        // This only adds bytes: the fields above take nine, and a smaller header length changes
        // the stored number without cutting them.
        out.PadTo(start + p.HeaderLength);
        bytes.insert(bytes.end(), packed.begin(), packed.end());
    }

    for (const XmInstrument& ins : song.Instruments) {
        layout.InstrumentAt.push_back(uint32_t(bytes.size()));
        // An empty list is added even for an instrument without samples, so both nested lists keep
        // the instrument's index and back() below means the current one.
        layout.SampleHeaderAt.emplace_back();
        layout.SampleDataAt.emplace_back();
        const bool hasSamples = !ins.Samples.empty();
        // The first 29 bytes end with the sample count. With no samples the rest is still written
        // below and then cut off; with samples the fields end at 241 and zeros fill up to 263.
        const uint32_t size = ins.HeaderSize ? *ins.HeaderSize : (hasSamples ? 263u : 29u);
        const size_t start = bytes.size();
        out.U32(size);
        out.Text(ins.Name, 22);
        out.U8(0);  // type
        out.U16(ins.SampleCountField ? *ins.SampleCountField : uint16_t(ins.Samples.size()));
        out.U32(ins.SampleHeaderSize);
        for (uint8_t s : ins.SampleMap) out.U8(s);
        WriteEnvelopePoints(out, ins.VolumeEnvelope);
        WriteEnvelopePoints(out, ins.PanningEnvelope);
        out.U8(PointCount(ins.VolumeEnvelope));
        out.U8(PointCount(ins.PanningEnvelope));
        out.U8(ins.VolumeEnvelope.Sustain);
        out.U8(ins.VolumeEnvelope.LoopStart);
        out.U8(ins.VolumeEnvelope.LoopEnd);
        out.U8(ins.PanningEnvelope.Sustain);
        out.U8(ins.PanningEnvelope.LoopStart);
        out.U8(ins.PanningEnvelope.LoopEnd);
        out.U8(ins.VolumeEnvelope.Flags);
        out.U8(ins.PanningEnvelope.Flags);
        out.U8(ins.VibratoType);
        out.U8(ins.VibratoSweep);
        out.U8(ins.VibratoDepth);
        out.U8(ins.VibratoRate);
        out.U16(ins.Fadeout);
        out.PadTo(start + size);
        bytes.resize(start + size);  // a short header keeps only its first bytes

        for (const XmSample& s : ins.Samples) {
            layout.SampleHeaderAt.back().push_back(uint32_t(bytes.size()));
            const size_t sampleStart = bytes.size();
            out.U32(s.LengthField ? *s.LengthField : s.DataBytes());
            out.U32(s.LoopStart);
            out.U32(s.LoopLength);
            out.U8(s.Volume);
            out.U8(uint8_t(s.Finetune));
            // The loop type sits in the low two bits and bit 4 marks 16-bit data, so a forward
            // loop over 16-bit data gives 0x11.
            out.U8(uint8_t((s.LoopType & 3) | (s.Is16Bit ? 0x10 : 0)));
            out.U8(s.Panning);
            out.U8(uint8_t(s.RelativeNote));
            out.U8(0);
            out.Text(s.Name, 22);
            // The fields take 40 bytes, the default size; a larger size adds zeros and a smaller
            // one keeps only the first bytes.
            out.PadTo(sampleStart + ins.SampleHeaderSize);
            bytes.resize(sampleStart + ins.SampleHeaderSize);
        }
        for (const XmSample& s : ins.Samples) {
            layout.SampleDataAt.back().push_back(uint32_t(bytes.size()));
            const std::vector<uint8_t> data = s.RawData ? *s.RawData : XmDeltaEncode(s.Pcm, s.Is16Bit);
            bytes.insert(bytes.end(), data.begin(), data.end());
        }
    }
    return bytes;
}

}  // namespace modwriter
