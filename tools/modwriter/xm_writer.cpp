#include "modwriter/xm_writer.h"

#include <algorithm>
#include <cstdio>

namespace modwriter {
namespace {

// Offsets and sizes of the XM layout.
constexpr uint32_t kOrderTableBytes = 256;
constexpr uint32_t kPatternHeaderBytes = 9;
constexpr uint32_t kInstrumentHeaderWithSamples = 263;
constexpr uint32_t kInstrumentHeaderWithout = 29;
constexpr uint32_t kSampleHeaderBytes = 40;
constexpr size_t kEnvelopePoints = 12;

struct ByteSink {
    std::vector<uint8_t> Bytes;
};

void Put8(ByteSink& out, uint8_t v) { out.Bytes.push_back(v); }
void Put16(ByteSink& out, uint16_t v) {
    out.Bytes.push_back(static_cast<uint8_t>(v));
    out.Bytes.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(ByteSink& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v));
    Put16(out, static_cast<uint16_t>(v >> 16));
}
// Text fields are zero padded and cut to their width.
void PutText(ByteSink& out, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) Put8(out, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}
// Pads (or cuts) everything written since start to exactly size bytes.
void FitTo(ByteSink& out, size_t start, size_t size) { out.Bytes.resize(start + size, 0); }

void PutCell(ByteSink& out, const XmCell& c, XmCellPacking packing) {
    const bool note = c.Note != 0, inst = c.Instrument != 0, vol = c.Volume != 0;
    const bool effect = c.Effect != 0, param = c.Param != 0;
    const bool all = note && inst && vol && effect && param;
    if (packing == XmCellPacking::AlwaysFull || (packing == XmCellPacking::Auto && all)) {
        Put8(out, c.Note);
        Put8(out, c.Instrument);
        Put8(out, c.Volume);
        Put8(out, c.Effect);
        Put8(out, c.Param);
        return;
    }
    const uint8_t flags = static_cast<uint8_t>(0x80 | (note ? 0x01 : 0) | (inst ? 0x02 : 0) | (vol ? 0x04 : 0) |
                                               (effect ? 0x08 : 0) | (param ? 0x10 : 0));
    Put8(out, flags);
    if (note) Put8(out, c.Note);
    if (inst) Put8(out, c.Instrument);
    if (vol) Put8(out, c.Volume);
    if (effect) Put8(out, c.Effect);
    if (param) Put8(out, c.Param);
}

void PutEnvelopePoints(ByteSink& out, const XmEnvelope& env) {
    for (size_t i = 0; i < kEnvelopePoints; ++i) {
        const XmEnvelopePoint p = i < env.Points.size() ? env.Points[i] : XmEnvelopePoint{};
        Put16(out, p.Tick);
        Put16(out, p.Value);
    }
}

uint8_t PointCount(const XmEnvelope& env) {
    return static_cast<uint8_t>(std::min(env.Points.size(), kEnvelopePoints));
}

uint32_t SampleBytes(const XmSample& s) {
    return static_cast<uint32_t>(s.Data.size()) * (s.Is16Bit ? 2u : 1u);
}

void PutSampleHeader(ByteSink& out, const XmSample& s) {
    const uint32_t unit = s.Is16Bit ? 2 : 1;
    const bool loops = s.Loop != XmLoop::None && s.LoopLength > 0;
    Put32(out, SampleBytes(s));
    Put32(out, loops ? s.LoopStart * unit : 0);
    Put32(out, loops ? s.LoopLength * unit : 0);
    Put8(out, s.Volume);
    Put8(out, static_cast<uint8_t>(s.Finetune));
    Put8(out, static_cast<uint8_t>((loops ? static_cast<uint8_t>(s.Loop) : 0) | (s.Is16Bit ? 0x10 : 0)));
    Put8(out, s.Panning);
    Put8(out, static_cast<uint8_t>(s.RelativeNote));
    Put8(out, 0);  // delta-coded data
    PutText(out, s.Name, 22);
}

// XM sample data are differences of consecutive values, starting from 0.
void PutSampleData(ByteSink& out, const XmSample& s) {
    if (s.Is16Bit) {
        uint16_t prev = 0;
        for (int16_t v : s.Data) {
            const uint16_t cur = static_cast<uint16_t>(v);
            Put16(out, static_cast<uint16_t>(cur - prev));
            prev = cur;
        }
    } else {
        uint8_t prev = 0;
        for (int16_t v : s.Data) {
            const uint8_t cur = static_cast<uint8_t>(v);
            Put8(out, static_cast<uint8_t>(cur - prev));
            prev = cur;
        }
    }
}

void PutInstrument(ByteSink& out, const XmInstrument& inst) {
    const bool hasSamples = !inst.Samples.empty();
    const uint32_t size = inst.HeaderSize != 0 ? inst.HeaderSize
                          : hasSamples        ? kInstrumentHeaderWithSamples
                                              : kInstrumentHeaderWithout;
    const size_t start = out.Bytes.size();
    Put32(out, size);
    PutText(out, inst.Name, 22);
    Put8(out, 0);                                                   // type
    Put16(out, static_cast<uint16_t>(inst.Samples.size()));        // offset 27
    Put32(out, kSampleHeaderBytes);                                 // offset 29
    if (hasSamples || size > kInstrumentHeaderWithout) {
        for (uint8_t m : inst.SampleMap) Put8(out, m);              // offset 33
        PutEnvelopePoints(out, inst.VolumeEnvelope);                // offset 129
        PutEnvelopePoints(out, inst.PanningEnvelope);               // offset 177
        Put8(out, PointCount(inst.VolumeEnvelope));                 // offset 225
        Put8(out, PointCount(inst.PanningEnvelope));
        Put8(out, inst.VolumeEnvelope.Sustain);                     // offset 227
        Put8(out, inst.VolumeEnvelope.LoopStart);
        Put8(out, inst.VolumeEnvelope.LoopEnd);
        Put8(out, inst.PanningEnvelope.Sustain);                    // offset 230
        Put8(out, inst.PanningEnvelope.LoopStart);
        Put8(out, inst.PanningEnvelope.LoopEnd);
        Put8(out, inst.VolumeEnvelope.Flags);                       // offset 233
        Put8(out, inst.PanningEnvelope.Flags);
        Put8(out, inst.VibratoType);                                // offset 235
        Put8(out, inst.VibratoSweep);
        Put8(out, inst.VibratoDepth);
        Put8(out, inst.VibratoRate);
        Put16(out, inst.Fadeout);                                   // offset 239
    }
    FitTo(out, start, size);
    for (const XmSample& s : inst.Samples) PutSampleHeader(out, s);
    for (const XmSample& s : inst.Samples) PutSampleData(out, s);
}

}  // namespace

XmCell& CellAt(XmPattern& pattern, uint16_t channels, uint16_t row, uint16_t channel) {
    const size_t index = static_cast<size_t>(row) * channels + channel;
    if (pattern.Cells.size() <= index) pattern.Cells.resize(index + 1);
    return pattern.Cells[index];
}

void MapAllNotes(XmInstrument& instrument, uint8_t sample) { instrument.SampleMap.fill(sample); }

std::vector<uint8_t> PackXmPattern(const XmPattern& pattern, uint16_t channels, XmCellPacking packing) {
    if (!pattern.Raw.empty()) return pattern.Raw;
    ByteSink out;
    for (uint32_t row = 0; row < pattern.Rows; ++row) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const size_t index = static_cast<size_t>(row) * channels + ch;
            PutCell(out, index < pattern.Cells.size() ? pattern.Cells[index] : XmCell{}, packing);
        }
    }
    return out.Bytes;
}

std::vector<uint8_t> WriteXm(const XmSong& song) {
    ByteSink out;
    PutText(out, "Extended Module: ", 17);
    PutText(out, song.Title, 20);
    Put8(out, 0x1A);
    PutText(out, song.Tracker, 20);
    Put16(out, song.Version);                                                  // offset 58
    const size_t headerStart = out.Bytes.size();
    Put32(out, song.HeaderSize);                                               // offset 60
    const size_t orders = std::min<size_t>(song.Orders.size(), kOrderTableBytes);
    Put16(out, static_cast<uint16_t>(orders));                                 // offset 64
    Put16(out, song.RestartOrder);
    Put16(out, song.Channels);
    Put16(out, static_cast<uint16_t>(song.Patterns.size()));
    Put16(out, static_cast<uint16_t>(song.Instruments.size()));
    Put16(out, song.LinearFrequencies ? 1 : 0);                                // offset 74
    Put16(out, song.Speed);
    Put16(out, song.Tempo);
    for (size_t i = 0; i < kOrderTableBytes; ++i) Put8(out, i < orders ? song.Orders[i] : 0);  // offset 80
    // The first pattern follows at 60 + HeaderSize: a larger size is padded, a smaller one cuts the
    // order table short (what a reader must then cope with).
    FitTo(out, headerStart, song.HeaderSize);

    for (const XmPattern& p : song.Patterns) {
        const std::vector<uint8_t> data =
            p.WriteEmpty ? std::vector<uint8_t>{} : PackXmPattern(p, song.Channels, song.Packing);
        Put32(out, kPatternHeaderBytes);
        Put8(out, 0);                                                           // packing type
        Put16(out, p.Rows);
        Put16(out, static_cast<uint16_t>(data.size()));
        out.Bytes.insert(out.Bytes.end(), data.begin(), data.end());
    }
    for (const XmInstrument& inst : song.Instruments) PutInstrument(out, inst);
    return out.Bytes;
}

bool SaveXmFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && wrote;
}

}  // namespace modwriter
