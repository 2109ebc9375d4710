/*
 * Builds a MOD image in file order: a zero-filled 1084-byte header is patched at fixed offsets,
 * then pattern cells and sample bytes are appended. Its 16-bit header fields go high byte first,
 * unlike those of ByteOut. WriteMod takes the number of stored patterns from the order list, not
 * from the pattern vector. The cut that truncates the image comes last, so it can reach into
 * sample data, patterns or even the header.
 */
#include "modwriter/mod_writer.h"

#include <algorithm>
#include <cstring>

namespace modwriter {

namespace {

constexpr uint16_t kOctave1[12] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453};

void PutString(std::vector<uint8_t>& out, size_t at, const std::string& s, size_t width) {
    for (size_t i = 0; i < width && i < s.size(); ++i) out[at + i] = uint8_t(s[i]);
}

void PutBe16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}

}  // namespace

// At most one of the two loops runs. Halving drops the fraction at each step, so octave 3,
// semitone 0 goes 856, 428, 214, while octave 2, semitone 11 goes from 453 to 226.
uint16_t ModPeriod(int octave, int semitone) {
    uint32_t p = kOctave1[semitone % 12];
    for (int o = octave; o < 1; ++o) p *= 2;
    for (int o = 1; o < octave; ++o) p /= 2;
    return uint16_t(p);
}

std::vector<uint8_t> WriteMod(const ModSong& song) {
    std::vector<uint8_t> out(1084, 0);
    PutString(out, 0, song.Title, 20);
    for (size_t i = 0; i < 31 && i < song.Samples.size(); ++i) {
        const ModSample& s = song.Samples[i];
        // Headers of 30 bytes follow the 20-byte title, so the second starts at 50 and the 31st
        // ends at 950, where the song length goes.
        const size_t h = 20 + 30 * i;
        PutString(out, h, s.Name, 22);
        const uint16_t words =
            s.LengthWordsOverride >= 0 ? uint16_t(s.LengthWordsOverride) : uint16_t(s.Data.size() / 2);
        PutBe16(out, h + 22, words);
        out[h + 24] = s.Finetune & 0x0F;
        out[h + 25] = s.Volume;
        PutBe16(out, h + 26, s.LoopStartWords);
        PutBe16(out, h + 28, s.LoopLengthWords);
    }
    out[950] = uint8_t(song.SongLength >= 0 ? song.SongLength : int(song.Orders.size()));
    out[951] = song.Restart;
    for (size_t i = 0; i < 128 && i < song.Orders.size(); ++i) out[952 + i] = song.Orders[i];
    PutString(out, 1080, song.Signature, 4);
    // Patterns up to the highest order entry, as the file's pattern count.
    int highest = 0;
    for (size_t i = 0; i < 128 && i < song.Orders.size(); ++i) highest = std::max(highest, int(song.Orders[i]));
    // Orders {0, 2} with one pattern supplied write three patterns, the last two blank; an empty
    // order list still writes pattern 0.
    for (int p = 0; p <= highest; ++p) {
        ModPattern empty(song.Channels);
        const ModPattern& pat = p < int(song.Patterns.size()) ? song.Patterns[p] : empty;
        for (int row = 0; row < 64; ++row) {
            for (int c = 0; c < song.Channels; ++c) {
                ModCell cell = c < pat.Channels ? pat.At(row, c) : ModCell{};
                // The instrument number is split around the period: instrument 0x12, period 0x358
                // and effect 0xC become 0x13, 0x58, 0x2C and then the parameter.
                out.push_back(uint8_t((cell.Instrument & 0xF0) | ((cell.Period >> 8) & 0x0F)));
                out.push_back(uint8_t(cell.Period));
                out.push_back(uint8_t(((cell.Instrument & 0x0F) << 4) | (cell.Effect & 0x0F)));
                out.push_back(cell.Param);
            }
        }
    }
    for (size_t i = 0; i < 31 && i < song.Samples.size(); ++i) {
        for (int8_t b : song.Samples[i].Data) out.push_back(uint8_t(b));
    }
    // The minimum keeps the subtraction from wrapping; a cut longer than the image leaves it
    // empty.
    out.resize(out.size() - std::min(song.TruncateBy, out.size()));
    return out;
}

std::vector<int8_t> SquareWaveSample(size_t length, int period, int8_t amplitude) {
    std::vector<int8_t> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = (int(i) % period) < period / 2 ? amplitude : int8_t(-amplitude);
    return data;
}

}  // namespace modwriter
