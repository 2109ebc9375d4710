// The S3M loader. The file's enabled sample channels are mapped onto consecutive playback
// channels, AdLib instruments and channels are dropped, and the commands, whose parameter memory
// S3M shares between all commands of a channel, are turned into the player's effect codes here,
// in pattern order, so that the engine sees the same numbering as for the other formats.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "player/load_fields.h"
#include "player/load_s3m.h"
#include "player/loaders.h"
#include "player/player.h"
#include "player/upload.h"

namespace player {

namespace {

// Header fields by offset.
constexpr uint32_t kS3mHeaderBytes = 96;
constexpr uint32_t kS3mTitleAt = 0x00;
constexpr uint32_t kS3mOrderCountAt = 0x20;
constexpr uint32_t kS3mInstrumentCountAt = 0x22;
constexpr uint32_t kS3mPatternCountAt = 0x24;
constexpr uint32_t kS3mFlagsAt = 0x26;
constexpr uint32_t kS3mTrackerVersionAt = 0x28;
constexpr uint32_t kS3mGlobalVolumeAt = 0x30;
constexpr uint32_t kS3mSpeedAt = 0x31;
constexpr uint32_t kS3mTempoAt = 0x32;
constexpr uint32_t kS3mMasterVolumeAt = 0x33;
constexpr uint32_t kS3mDefaultPanAt = 0x35;
constexpr uint32_t kS3mChannelSettingsAt = 0x40;
constexpr uint8_t kS3mDefaultPanMark = 0xFC;
constexpr uint16_t kS3mFlagAmigaLimits = 0x10;
constexpr uint16_t kS3mFlagFastSlides = 0x40;
constexpr uint16_t kS3mFastSlideVersion = 0x1300;

// Sample header fields by offset.
constexpr uint32_t kS3mSampleHeaderBytes = 76;
constexpr uint32_t kS3mSampleTypeAt = 0x00;
constexpr uint32_t kS3mSampleDataAt = 0x0E;
constexpr uint32_t kS3mSampleLengthAt = 0x10;
constexpr uint32_t kS3mSampleLoopStartAt = 0x14;
constexpr uint32_t kS3mSampleLoopEndAt = 0x18;
constexpr uint32_t kS3mSampleVolumeAt = 0x1C;
constexpr uint32_t kS3mSampleFlagsAt = 0x1F;
constexpr uint32_t kS3mSampleRateAt = 0x20;
constexpr uint32_t kS3mSampleNameAt = 0x30;
constexpr uint8_t kS3mSampled = 1;

constexpr uint8_t kNoChannel = 0xFF;
constexpr uint8_t kOrderMarker = 0xFE;
constexpr uint8_t kOrderEnd = 0xFF;
constexpr uint16_t kS3mRows = 64;

// S3mCommandMap: command letter (A = 0) -> effect code; kNone marks the ones converted by rule
// and the ones without an effect.
constexpr std::array<uint8_t, 26> kS3mCommandMap = {
    EffectCode::kSetSpeed,                // A
    EffectCode::kPositionJump,            // B
    EffectCode::kNone,                    // C  pattern break, by rule
    EffectCode::kNone,                    // D  volume slides, by rule
    EffectCode::kNone,                    // E  portamento down, by rule
    EffectCode::kNone,                    // F  portamento up, by rule
    EffectCode::kTonePortamento,          // G
    EffectCode::kVibrato,                 // H
    EffectCode::kTremor,                  // I
    EffectCode::kArpeggio,                // J
    EffectCode::kVibratoVolumeSlide,      // K
    EffectCode::kTonePortaVolumeSlide,    // L
    EffectCode::kNone,                    // M  (channel volume: not played)
    EffectCode::kNone,                    // N  (channel volume slide: not played)
    EffectCode::kSampleOffset,            // O
    EffectCode::kNone,                    // P  (panning slide: not played)
    EffectCode::kRetrigger,               // Q
    EffectCode::kTremolo,                 // R
    EffectCode::kNone,                    // S  specials, by rule
    EffectCode::kSetTempo,                // T
    EffectCode::kFineVibrato,             // U
    EffectCode::kSetGlobalVolume,         // V
    EffectCode::kNone,                    // W  (global volume slide: not played)
    EffectCode::kNone,                    // X  set panning, by rule
    EffectCode::kNone,                    // Y  (panbrello: not played)
    EffectCode::kNone,                    // Z  panning, by rule
};

// S3mSpecialMap: high nibble of an S command -> effect code (S8x is set panning, by rule).
constexpr std::array<uint8_t, 16> kS3mSpecialMap = {
    EffectCode::kFilter,           // S0x
    EffectCode::kGlissandoControl, // S1x
    EffectCode::kSetFinetune,      // S2x
    EffectCode::kVibratoWaveform,  // S3x
    EffectCode::kTremoloWaveform,  // S4x
    EffectCode::kNone,             // S5x
    EffectCode::kNone,             // S6x
    EffectCode::kNone,             // S7x
    EffectCode::kNone,             // S8x  set panning, by rule
    EffectCode::kNone,             // S9x
    EffectCode::kNone,             // SAx
    EffectCode::kPatternLoop,      // SBx
    EffectCode::kNoteCut,          // SCx
    EffectCode::kNoteDelay,        // SDx
    EffectCode::kPatternDelay,     // SEx
    EffectCode::kInvertLoop,       // SFx
};

enum S3mLetter : uint8_t { kC = 2, kD = 3, kE = 4, kF = 5, kS = 18, kX = 23, kZ = 25 };

// The uploads read through the LoadBuffer at 9000:0000, which has to lie in memory the loader
// holds: the largest free block is claimed for their time. 0 when nothing could be claimed.
uint16_t ClaimUploadBlock(pc::Pc& pc) {
    uint16_t segment = 0;
    uint16_t largest = 0;
    const uint16_t paragraphs = pc.DosServices.LargestFreeBlock();
    if (paragraphs == 0 || !pc.DosServices.Allocate(paragraphs, segment, largest)) return 0;
    return segment;
}

void ReleaseUploadBlock(pc::Pc& pc, uint16_t segment) {
    uint16_t error = 0;
    if (segment != 0) pc.DosServices.Free(segment, error);
}

void PortamentoByRule(RowCell& cell, uint8_t memory, uint8_t plain, uint8_t extraFine, uint8_t fine) {
    if (memory < 0xE0) {
        cell.Effect = plain;
    } else if (memory < 0xF0) {
        cell.Effect = extraFine;
        cell.Param &= 0x0F;
    } else {
        cell.Effect = fine;
        cell.Param &= 0x0F;
    }
}

}  // namespace

void ConvertS3mCommand(RowCell& cell, uint8_t& memory) {
    if (cell.Param != 0) memory = cell.Param;
    const uint8_t command = cell.Effect;
    if (command == EffectCode::kNone) return;
    if (command < kS3mCommandMap.size() && kS3mCommandMap[command] != EffectCode::kNone) {
        cell.Effect = kS3mCommandMap[command];
        if (cell.Effect == EffectCode::kVibrato && (cell.Param & 0x0F) == 0) cell.Param = 0;
        return;
    }
    const uint8_t m = memory;
    switch (command) {
    case kC:
        cell.Effect = EffectCode::kPatternBreak;
        cell.Param = uint8_t((cell.Param >> 4) * 10 + (cell.Param & 0x0F));
        return;
    case kD:
        if (m == 0xF0 || m == 0x0F || ((m & 0x0F) != 0x0F && (m & 0xF0) != 0xF0)) {
            cell.Effect = EffectCode::kVolumeSlide;
            if ((cell.Param & 0x0F) != 0) cell.Param &= 0x0F;
        } else if ((m & 0x0F) == 0x0F) {
            cell.Effect = EffectCode::kFineVolumeSlideUp;
            cell.Param >>= 4;
        } else {
            cell.Effect = EffectCode::kFineVolumeSlideDown;
            cell.Param &= 0x0F;
        }
        return;
    case kE:
        PortamentoByRule(cell, m, EffectCode::kPortamentoDown, EffectCode::kExtraFinePortamentoDown,
                         EffectCode::kFinePortamentoDown);
        return;
    case kF:
        PortamentoByRule(cell, m, EffectCode::kPortamentoUp, EffectCode::kExtraFinePortamentoUp,
                         EffectCode::kFinePortamentoUp);
        return;
    case kS: {
        if (cell.Param == 0) cell.Param = m;
        const uint8_t x = cell.Param >> 4;
        const uint8_t y = cell.Param & 0x0F;
        if (x == 8) {
            cell.Effect = EffectCode::kSetPanning;
            cell.Param = uint8_t(y * 0x11);
            return;
        }
        cell.Effect = kS3mSpecialMap[x];
        cell.Param = cell.Effect == EffectCode::kNone ? 0 : y;
        if (cell.Effect == EffectCode::kPatternLoop) cell.Param |= 0x80;
        return;
    }
    case kX: {
        uint32_t pan = cell.Param;
        if (pan == 0xA4) pan = 0x40;  // surround: taken as the centre
        else if (pan > 0x80) pan = 0;
        cell.Effect = EffectCode::kSetPanning;
        cell.Param = uint8_t(pan * 255 * 2 / 256);
        return;
    }
    case kZ:
        cell.Effect = EffectCode::kSetPanning;
        cell.Param = uint8_t(cell.Param * 0x11);
        return;
    default:
        cell.Effect = EffectCode::kNone;
        cell.Param = 0;
        return;
    }
}

namespace {

// Decodes the 64 rows of one packed pattern into the RowBuffer, converts their commands and packs
// them. False (status 3) when the pattern store is full.
bool DecodeS3mPattern(Player& p, pc::Pc& pc, const Fields& data, const std::array<uint8_t, 32>& channelMap,
                      std::array<uint8_t, kMaxChannels>& memory) {
    Song& song = p.Song;
    const uint32_t size = data.Size;
    uint32_t pos = 0;
    bool dataLeft = true;
    for (uint16_t row = 0; row < kS3mRows; ++row) {
        // Entries until the row's 0 byte; an entry cut off by the end of the data is dropped and
        // the rows after it stay empty. Only the cells an entry reached can hold anything.
        uint32_t reached = 0;
        while (dataLeft) {
            if (pos >= size) {
                dataLeft = false;
                break;
            }
            const uint8_t what = data.U8(pos++);
            if (what == 0) break;
            const uint32_t need = ((what & 0x20) ? 2 : 0) + ((what & 0x40) ? 1 : 0) + ((what & 0x80) ? 2 : 0);
            if (need > size - pos) {
                dataLeft = false;
                break;
            }
            const uint8_t d = channelMap[what & 0x1F];
            RowCell scratch;
            RowCell& cell = d == kNoChannel ? scratch : song.Rows[d];
            if (d != kNoChannel) reached |= 1u << d;
            if (what & 0x20) {
                uint8_t note = data.U8(pos);
                // A semitone above B names no note; such a note is dropped rather than letting it
                // index past the period table.
                if (note < NoteByte::kNoteOff && (note & 0x0F) > 11) note = NoteByte::kNoNote;
                cell.Note = note;
                cell.Instrument = uint8_t(data.U8(pos + 1) - 1);
                pos += 2;
            }
            // A volume above 64 would be read as a volume-column command: 64 is the most.
            if (what & 0x40) cell.Volume = std::min<uint8_t>(data.U8(pos++), 64);
            if (what & 0x80) {
                cell.Effect = uint8_t((data.U8(pos) - 1) & 0x7F);
                cell.Param = data.U8(pos + 1);
                pos += 2;
            }
        }
        // An empty cell converts to itself and leaves its channel's memory alone.
        unsigned cells = 0;
        for (uint32_t left = reached; left != 0; left &= left - 1) {
            const unsigned c = unsigned(std::countr_zero(left));
            ConvertS3mCommand(song.Rows[c], memory[c]);
            cells = c + 1u;
        }
        if (!PackLoaderRow(p, pc, cells)) return false;
    }
    return true;
}

}  // namespace

LoadStatus LoadS3m(Player& p, pc::Pc& pc) {
    Song& song = p.Song;
    song.RestartOrder = 0;
    song.LinearFrequencies = 0;
    song.BankUsed = {};
    song.InstrumentBytes = 0;
    song.PatternLastRow.fill(kS3mRows - 1);
    song.Patterns.fill(0);
    song.Instruments.fill(0);

    // Header.
    const Fields h = ReadFieldsAt(p, pc, 0, kS3mHeaderBytes);
    h.Text(kS3mTitleAt, 28, song.Title);
    const uint16_t orderCount = h.U16(kS3mOrderCountAt);
    const uint16_t fileInstruments = h.U16(kS3mInstrumentCountAt);
    song.FilePatternCount = h.U16(kS3mPatternCountAt);
    song.InitialGlobalVolume = h.U8(kS3mGlobalVolumeAt);
    song.InitialSpeed = h.U8(kS3mSpeedAt);
    song.InitialTempo = h.U8(kS3mTempoAt) <= 32 ? 127 : h.U8(kS3mTempoAt);
    song.StereoPanning = h.U8(kS3mMasterVolumeAt) >> 7;
    const bool defaultPans = h.U8(kS3mDefaultPanAt) == kS3mDefaultPanMark;
    const uint16_t flags = h.U16(kS3mFlagsAt);
    const uint16_t version = h.U16(kS3mTrackerVersionAt);

    std::array<uint8_t, 32> channelMap;
    channelMap.fill(kNoChannel);
    uint8_t mapped = 0;
    for (uint8_t i = 0; i < 32; ++i) {
        const uint8_t s = h.U8(kS3mChannelSettingsAt + i);
        if (s & 0x80 || s & 0x10) continue;  // unused, or an AdLib channel
        channelMap[i] = mapped;
        song.ChannelPan[mapped] = song.StereoPanning == 0 ? 1 : (s & 0x08) ? 2 : 0;
        ++mapped;
    }
    song.FileChannels = mapped;
    if (flags & kS3mFlagAmigaLimits) {
        song.PeriodMax = 3424;
        song.PeriodMin = 453;
    } else {
        song.PeriodMax = 27392;
        song.PeriodMin = 4;
    }
    song.FastVolumeSlides = (flags & kS3mFlagFastSlides) || version == kS3mFastSlideVersion ? 1 : 0;

    // Order list, paragraph pointers and default pans, from offset 96. Only the first 128
    // instruments and 256 patterns fit the song; the pointer table is walked by the file's
    // counts all the same.
    const uint16_t instrumentCount = std::min<uint16_t>(fileInstruments, kMaxInstruments);
    const uint16_t patternCount = std::min<uint16_t>(song.FilePatternCount, kMaxPatterns);
    const uint32_t instrumentPointersAt = kS3mHeaderBytes + orderCount;
    const uint32_t patternPointersAt = instrumentPointersAt + 2u * fileInstruments;
    const uint32_t pansAt = patternPointersAt + 2u * song.FilePatternCount;

    song.OrderCount = 0;
    song.PatternCount = 0;
    {
        const Fields orders = ReadFieldsAt(p, pc, kS3mHeaderBytes, orderCount);
        for (uint32_t i = 0; i < orders.Size; ++i) {
            const uint8_t o = orders.U8(i);
            if (o == kOrderEnd) break;
            if (o == kOrderMarker) continue;
            if (song.OrderCount == kMaxOrders) break;  // the order list holds 256 entries
            song.Orders[song.OrderCount++] = o;
            song.PatternCount = std::max<uint16_t>(song.PatternCount, uint16_t(o + 1));
        }
    }
    std::vector<uint16_t> instrumentPointers(instrumentCount);
    {
        const Fields f = ReadFieldsAt(p, pc, instrumentPointersAt, 2u * instrumentCount);
        for (uint16_t i = 0; i < instrumentCount; ++i) instrumentPointers[i] = f.U16(2u * i);
    }
    std::vector<uint16_t> patternPointers(patternCount);
    {
        const Fields f = ReadFieldsAt(p, pc, patternPointersAt, 2u * patternCount);
        for (uint16_t i = 0; i < patternCount; ++i) patternPointers[i] = f.U16(2u * i);
    }
    if (defaultPans) {
        const Fields f = ReadFieldsAt(p, pc, pansAt, 32);
        for (uint8_t i = 0; i < 32; ++i) {
            const uint8_t pan = f.U8(i);
            if ((pan & 0x20) && channelMap[i] != kNoChannel) song.ChannelPan[channelMap[i]] = pan;
        }
    }

    // Instruments.
    song.InstrumentCount = instrumentCount;
    if (!ClaimInstrumentBlock(p, pc)) return p.LoadStatus;
    for (uint16_t k = 0; k < instrumentCount; ++k) {
        const Fields f = ReadFieldsAt(p, pc, uint32_t(instrumentPointers[k]) * 16, kS3mSampleHeaderBytes);
        Instrument ins;
        f.Text(kS3mSampleNameAt, 28, ins.Name);
        ins.HasEnvelopes = 0;
        ins.SampleCount = 0;
        Sample s;
        if (f.U8(kS3mSampleTypeAt) == kS3mSampled) {
            ins.SampleCount = 1;
            s.SampleFormat = 0;
            s.Muted = 0;
            s.Panning = 0x80;
            s.RelativeNote = 0;
            // Until the upload, CardAddress keeps the data's file offset and PlayLength the loop end.
            s.CardAddress = uint32_t(f.U16(kS3mSampleDataAt)) * 16;
            s.StoredLength = f.U32(kS3mSampleLengthAt) & 0xFFFF;
            s.LoopStart = f.U32(kS3mSampleLoopStartAt) & 0xFFFF;
            s.PlayLength = f.U32(kS3mSampleLoopEndAt) & 0xFFFF;
            s.Volume = f.U8(kS3mSampleVolumeAt);
            s.LoopType = f.U8(kS3mSampleFlagsAt) & 1;
            s.C4Rate = uint16_t(f.U32(kS3mSampleRateAt));
            s.PeriodFactor = PeriodFactorOf(s.C4Rate);
        }
        if (!StoreInstrument(p, pc, k, ins, nullptr, ins.SampleCount ? &s : nullptr)) return p.LoadStatus;
    }
    ShrinkInstrumentBlock(p, pc);

    // Patterns.
    song.UsedChannels = 0;
    std::array<uint8_t, kMaxChannels> memory{};
    if (!ClaimPatternBlock(p, pc)) return p.LoadStatus;
    song.PatternBytes = 0;
    for (uint16_t pat = 0; pat < patternCount; ++pat) {
        const uint16_t length = ReadFieldsAt(p, pc, uint32_t(patternPointers[pat]) * 16, 2).U16(0);
        if (length > kS3mMaxPackedBytes) {
            song.Patterns[pat] = 0;  // too large for the store: plays as empty rows
            continue;
        }
        const Fields data = ReadFields(p, pc, length);
        if (!BeginPattern(p, pc, pat)) return p.LoadStatus;
        song.Rows = {};
        if (!DecodeS3mPattern(p, pc, data, channelMap, memory)) return p.LoadStatus;
    }
    ShrinkPatternBlock(p, pc);
    gus::ResetCard(p.Card, pc, song.UsedChannels, p.Engine.VolumeTable[0]);

    // Sample data, each from its own paragraph pointer.
    if (p.SkipSamples == 1 || song.InstrumentCount == 0) return p.LoadStatus;
    const uint16_t uploadBlock = ClaimUploadBlock(pc);
    for (uint16_t k = 0; k < song.InstrumentCount; ++k) {
        const uint32_t at = song.Instruments[k];
        if (at == 0 || ReadInstrumentHeader(pc.Mem, at).SampleCount == 0) continue;
        const uint32_t sampleAt = SampleRecordAt(pc.Mem, at, 0);
        Sample s = ReadSample(pc.Mem, sampleAt);
        const uint32_t loopEnd = s.PlayLength;
        ReadFieldsAt(p, pc, s.CardAddress, s.StoredLength);  // into the LoadBuffer
        SettleLoop(s, loopEnd);
        PlaceSample(p, s);
        if (s.PlayLength > 0) UploadSample(p, pc, s.PlayLength, s.CardAddress, false, true);
        WriteSample(pc.Mem, sampleAt, s);
    }
    ReleaseUploadBlock(pc, uploadBlock);
    song.ModuleBytes += FilePosition(p, pc);
    return p.LoadStatus;
}

}  // namespace player
