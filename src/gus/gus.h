// The sound-card driver: the card's settings (base port, IRQ, DMA channel, input switches), the
// readers of the ULTRASND environment value, and the register-level primitives through which the
// player resets the card, programs its voices, its timer 1 and its latches, and reads and writes
// card memory. Every primitive is a fixed sequence of port accesses at the configured base port;
// nothing is detected and nothing read back is checked.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "pc/gf1_registers.h"
#include "pc/pc.h"

namespace gus {

// The card's register map (pc/gf1_registers.h), under the driver's names.
namespace Gf1Port = pc::Gf1Port;
namespace Gf1Reg = pc::Gf1Reg;
namespace Gf1Voice = pc::Gf1Voice;
namespace Gf1Ramp = pc::Gf1Ramp;
namespace Gf1Mix = pc::Gf1Mix;
namespace Gf1IrqStatus = pc::Gf1IrqStatus;
namespace Gf1Dma = pc::Gf1Dma;
namespace Gf1TimerControl = pc::Gf1TimerControl;
namespace Gf1Timer = pc::Gf1Timer;
namespace Gf1Reset = pc::Gf1Reset;
namespace Gf1RegisterControl = pc::Gf1RegisterControl;

// The card's settings. Irq 0 means no interrupt line (the PC timer drives playback), DmaChannel 0
// no DMA (uploads through the DRAM port).
struct GusConfig {
    uint16_t BasePort = 0x220;
    uint16_t Irq = 0;
    uint16_t DmaChannel = 0;
    uint8_t LineInOff = Gf1Mix::kLineInOff;  // stored as the mix-control bit
    uint8_t MicInOn = 0;                     // Gf1Mix::kMicInOn when on
};

// The driver's data area: the settings and the card state the player keeps.
struct CardDriver {
    GusConfig Config = {};
    uint16_t ActiveVoices = 0;       // the larger of 14 and the song's channel count
    uint32_t FrequencyConstant = 0;  // card frequency value x period, for the active-voice count
    uint8_t DmaPrimed = 0;           // set once the dummy DMA transfers ran after a reset
};

// --- Configuration from the environment ----------------------------------------------------

constexpr size_t kEnvValueMax = 12;

// Looks `name` up in the program's environment block (the segment at PSP:2Ch) and copies at most
// `maximum` characters of its value into `buffer`, ended by a zero byte; an absent variable gives
// an empty buffer. `buffer` holds at least maximum + 1 bytes.
void FindEnvValue(pc::Pc& pc, std::string_view name, char* buffer, size_t maximum = kEnvValueMax);

// Fields of ULTRASND ("port,dma,dma2,irq,irq2"); 0 when absent or unreadable.
uint16_t GetCardPort(pc::Pc& pc);
uint8_t GetCardDma(pc::Pc& pc);
uint8_t GetCardIrq(pc::Pc& pc);
// The same parse on a value already fetched (the readers use these).
uint16_t ParseCardPort(const char* value);
uint8_t ParseCardDma(const char* value);
uint8_t ParseCardIrq(const char* value);

void SetCardPort(GusConfig& config, uint16_t port);
void SetCardDma(GusConfig& config, uint8_t channel);
void SetCardIrq(GusConfig& config, uint8_t irq);

// --- Tables and formats ---------------------------------------------------------------------

// Card volume value for engine volume steps 0..256.
extern const std::array<uint16_t, 257> VolumeCurve;
// Card frequency constant by channel count 0..32 (counts below 14 share the 14-voice value).
extern const std::array<uint32_t, 33> VoiceRateTable;


// The address form of 16-bit sample data: the bank bits kept, the offset in the bank halved.
constexpr uint32_t WordAddress(uint32_t a) { return (a & 0xC0000) + ((a & 0x3FFFF) >> 1); }

// Voice control for a running voice: loop type 0 none, 1 forward, 2 (and 3) bidirectional.
constexpr uint8_t RunningVoiceControl(uint8_t loopType, bool is16Bit) {
    uint8_t v = uint8_t(loopType * Gf1Voice::kLoop);
    if (v & Gf1Voice::kBidirectional) v |= Gf1Voice::kLoop;
    if (is16Bit) v |= Gf1Voice::k16Bit;
    return v;
}

// The address register pairs of a voice (high register number; low is the next one).
enum class VoicePair : uint8_t {
    LoopStart = Gf1Reg::kLoopStartHigh,
    End = Gf1Reg::kEndHigh,
    Position = Gf1Reg::kPositionHigh,
};

// --- Register access ------------------------------------------------------------------------

// Inline: the tick handler makes several of these every interrupt.
inline uint16_t CardPort(const CardDriver& card, uint16_t offset) { return uint16_t(card.Config.BasePort + offset); }
// B+103h := reg; B+105h := value.
inline void WriteRegister8(CardDriver& card, pc::Pc& pc, uint8_t reg, uint8_t value) {
    pc::Out8(pc, CardPort(card, Gf1Port::kRegisterSelect), reg);
    pc::Out8(pc, CardPort(card, Gf1Port::kDataHigh), value);
}
// B+103h := reg; B+104h := value (one 16-bit write).
inline void WriteRegister16(CardDriver& card, pc::Pc& pc, uint8_t reg, uint16_t value) {
    pc::Out8(pc, CardPort(card, Gf1Port::kRegisterSelect), reg);
    pc::Out16(pc, CardPort(card, Gf1Port::kDataLow), value);
}
// B+103h := reg; read B+105h.
inline uint8_t ReadRegister8(CardDriver& card, pc::Pc& pc, uint8_t reg) {
    pc::Out8(pc, CardPort(card, Gf1Port::kRegisterSelect), reg);
    return pc::In8(pc, CardPort(card, Gf1Port::kDataHigh));
}
// B+0 := value or'ed with the input switches.
void WriteMixControl(CardDriver& card, pc::Pc& pc, uint8_t value);

// --- Primitives -----------------------------------------------------------------------------

// B+102h := voice
inline void SelectVoice(CardDriver& card, pc::Pc& pc, uint8_t voice) {
    pc::Out8(pc, CardPort(card, Gf1Port::kVoiceSelect), voice);
}
void SettleDelay(CardDriver& card, pc::Pc& pc);                 // six reads of B+0
void StopVoice(CardDriver& card, pc::Pc& pc);                   // 00h := 03h; 0Dh := 03h
void SetVoiceControl(CardDriver& card, pc::Pc& pc, uint8_t value);  // 00h := value
void SetVoiceAddress(CardDriver& card, pc::Pc& pc, VoicePair pair, uint32_t address);
void SetVoiceFrequency(CardDriver& card, pc::Pc& pc, uint16_t fc);
void SetVoiceVolume(CardDriver& card, pc::Pc& pc, uint16_t volume);
// Ramps from the current volume toward `low` (Gf1Ramp::kDown) or `high` (Gf1Ramp::kUp); the bounds are the
// high bytes of the two card volume values.
void RampVoiceVolume(CardDriver& card, pc::Pc& pc, uint16_t low, uint16_t high, uint8_t direction);
void SetVoicePan(CardDriver& card, pc::Pc& pc, uint8_t pan);  // 0 left .. 15 right
// 00h := the running value, then SettleDelay.
void StartVoice(CardDriver& card, pc::Pc& pc, uint8_t loopType, bool is16Bit);
void PokeDram(CardDriver& card, pc::Pc& pc, uint32_t address, uint8_t value);
uint8_t PeekDram(CardDriver& card, pc::Pc& pc, uint32_t address);
void StartCardTimer(CardDriver& card, pc::Pc& pc);  // timer 1 at 800 us
void AckCardTimer(CardDriver& card, pc::Pc& pc);
void StopCardTimer(CardDriver& card, pc::Pc& pc);
uint8_t AckVoiceIrqs(CardDriver& card, pc::Pc& pc);  // read 8Fh

// The card's only initialisation: active voices and frequency constant from the channel count,
// reset, latches from the configured DMA channel and IRQ, every voice stopped, and the playing
// voices given ramp rate 1Fh and volume silentVolume + 20000. `silentVolume` is the player's
// VolumeTable[0].
void ResetCard(CardDriver& card, pc::Pc& pc, uint16_t usedChannels, uint16_t silentVolume);

}  // namespace gus
