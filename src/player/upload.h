// Sample upload: choosing each sample's place in card memory, moving blocks from the LoadBuffer
// into the card's DRAM by the CPU or by DMA, and fixing the byte behind every sample's end so
// the card's interpolation reads a sensible value there.
#pragma once
#include <cstdint>

#include "pc/pc.h"
#include "player/song.h"

namespace player {

struct Player;

// Sets s.CardAddress and BankUsed. MOD and S3M: banks fill in order and a sample may run over a
// bank boundary; XM and IT: each sample is fitted into a bank, a 16-bit sample that fits
// nowhere is stored as 8-bit (SampleFormat 2, lengths halved), and one that fits nowhere at all
// gets CardAddress 100000h. A MOD or S3M sample that would end beyond card memory also gets
// 100000h (its notes stay silent) instead of wrapping onto other samples.
void PlaceSample(Player& p, Sample& s);
// Copies the first `count` bytes (1..65536) of the LoadBuffer to card memory at `cardAddress`.
// Samples without card memory (100000h or beyond the end) are not sent.
void UploadSample(Player& p, pc::Pc& pc, uint32_t count, uint32_t cardAddress, bool sixteenBit, bool isUnsigned);
// One DMA block: neither crosses a 256 KB bank nor exceeds 65,535 bytes. False when the
// controller never reported terminal count within the wait limit.
bool UploadBlockDma(Player& p, pc::Pc& pc, uint32_t count, uint32_t cardAddress, bool sixteenBit, bool isUnsigned);
void PrimeDma(Player& p, pc::Pc& pc);
// After a successful load: the byte (or value) behind each sample's end.
void FixSampleEnds(Player& p, pc::Pc& pc);

}  // namespace player
