// The MOD loader: 31 sample headers, the order table, the patterns of 64 rows of 4-byte cells
// and the signed 8-bit sample data, converted to the song's own form.
#include <cstring>

#include "player/load_fields.h"
#include "player/loaders.h"
#include "player/player.h"
#include "player/upload.h"

namespace player {

namespace {

// Turns the module, whose header must already be in p.Header, into the player's song. LoadMod sets
// the song-wide values, then uploads the samples before it touches the patterns, although the
// patterns come first in the file; their count, taken from the order table, gives the position of
// the sample data. It then seeks back and reads the patterns in groups through the LoadBuffer,
// which the samples used before, and ConvertModCell translates each nonempty cell with the help of
// PeriodToNote. When a claim or store step fails, loading stops and the status kept in the player
// is returned.
constexpr uint32_t kModHeaderBytes = 1084;
constexpr uint32_t kTitleAt = 0;
constexpr uint32_t kSampleHeadersAt = 20;
constexpr uint32_t kSampleHeaderBytes = 30;
constexpr uint32_t kSongLengthAt = 950;
constexpr uint32_t kRestartAt = 951;
constexpr uint32_t kOrdersAt = 952;
constexpr uint32_t kModInstruments = 31;
constexpr uint32_t kRowsPerPattern = 64;
// Seven patterns of 32 channels fill the 64 KB LoadBuffer.
constexpr uint32_t kPatternsPerRead = 7;
// The largest sample the 64 KB LoadBuffer and 16-bit lengths hold (an even count).
constexpr uint32_t kMaxModSampleBytes = 0xFFFE;

// ModPanTable: left, right, right, left, repeated.
constexpr uint8_t kModPan[4] = {0, 2, 2, 0};

// The standard periods of octaves 3 to 6 (C to B).
constexpr uint16_t kModPeriods[48] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // octave 3
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // octave 4
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // octave 5
    107, 101, 95,  90,  85,  80,  75,  71,  67,  63,  60,  56};  // octave 6

// Indexed by period, giving octave in the high nibble and semitone in the low one. The periods
// fall, so the first one not above p wins and a value between two notes takes the higher note: 428
// to 452 give 0x40, 427 gives 0x41.
const std::array<uint8_t, 907> PeriodToNote = [] {
    std::array<uint8_t, 907> t = {};
    for (int p = 0; p < 907; ++p) {
        uint8_t note = 0x70;  // below the lowest period
        for (int i = 0; i < 48; ++i) {
            if (kModPeriods[i] <= p) {
                note = uint8_t(((3 + i / 12) << 4) | (i % 12));
                break;
            }
        }
        t[p] = note;
    }
    return t;
}();

}  // namespace

// The four bytes hold a 12-bit period, a sample number split over the high nibbles of bytes 0 and
// 2, a command and its parameter. Fields the cell does not use keep RowCell's defaults.
RowCell ConvertModCell(const uint8_t* b, uint8_t speedOnly) {
    RowCell cell;
    uint32_t period = uint32_t(b[0] & 0x0F) * 256 + b[1];
    if (period != 0) {
        uint8_t n = 0;
        // Halving the period raises the note an octave, which n takes back modulo 256: 1712
        // becomes 856, and 0xF0 + 0x30 wraps to 0x20. Twelve bits need at most three halvings, so
        // the octave stays at 0 or above.
        while (period >= 907) {
            period /= 2;
            n = uint8_t(n - 0x10);
        }
        cell.Note = uint8_t(n + PeriodToNote[period]);
    }
    // Sample numbers become zero-based, and 0, no sample, wraps to 0xFF.
    cell.Instrument = uint8_t((b[0] & 0xF0) + (b[2] >> 4) - 1);
    const uint8_t x = b[2] & 0x0F;
    const uint8_t y = b[3];
    switch (x) {
    case 0x0:
        if (y != 0) {
            cell.Effect = EffectCode::kArpeggio;
            cell.Param = y;
        }
        break;
    case 0x5:
        // Without a slide amount only the portamento is left, so the plain effect is used; command
        // 6 does the same for vibrato.
        cell.Effect = y ? EffectCode::kTonePortaVolumeSlide : EffectCode::kTonePortamento;
        cell.Param = y;
        break;
    case 0x6:
        cell.Effect = y ? EffectCode::kVibratoVolumeSlide : EffectCode::kVibrato;
        cell.Param = y;
        break;
    case 0x8:
        cell.Effect = EffectCode::kSetPanning;
        // 0xA4 is taken as the centre. Otherwise 0..0x80 is stretched to 0..255, so 0x40 gives 127
        // and 0x80 gives 255.
        if (y == 0xA4) {
            cell.Param = 0x7F;
        } else if (y <= 0x80) {
            cell.Param = uint8_t(uint32_t(y) * 255 * 2 / 256);
        } else {
            cell.Param = 0;
        }
        break;
    case 0xC:
        cell.Volume = y > 64 ? 64 : y;
        break;
    case 0xD:
        cell.Effect = EffectCode::kPatternBreak;
        // The row is written as two decimal digits: 0x32 means row 32, not 50.
        cell.Param = uint8_t((y >> 4) * 10 + (y & 0x0F));
        break;
    case 0xE: {
        const uint8_t s = y >> 4, z = y & 0x0F;
        if (s == 0x8) {
            cell.Effect = EffectCode::kSetPanning;
            cell.Param = uint8_t(z * 0x11);
        } else if (s == 0xD) {
            cell.Effect = EffectCode::kNoteDelay;
            cell.Param = uint8_t(0x80 + z);
        } else {
            // The other extended commands keep their order from code 0x10 on, so E1x becomes 0x11.
            cell.Effect = uint8_t(0x10 + s);
            cell.Param = z;
        }
        break;
    }
    case 0xF:
        // From 0x20 up the parameter is a tempo, unless speedOnly makes every value a speed.
        cell.Effect = (y >= 0x20 && speedOnly == 0) ? EffectCode::kSetTempo : EffectCode::kSetSpeed;
        cell.Param = y;
        break;
    default:  // 1, 2, 3, 4, 7, 9, A, B keep their code
        cell.Effect = x;
        cell.Param = y;
        break;
    }
    return cell;
}

LoadStatus LoadMod(Player& p, pc::Pc& pc) {
    Song& song = p.Song;
    const Fields h{p.Header.data(), kModHeaderBytes};
    song.FileChannels = ModSignatureChannels(p.Header.data() + kModSignatureAt);

    song.PeriodMax = 27392;
    song.PeriodMin = 4;
    // The MOD header has no fields for these, so the format's customary start values are set.
    song.InitialGlobalVolume = 64;
    song.InitialSpeed = 6;
    song.InitialTempo = 125;
    song.FastVolumeSlides = 0;
    song.LinearFrequencies = 0;
    song.StereoPanning = 1;
    song.BankUsed.fill(0);
    song.InstrumentBytes = 0;
    h.Text(kTitleAt, 20, song.Title);
    song.PatternLastRow.fill(kRowsPerPattern - 1);
    for (int c = 0; c < kMaxChannels; ++c) song.ChannelPan[c] = kModPan[c & 3];

    song.OrderCount = h.U8(kSongLengthAt);
    song.RestartOrder = h.U8(kRestartAt) >= 120 ? 0 : h.U8(kRestartAt);
    uint8_t highest = 0;
    // All 128 entries count, even those past the song length, because the file stores every
    // pattern up to the highest number named here and the samples follow them.
    for (uint32_t i = 0; i < 128; ++i) {
        song.Orders[i] = h.U8(kOrdersAt + i);
        if (song.Orders[i] > highest) highest = song.Orders[i];
    }
    song.PatternCount = uint16_t(highest + 1);
    const uint32_t patternBytes = uint32_t(kRowsPerPattern) * 4 * song.FileChannels;

    if (p.SkipSamples == 1) {
        song.ModuleBytes = kModHeaderBytes;
    } else {
        gus::ResetCard(p.Card, pc, song.UsedChannels, p.Engine.VolumeTable[0]);
        // With 4 channels and 6 patterns the samples start at 1084 + 6 * 1024 = 7228.
        SeekModule(p, pc, kModHeaderBytes + song.PatternCount * patternBytes);
        song.InstrumentCount = kModInstruments;
        if (!ClaimInstrumentBlock(p, pc)) return p.LoadStatus;
        for (uint32_t i = 0; i < kModInstruments; ++i) {
            const uint32_t sh = kSampleHeadersAt + i * kSampleHeaderBytes;
            Instrument ins;
            h.Text(sh, 22, ins.Name);
            ins.HasEnvelopes = 0;
            // Lengths and loop points are big-endian counts of 16-bit words, hence the doubling.
            const uint32_t bytes = uint32_t(h.U16be(sh + 22)) * 2;
            Sample s;
            if (bytes <= 4) {
                ins.SampleCount = 0;
                // Even a sample too short to keep has its bytes passed over, or the next one would
                // be read from the wrong place.
                SkipModule(p, pc, bytes);
            } else {
                ins.SampleCount = 1;
                // A sample beyond 64 KB keeps its first 65,534 bytes; the rest is skipped so
                // the next sample's data are read from the right place.
                const uint32_t kept = bytes < kMaxModSampleBytes ? bytes : kMaxModSampleBytes;
                ReadModule(p, pc, kLoadBufferAddress, kept);
                if (kept < bytes) SkipModule(p, pc, bytes - kept);
                s.SampleFormat = 0;
                s.Muted = 0;
                s.Panning = 0x80;
                s.RelativeNote = 0;
                s.StoredLength = kept;
                // The low nibble is a signed value, -8..7: 0xF becomes -1 and picks table entry
                // 112.
                const int finetune = int8_t(uint8_t(h.U8(sh + 24) << 4)) >> 4;
                s.C4Rate = FinetuneRateTable[16 * finetune + 128];
                s.PeriodFactor = PeriodFactorOf(s.C4Rate);
                s.Volume = h.U8(sh + 25);
                s.LoopStart = uint32_t(h.U16be(sh + 26)) * 2;
                const uint32_t loopBytes = uint32_t(h.U16be(sh + 28)) * 2;
                const uint32_t loopEnd = s.LoopStart + loopBytes;
                // A loop length of one word or less marks a sample that does not loop.
                s.LoopType = loopBytes > 2 ? 1 : 0;
                // The order matters: the upload needs PlayLength and CardAddress, which are
                // settled by the two calls before it.
                SettleLoop(s, loopEnd);
                PlaceSample(p, s);
                UploadSample(p, pc, s.PlayLength, s.CardAddress, false, false);
            }
            if (!StoreInstrument(p, pc, i, ins, nullptr, &s)) return p.LoadStatus;
        }
        ShrinkInstrumentBlock(p, pc);
        song.ModuleBytes += FilePosition(p, pc);
    }

    song.UsedChannels = 0;
    SeekModule(p, pc, kModHeaderBytes);
    if (!ClaimPatternBlock(p, pc)) return p.LoadStatus;
    song.Patterns.fill(0);
    uint32_t perRead = kPatternsPerRead;
    // Wider patterns lower the group size: 40 channels take 10,240 bytes a pattern, so 6 fit. The
    // zero test guards the division.
    if (patternBytes > 0 && perRead * patternBytes > kLoadBufferBytes) perRead = kLoadBufferBytes / patternBytes;
    // Channels beyond 32 are read past but not played.
    const uint32_t channels = song.FileChannels < kMaxChannels ? song.FileChannels : kMaxChannels;
    for (uint32_t first = 0; first < song.PatternCount; first += perRead) {
        const uint32_t group = song.PatternCount - first < perRead ? song.PatternCount - first : perRead;
        // A short read leaves the rest of the LoadBuffer as it was, and that is what is decoded.
        ReadModule(p, pc, kLoadBufferAddress, group * patternBytes);
        const Fields data{LoadBufferBytes(pc), group * patternBytes};
        for (uint32_t g = 0; g < group; ++g) {
            if (!BeginPattern(p, pc, first + g)) return p.LoadStatus;
            for (uint32_t row = 0; row < kRowsPerPattern; ++row) {
                for (uint32_t c = 0; c < channels; ++c) {
                    // The stride is the file's channel count, not the capped one, so that rows
                    // stay aligned when channels are dropped.
                    const uint32_t at = g * patternBytes + (row * song.FileChannels + c) * 4;
                    const uint8_t cell[4] = {data.U8(at), data.U8(at + 1), data.U8(at + 2), data.U8(at + 3)};
                    // An empty cell converts to the empty RowCell, which the row holds already.
                    if ((cell[0] | cell[1] | cell[2] | cell[3]) != 0) song.Rows[c] = ConvertModCell(cell, p.SpeedOnly);
                }
                if (!PackLoaderRow(p, pc, channels)) return p.LoadStatus;
            }
        }
    }
    ShrinkPatternBlock(p, pc);
    // Runs again because UsedChannels now describes this song; the reset before the samples still
    // used the earlier value.
    gus::ResetCard(p.Card, pc, song.UsedChannels, p.Engine.VolumeTable[0]);
    return p.LoadStatus;
}

}  // namespace player
