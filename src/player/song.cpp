// Packed rows and the instrument and sample records in memory.
#include "player/song.h"

#include <cstring>

#include "pc/little_endian.h"

namespace player {

namespace {

// Sequential field access in emulated memory; little-endian like the machine.
struct RecordWriter : pc::LittleEndianOut<RecordWriter> {
    RecordWriter(pc::Memory& mem, uint32_t at) : Mem(mem), At(at) {}
    pc::Memory& Mem;
    uint32_t At;
    void U8(uint8_t v) { *Mem.Linear(At++) = v; }
    template <size_t N>
    void Chars(const std::array<char, N>& s) {
        for (char c : s) U8(uint8_t(c));
    }
};

struct RecordReader : pc::LittleEndianIn<RecordReader> {
    RecordReader(const pc::Memory& mem, uint32_t at) : Mem(mem), At(at) {}
    const pc::Memory& Mem;
    uint32_t At;
    uint8_t U8() { return Mem.Bytes[(At++) % pc::kMemoryBytes]; }
    template <size_t N>
    void Chars(std::array<char, N>& s) {
        for (char& c : s) c = char(U8());
        s[N - 1] = 0;
    }
};

}  // namespace

void WriteInstrumentHeader(pc::Memory& mem, uint32_t at, const Instrument& ins) {
    RecordWriter w{mem, at};
    w.Chars(ins.Name);
    w.U8(ins.HasEnvelopes);
    w.U8(ins.SampleCount);
}

void WriteEnvelopeBlock(pc::Memory& mem, uint32_t at, const EnvelopeBlock& env) {
    RecordWriter w{mem, at};
    for (uint8_t b : env.SampleMap) w.U8(b);
    w.U8(env.VolEnvFlags);
    w.U8(env.VolEnvPoints);
    for (uint16_t x : env.VolEnvX) w.U16(x);
    for (uint8_t y : env.VolEnvY) w.U8(y);
    w.U8(env.VolEnvSustain);
    w.U8(env.VolEnvLoopStart);
    w.U8(env.VolEnvLoopEnd);
    w.U8(env.PanEnvFlags);
    w.U8(env.PanEnvPoints);
    for (uint16_t x : env.PanEnvX) w.U16(x);
    for (uint8_t y : env.PanEnvY) w.U8(y);
    w.U8(env.PanEnvSustain);
    w.U8(env.PanEnvLoopStart);
    w.U8(env.PanEnvLoopEnd);
    w.U8(env.AutoVibType);
    w.U8(env.AutoVibSweep);
    w.U8(env.AutoVibDepth);
    w.U8(env.AutoVibRate);
    w.U16(env.Fadeout);
}

void WriteSample(pc::Memory& mem, uint32_t at, const Sample& s) {
    RecordWriter w{mem, at};
    w.Chars(s.Name);
    w.U32(s.CardAddress);
    w.U32(s.PlayLength);
    w.U32(s.StoredLength);
    w.U32(s.LoopStart);
    w.U8(s.Volume);
    w.U16(s.C4Rate);
    w.U32(s.PeriodFactor);
    w.U8(s.LoopType);
    w.U8(s.SampleFormat);
    w.U8(s.Muted);
    w.U8(s.Panning);
    w.U8(s.RelativeNote);
}

Instrument ReadInstrumentHeader(const pc::Memory& mem, uint32_t at) {
    RecordReader r{mem, at};
    Instrument ins;
    r.Chars(ins.Name);
    ins.HasEnvelopes = r.U8();
    ins.SampleCount = r.U8();
    return ins;
}

EnvelopeBlock ReadEnvelopeBlock(const pc::Memory& mem, uint32_t at) {
    RecordReader r{mem, at};
    EnvelopeBlock env;
    for (uint8_t& b : env.SampleMap) b = r.U8();
    env.VolEnvFlags = r.U8();
    env.VolEnvPoints = r.U8();
    for (uint16_t& x : env.VolEnvX) x = r.U16();
    for (uint8_t& y : env.VolEnvY) y = r.U8();
    env.VolEnvSustain = r.U8();
    env.VolEnvLoopStart = r.U8();
    env.VolEnvLoopEnd = r.U8();
    env.PanEnvFlags = r.U8();
    env.PanEnvPoints = r.U8();
    for (uint16_t& x : env.PanEnvX) x = r.U16();
    for (uint8_t& y : env.PanEnvY) y = r.U8();
    env.PanEnvSustain = r.U8();
    env.PanEnvLoopStart = r.U8();
    env.PanEnvLoopEnd = r.U8();
    env.AutoVibType = r.U8();
    env.AutoVibSweep = r.U8();
    env.AutoVibDepth = r.U8();
    env.AutoVibRate = r.U8();
    env.Fadeout = r.U16();
    return env;
}

Sample ReadSample(const pc::Memory& mem, uint32_t at) {
    RecordReader r{mem, at};
    Sample s;
    r.Chars(s.Name);
    s.CardAddress = r.U32();
    s.PlayLength = r.U32();
    s.StoredLength = r.U32();
    s.LoopStart = r.U32();
    s.Volume = r.U8();
    s.C4Rate = r.U16();
    s.PeriodFactor = r.U32();
    s.LoopType = r.U8();
    s.SampleFormat = r.U8();
    s.Muted = r.U8();
    s.Panning = r.U8();
    s.RelativeNote = r.U8();
    return s;
}

uint32_t SampleRecordAt(const pc::Memory& mem, uint32_t at, unsigned index) {
    const Instrument ins = ReadInstrumentHeader(mem, at);
    return at + kInstrumentHeaderBytes + (ins.HasEnvelopes ? kEnvelopeBlockBytes : 0) + index * kSampleRecordBytes;
}

uint32_t PackedEntryBytes(uint8_t flags, uint8_t effect) {
    uint32_t n = 1;
    if (flags & PackFlag::kNoteInstrument) n += 2;
    if (flags & PackFlag::kEffect) n += (effect & PackFlag::kEffectHasParam) ? 2 : 1;
    if (flags & PackFlag::kVolume) n += 1;
    return n;
}

bool PackRow(Song& song, pc::Memory& mem) {
    uint8_t row[kMaxChannels * 6 + 1];
    uint32_t n = 0;
    uint16_t used = song.UsedChannels;
    for (int c = 0; c < kMaxChannels; ++c) {
        const RowCell& cell = song.Rows[c];
        uint8_t flags = 0;
        if (cell.Note != NoteByte::kNoNote || cell.Instrument != kNoInstrument) flags |= PackFlag::kNoteInstrument;
        if (cell.Effect != EffectCode::kNone || cell.Param != 0) flags |= PackFlag::kEffect;
        if (cell.Volume != kNoVolume) flags |= PackFlag::kVolume;
        if (flags == 0) continue;
        if (c + 1 > used) used = uint16_t(c + 1);
        row[n++] = uint8_t(flags + c);
        if (flags & PackFlag::kNoteInstrument) {
            row[n++] = cell.Note;
            row[n++] = cell.Instrument;
        }
        if (flags & PackFlag::kEffect) {
            row[n++] = uint8_t(cell.Effect | (cell.Param != 0 ? PackFlag::kEffectHasParam : 0));
            if (cell.Param != 0) row[n++] = cell.Param;
        }
        if (flags & PackFlag::kVolume) row[n++] = cell.Volume;
    }
    row[n++] = 0;
    song.Rows.fill(RowCell{});
    if (song.PatternWritePos + n > song.PatternStoreLimit) return false;
    if (song.PatternBytes == 0 && song.PatternStoreStart == 0) song.PatternStoreStart = song.PatternWritePos;
    std::memcpy(mem.Linear(song.PatternWritePos), row, n);
    song.PatternWritePos += n;
    song.PatternBytes += n;
    song.UsedChannels = used;
    return true;
}

}  // namespace player
