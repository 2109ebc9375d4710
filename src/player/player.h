// The module player: its entries, the song, the loaders, the sample upload and the playback
// engine that runs in the timer interrupt.
#pragma once
#include <cstdint>
#include <string_view>

#include "pc/pc.h"

namespace player {

struct Player {};

uint8_t GetCardIrq(Player& p, pc::Pc& pc);
uint8_t GetCardDma(Player& p, pc::Pc& pc);
uint16_t GetCardPort(Player& p, pc::Pc& pc);
void SetCardIrq(Player& p, uint8_t irq);
void SetCardDma(Player& p, uint8_t dma);
void SetCardPort(Player& p, uint16_t port);
uint8_t LoadModule(Player& p, pc::Pc& pc, std::string_view name, uint32_t startOffset, uint8_t dmaFlag);
void FreeModule(Player& p, pc::Pc& pc);
void StartPlayback(Player& p, pc::Pc& pc, uint8_t amplification, uint8_t separation, uint8_t cardTimer);
void StopPlayback(Player& p, pc::Pc& pc);
void JumpToOrder(Player& p, pc::Pc& pc, uint16_t order);

}  // namespace player
