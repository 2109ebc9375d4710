/*
 * Writes an S3M image front to back, leaving zeros where pointers belong and filling them in once
 * the blocks they name have a position. The pointers count 16-byte paragraphs, so padding must
 * come before a block's position is recorded. Sample headers come first, then patterns, then
 * sample data, and the last stage goes back to the headers through the offsets kept in the layout.
 * PackS3mPattern supplies the pattern bytes, and the layout hands the byte offsets to the caller.
 */
#include "modwriter/s3m_writer.h"

#include "modwriter/byte_out.h"

namespace modwriter {

std::vector<uint8_t> PackS3mPattern(const S3mPattern& pattern) {
    if (pattern.Packed) return *pattern.Packed;
    std::vector<uint8_t> bytes;
    for (const auto& row : pattern.Rows) {
        for (uint8_t ch = 0; ch < 32; ++ch) {
            const S3mCell& c = row[ch];
            uint8_t what = 0;
            // Note and instrument share one presence bit, so setting either writes both bytes, the
            // other with its "none" value. Command and info are paired in the same way.
            if (c.Note != 0xFF || c.Instrument != 0) what |= 0x20;
            if (c.Volume != 0xFF) what |= 0x40;
            if (c.Command != 0 || c.Info != 0) what |= 0x80;
            if (what == 0) continue;
            // The low five bits hold the channel and the top three say what follows: a volume
            // alone on channel 3 gives 0x43 and one volume byte.
            bytes.push_back(what | ch);
            if (what & 0x20) {
                bytes.push_back(c.Note);
                bytes.push_back(c.Instrument);
            }
            if (what & 0x40) bytes.push_back(c.Volume);
            if (what & 0x80) {
                bytes.push_back(c.Command);
                bytes.push_back(c.Info);
            }
        }
        // Zero ends the row. It can't be mistaken for a cell, whose first byte has at least one
        // presence bit set.
        bytes.push_back(0);
    }
    return bytes;
}

std::vector<uint8_t> WriteS3m(const S3mSong& song) {
    S3mLayout layout;
    return WriteS3m(song, layout);
}

std::vector<uint8_t> WriteS3m(const S3mSong& song, S3mLayout& layout) {
    std::vector<uint8_t> bytes;
    ByteOut out{bytes};
    const auto orderCount = uint16_t(song.Orders.size());
    const auto sampleCount = uint16_t(song.Samples.size());
    const auto patternCount = uint16_t(song.Patterns.size());

    out.Text(song.Title, 28);
    out.U8(0x1A);
    out.U8(16);  // type: S3M module
    out.U16(0);
    out.U16(orderCount);
    out.U16(sampleCount);
    out.U16(patternCount);
    out.U16(song.Flags);
    out.U16(song.TrackerVersion);
    out.U16(2);  // unsigned samples
    out.Text("SCRM", 4);
    out.U8(song.GlobalVolume);
    out.U8(song.InitialSpeed);
    out.U8(song.InitialTempo);
    out.U8(song.MasterVolume);
    out.U8(0);  // ultra-click removal
    out.U8(song.WriteDefaultPans ? 0xFC : 0);
    while (bytes.size() < 0x40) out.U8(0);
    for (uint8_t s : song.ChannelSettings) out.U8(s);

    for (uint8_t o : song.Orders) out.U8(o);
    // These two offsets must be taken before the placeholders are written, as the later loops
    // patch their entries by index from here.
    const size_t samplePointersAt = bytes.size();
    for (uint16_t i = 0; i < sampleCount; ++i) out.U16(0);
    const size_t patternPointersAt = bytes.size();
    for (uint16_t i = 0; i < patternCount; ++i) out.U16(0);
    if (song.WriteDefaultPans)
        for (uint8_t p : song.DefaultPans) out.U8(p);
    out.PadToParagraph();

    // Sample headers; their data pointers are filled in once the data have a place.
    layout.SampleHeaderAt.clear();
    for (uint16_t i = 0; i < sampleCount; ++i) {
        const S3mSample& s = song.Samples[i];
        layout.SampleHeaderAt.push_back(uint32_t(bytes.size()));
        // No padding is needed between headers: each takes 0x30 + 28 + 4 = 80 bytes, five whole
        // paragraphs, so the next one starts aligned too.
        out.Put16At(samplePointersAt + 2 * i, uint16_t(bytes.size() / 16));
        const size_t start = bytes.size();
        out.U8(s.Type);
        out.Text(s.FileName, 12);
        out.U8(0);   // data pointer, high byte
        out.U16(0);  // data pointer, low word
        out.U32(s.LengthField ? *s.LengthField : uint32_t(s.Data.size()));
        out.U32(s.LoopStart);
        out.U32(s.LoopEnd);
        out.U8(s.Volume);
        out.U8(0);
        out.U8(0);  // not packed
        out.U8(s.Flags);
        out.U32(s.C4Rate);
        while (bytes.size() < start + 0x30) out.U8(0);
        out.Text(s.Name, 28);
        out.Text(s.Type >= 2 ? "SCRI" : "SCRS", 4);
    }

    // Cleared like the other lists, so a layout used for an earlier song keeps none of its
    // offsets.
    layout.PatternAt.clear();
    for (uint16_t p = 0; p < patternCount; ++p) {
        const S3mPattern& pattern = song.Patterns[p];
        out.PadToParagraph();
        layout.PatternAt.push_back(uint32_t(bytes.size()));
        out.Put16At(patternPointersAt + 2 * p, uint16_t(bytes.size() / 16));
        const std::vector<uint8_t> packed = PackS3mPattern(pattern);
        // The default counts the word itself: a pattern with no events packs to 64 row ends, and
        // the word says 66.
        out.U16(pattern.LengthWord ? *pattern.LengthWord : uint16_t(packed.size() + 2));
        bytes.insert(bytes.end(), packed.begin(), packed.end());
    }

    layout.SampleDataAt.clear();
    for (uint16_t i = 0; i < sampleCount; ++i) {
        const S3mSample& s = song.Samples[i];
        out.PadToParagraph();
        layout.SampleDataAt.push_back(uint32_t(bytes.size()));
        const uint32_t paragraph = uint32_t(bytes.size() / 16);
        const size_t header = layout.SampleHeaderAt[i];
        // The data pointer has 24 bits with the high byte stored first, apart from the low word:
        // paragraph 0x12345 puts 0x01 at 0x0D and 0x2345 at 0x0E.
        bytes[header + 0x0D] = uint8_t(paragraph >> 16);
        out.Put16At(header + 0x0E, uint16_t(paragraph));
        bytes.insert(bytes.end(), s.Data.begin(), s.Data.end());
    }
    return bytes;
}

}  // namespace modwriter
