// Sample placement in card memory, the CPU and DMA paths into the card's DRAM, and the fix-up
// of the byte behind each sample's end.
#include <algorithm>
#include <cstring>

#include "player/loaders.h"
#include "player/player.h"
#include "player/upload.h"

namespace player {

namespace {

constexpr uint32_t kBankBytes = 0x40000;  // 256 KB: neither the card's DMA nor a page crosses it
constexpr uint32_t kCardBytes = 4 * kBankBytes;
constexpr uint32_t kLoadBufferPage = 0x09;
constexpr uint32_t kLoadBufferPhysical = 0x90000;

// 8237 ports by channel 0..7 (PC/AT assignment).
struct DmaPorts {
    uint8_t Address, Count, Page, Status, TerminalBit, SingleMask, Mode, ClearFlipFlop;
};
constexpr DmaPorts kDmaPorts[8] = {
    {0x00, 0x01, 0x87, 0x08, 0x01, 0x0A, 0x0B, 0x0C}, {0x02, 0x03, 0x83, 0x08, 0x02, 0x0A, 0x0B, 0x0C},
    {0x04, 0x05, 0x81, 0x08, 0x04, 0x0A, 0x0B, 0x0C}, {0x06, 0x07, 0x82, 0x08, 0x08, 0x0A, 0x0B, 0x0C},
    {0xC0, 0xC2, 0x8F, 0xD0, 0x01, 0xD4, 0xD6, 0xD8}, {0xC4, 0xC6, 0x8B, 0xD0, 0x02, 0xD4, 0xD6, 0xD8},
    {0xC8, 0xCA, 0x89, 0xD0, 0x04, 0xD4, 0xD6, 0xD8}, {0xCC, 0xCE, 0x8A, 0xD0, 0x08, 0xD4, 0xD6, 0xD8},
};

// A card that never reports terminal count must not hold the load forever: give up after this
// much virtual time (a 64 KB block takes about 0.1 s) or this many status reads.
constexpr pc::VTime kDmaWaitLimitNs = pc::kNanosPerSecond;
constexpr uint32_t kDmaWaitMaxPolls = 2'000'000;

void ClearCardDmaState(Player& p, pc::Pc& pc) {
    gus::ReadRegister8(p.Card, pc, gus::Gf1Reg::kDmaControl);
    pc::In8(pc, uint16_t(p.Card.Config.BasePort + gus::Gf1Port::kIrqStatus));
}

void ProgramController(pc::Pc& pc, uint8_t channel, uint16_t address, uint16_t countRegister, uint8_t page) {
    const DmaPorts& d = kDmaPorts[channel];
    pc::Out8(pc, d.SingleMask, uint8_t((channel & 3) + 4));
    pc::Out8(pc, d.ClearFlipFlop, 0);
    pc::Out8(pc, d.Mode, uint8_t((channel & 3) + 0x48));
    pc::Out8(pc, d.Address, uint8_t(address));
    pc::Out8(pc, d.Address, uint8_t(address >> 8));
    pc::Out8(pc, d.Count, uint8_t(countRegister));
    pc::Out8(pc, d.Count, uint8_t(countRegister >> 8));
    pc::Out8(pc, d.Page, page);
    pc::Out8(pc, d.SingleMask, uint8_t(channel & 3));
}

// Polls the controller's status for the channel's terminal count, within the bound.
bool WaitTerminalCount(Player& p, pc::Pc& pc, uint8_t channel) {
    const DmaPorts& d = kDmaPorts[channel];
    const pc::VTime start = pc.Clock.Now();
    for (uint32_t polls = 0; polls < kDmaWaitMaxPolls; ++polls) {
        if (pc::In8(pc, d.Status) & d.TerminalBit) return true;
        if (pc.Clock.Now() - start > kDmaWaitLimitNs) break;
    }
    ++p.DmaTimeouts;
    return false;
}

// DMA needs a channel the two controllers have (1..7). Once a block went unanswered the rest of
// the load goes through the DRAM port, so a missing card costs one wait, not one per sample.
bool DmaUsable(const Player& p) {
    return p.UseDma && p.Card.Config.DmaChannel >= 1 && p.Card.Config.DmaChannel <= 7 && p.DmaTimeouts == 0;
}

}  // namespace

void PlaceSample(Player& p, Sample& s) {
    auto& bank = p.Song.BankUsed;
    if (p.Song.FormatKind != kFormatXm && p.Song.FormatKind != kFormatIt) {
        const uint32_t address = bank[0] + bank[1] + bank[2] + bank[3];
        uint32_t next = address + s.PlayLength + 1;  // one byte for the end copy
        if (p.UseDma) next = (next + 31) & ~31u;
        if (next > kCardBytes) {
            // Beyond the card's memory: no place, the notes of this sample stay silent.
            s.CardAddress = kNoCardMemory;
            return;
        }
        s.CardAddress = address;
        const uint32_t k = next / kBankBytes;
        for (uint32_t j = 0; j < 4; ++j) {
            if (j < k) bank[j] = kBankBytes;
            else if (j == k) bank[j] = next % kBankBytes;
        }
        return;
    }
    bool placed = false;
    if (s.SampleFormat == 1) {
        const uint64_t need = uint64_t(s.PlayLength) + 2;  // no wrap for a length near 4 GB
        for (uint32_t b = 0; b < 4 && !placed; ++b) {
            if (kBankBytes - bank[b] >= need) {
                s.CardAddress = b * kBankBytes + bank[b];
                bank[b] += uint32_t(need);
                placed = true;
            }
        }
        if (!placed) {
            s.SampleFormat = 2;
            s.StoredLength /= 2;
            s.PlayLength /= 2;
            s.LoopStart /= 2;
        }
    }
    if (!placed) {
        const uint64_t need = uint64_t(s.PlayLength) + 1;
        for (uint32_t b = 0; b < 4 && !placed; ++b) {
            if (kBankBytes - bank[b] >= need) {
                s.CardAddress = b * kBankBytes + bank[b];
                bank[b] += uint32_t(need);
                placed = true;
            } else if (b < 3 && bank[b + 1] == 0 && need - (kBankBytes - bank[b]) <= kBankBytes) {
                s.CardAddress = b * kBankBytes + bank[b];
                bank[b + 1] = uint32_t(need - (kBankBytes - bank[b]));
                bank[b] = kBankBytes;
                placed = true;
            }
        }
    }
    for (uint32_t& used : bank) used = p.UseDma ? (used + 31) & ~31u : (used + 1) & ~1u;
    if (!placed) s.CardAddress = kNoCardMemory;
}

void PrimeDma(Player& p, pc::Pc& pc) {
    const uint8_t channel = uint8_t(p.Card.Config.DmaChannel);
    const bool wordChannel = channel >= 4;
    pc::Cli(pc);
    for (int i = 0; i < 4; ++i) {
        ClearCardDmaState(p, pc);
        ProgramController(pc, channel, 0, 1, 0);
        gus::WriteRegister16(p.Card, pc, gus::Gf1Reg::kDmaAddress, 0);
        gus::WriteRegister8(p.Card, pc, gus::Gf1Reg::kDmaControl, uint8_t(0x21 | (wordChannel ? 0x04 : 0)));
        const bool answered = WaitTerminalCount(p, pc, channel);
        ClearCardDmaState(p, pc);
        if (!answered) break;
    }
    pc::Sti(pc);
}

bool UploadBlockDma(Player& p, pc::Pc& pc, uint32_t count, uint32_t cardAddress, bool sixteenBit, bool isUnsigned) {
    const uint8_t channel = uint8_t(p.Card.Config.DmaChannel);
    const bool wordChannel = channel >= 4;
    pc::Cli(pc);
    ClearCardDmaState(p, pc);
    // The LoadBuffer at 90000h: offset 0 under page 09h. A word channel's address register holds
    // address bits 16..1 (its page supplies 23..17), so there the buffer is word 8000h.
    uint16_t offset = uint16_t(kLoadBufferPhysical & 0xFFFF);
    uint32_t transfers = count;
    if (wordChannel) {
        offset = uint16_t((kLoadBufferPhysical >> 1) & 0xFFFF);
        transfers = count / 2;
    }
    if (transfers == 0) transfers = 1;
    ProgramController(pc, channel, offset, uint16_t(transfers - 1), kLoadBufferPage);
    const uint32_t address = wordChannel ? gus::WordAddress(cardAddress) : cardAddress;
    gus::WriteRegister16(p.Card, pc, gus::Gf1Reg::kDmaAddress, uint16_t(address / 16));
    uint8_t control = 0x21;  // DMA on, interrupt at terminal count
    if (wordChannel) control |= 0x04;
    if (sixteenBit) control |= 0x40;
    if (isUnsigned) control |= 0x80;  // the card inverts the top bit itself
    gus::WriteRegister8(p.Card, pc, gus::Gf1Reg::kDmaControl, control);
    const bool done = WaitTerminalCount(p, pc, channel);
    ClearCardDmaState(p, pc);
    pc::Sti(pc);
    return done;
}

void UploadSample(Player& p, pc::Pc& pc, uint32_t count, uint32_t cardAddress, bool sixteenBit, bool isUnsigned) {
    if (count == 0 || cardAddress >= kCardBytes) return;
    if (count > kLoadBufferBytes) count = kLoadBufferBytes;
    // Nothing is written beyond the card's memory (it would wrap onto the first samples).
    if (cardAddress + count > kCardBytes) count = kCardBytes - cardAddress;
    uint8_t* buffer = LoadBufferBytes(pc);
    if (!DmaUsable(p)) {
        if (isUnsigned) {
            for (uint32_t i = sixteenBit ? 1 : 0; i < count; i += sixteenBit ? 2 : 1) buffer[i] ^= 0x80;
        }
        for (uint32_t i = 0; i < count; ++i) gus::PokeDram(p.Card, pc, cardAddress + i, buffer[i]);
        return;
    }
    if (p.Card.DmaPrimed == 0) {
        p.Card.DmaPrimed = 1;
        PrimeDma(p, pc);
    }
    if (!DmaUsable(p)) {  // the card did not answer the dummy transfers
        UploadSample(p, pc, count, cardAddress, sixteenBit, isUnsigned);
        return;
    }
    count = (count + 1) & ~1u;
    if (count > kLoadBufferBytes) count = kLoadBufferBytes;
    // Pieces of the buffer: (buffer offset, bytes, card address). 64 KB is two halves, each
    // starting at a card address that is a multiple of 32.
    struct Piece {
        uint32_t From, Bytes, Card;
    };
    Piece pieces[2] = {{0, count, cardAddress}, {0, 0, 0}};
    int pieceCount = 1;
    if (count == kLoadBufferBytes) {
        pieces[0] = {0, count / 2, cardAddress};
        pieces[1] = {count / 2, count / 2, cardAddress + count / 2};
        pieceCount = 2;
    }
    for (int i = 0; i < pieceCount; ++i) {
        Piece piece = pieces[i];
        if (piece.From != 0) std::memmove(buffer, buffer + piece.From, piece.Bytes);
        const uint32_t bankEnd = (piece.Card / kBankBytes + 1) * kBankBytes;
        if (piece.Card + piece.Bytes > bankEnd) {
            const uint32_t first = bankEnd - piece.Card;
            if (!UploadBlockDma(p, pc, first, piece.Card, sixteenBit, isUnsigned)) return;
            // The rest moves down to the buffer's start in whole 32-bit words.
            const uint32_t rest = piece.Bytes - first;
            std::memmove(buffer, buffer + first, (rest + 3) & ~3u);
            UploadBlockDma(p, pc, rest, bankEnd, sixteenBit, isUnsigned);
        } else {
            UploadBlockDma(p, pc, piece.Bytes, piece.Card, sixteenBit, isUnsigned);
        }
    }
}

void FixSampleEnds(Player& p, pc::Pc& pc) {
    for (unsigned i = 0; i < p.Song.InstrumentCount && i < kMaxInstruments; ++i) {
        const uint32_t at = p.Song.Instruments[i];
        if (at == 0) continue;
        const Instrument ins = ReadInstrumentHeader(pc.Mem, at);
        for (unsigned k = 0; k < ins.SampleCount; ++k) {
            const Sample s = ReadSample(pc.Mem, SampleRecordAt(pc.Mem, at, k));
            if (s.CardAddress >= kNoCardMemory || s.PlayLength == 0) continue;
            if (s.SampleFormat == 1) {
                if (s.PlayLength < 2) continue;
                const uint32_t from = s.CardAddress + (s.LoopType == 1 ? s.LoopStart : s.PlayLength - 2);
                const uint8_t lo = gus::PeekDram(p.Card, pc, from);
                const uint8_t hi = gus::PeekDram(p.Card, pc, from + 1);
                gus::PokeDram(p.Card, pc, s.CardAddress + s.PlayLength, lo);
                gus::PokeDram(p.Card, pc, s.CardAddress + s.PlayLength + 1, hi);
            } else {
                const uint32_t from = s.CardAddress + (s.LoopType != 0 ? s.LoopStart : s.PlayLength - 1);
                gus::PokeDram(p.Card, pc, s.CardAddress + s.PlayLength, gus::PeekDram(p.Card, pc, from));
            }
        }
    }
}

}  // namespace player
