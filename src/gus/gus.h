// The sound-card driver: the card's settings (base port, IRQ, DMA channel, input switches), the
// readers of the ULTRASND environment value, and the register-level primitives through which the
// player resets the card, programs its voices, its timer 1 and its latches, and reads and writes
// card memory. Every primitive is a fixed sequence of port accesses at the configured base port;
// nothing is detected and nothing read back is checked.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "pc/pc.h"

namespace gus {

// Ports relative to the base port B.
namespace Gf1Port {
constexpr uint16_t kMixControl = 0x000;     // W: inputs, line out, latches enable, latch select
constexpr uint16_t kIrqStatus = 0x006;      // R: bit 2 = timer 1
constexpr uint16_t kTimerControl = 0x008;   // W: 04h selects the timer command
constexpr uint16_t kTimerData = 0x009;      // W: timer command
constexpr uint16_t kLatch = 0x00B;          // W: IRQ or DMA latch, by mix-control bit 6
constexpr uint16_t kRegisterControl = 0x00F;
constexpr uint16_t kVoiceSelect = 0x102;
constexpr uint16_t kRegisterSelect = 0x103;
constexpr uint16_t kDataLow = 0x104;        // 16-bit register writes
constexpr uint16_t kDataHigh = 0x105;       // 8-bit register writes and reads
constexpr uint16_t kDramData = 0x107;
}  // namespace Gf1Port

// Register numbers, written to B+103h.
namespace Gf1Reg {
constexpr uint8_t kVoiceControl = 0x00;
constexpr uint8_t kFrequency = 0x01;
constexpr uint8_t kLoopStartHigh = 0x02;
constexpr uint8_t kLoopStartLow = 0x03;
constexpr uint8_t kEndHigh = 0x04;
constexpr uint8_t kEndLow = 0x05;
constexpr uint8_t kRampRate = 0x06;
constexpr uint8_t kRampLower = 0x07;
constexpr uint8_t kRampUpper = 0x08;
constexpr uint8_t kVolume = 0x09;
constexpr uint8_t kPositionHigh = 0x0A;
constexpr uint8_t kPositionLow = 0x0B;
constexpr uint8_t kPan = 0x0C;
constexpr uint8_t kRampControl = 0x0D;
constexpr uint8_t kActiveVoices = 0x0E;
constexpr uint8_t kDmaControl = 0x41;
constexpr uint8_t kDmaAddress = 0x42;
constexpr uint8_t kDramAddressLow = 0x43;
constexpr uint8_t kDramAddressHigh = 0x44;
constexpr uint8_t kTimerControl = 0x45;
constexpr uint8_t kTimer1Count = 0x46;
constexpr uint8_t kSamplingControl = 0x49;
constexpr uint8_t kReset = 0x4C;
constexpr uint8_t kVoiceIrqSource = 0x8F;  // read; reading acknowledges
}  // namespace Gf1Reg

// Voice control (00h) values the player writes.
constexpr uint8_t kVoiceStopped = 0x03;
// Ramp control (0Dh) values.
constexpr uint8_t kRampStopped = 0x03;
constexpr uint8_t kRampUp = 0x00;
constexpr uint8_t kRampDown = 0x40;

// The card's settings. Irq 0 means no interrupt line (the PC timer drives playback), DmaChannel 0
// no DMA (uploads through the DRAM port).
struct GusConfig {
    uint16_t BasePort = 0x220;
    uint16_t Irq = 0;
    uint16_t DmaChannel = 0;
    uint8_t LineInOff = 1;  // mix-control bit 0
    uint8_t MicInOn = 0;    // mix-control bit 2, stored as 4 when on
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

// Latch codes by IRQ line 0..15 and DMA channel 0..7; lines and channels without a code give 0.
extern const std::array<uint8_t, 16> IrqLatchTable;
extern const std::array<uint8_t, 8> DmaLatchTable;
// The tables with any 16-bit setting: a value beyond them has no code either.
uint8_t IrqLatchCode(uint16_t irq);
uint8_t DmaLatchCode(uint16_t channel);

// The address form of 16-bit sample data: the bank bits kept, the offset in the bank halved.
constexpr uint32_t WordAddress(uint32_t a) { return (a & 0xC0000) + ((a & 0x3FFFF) >> 1); }

// Voice control for a running voice: loop type 0 none, 1 forward, 2 (and 3) bidirectional.
constexpr uint8_t RunningVoiceControl(uint8_t loopType, bool is16Bit) {
    uint8_t v = uint8_t(loopType * 8);
    if (v & 0x10) v |= 0x08;
    if (is16Bit) v |= 0x04;
    return v;
}

// The address register pairs of a voice (high register number; low is the next one).
enum class VoicePair : uint8_t {
    LoopStart = Gf1Reg::kLoopStartHigh,
    End = Gf1Reg::kEndHigh,
    Position = Gf1Reg::kPositionHigh,
};

// --- Register access ------------------------------------------------------------------------

// B+103h := reg; B+105h := value.
void WriteRegister8(CardDriver& card, pc::Pc& pc, uint8_t reg, uint8_t value);
// B+103h := reg; B+104h := value (one 16-bit write).
void WriteRegister16(CardDriver& card, pc::Pc& pc, uint8_t reg, uint16_t value);
// B+103h := reg; read B+105h.
uint8_t ReadRegister8(CardDriver& card, pc::Pc& pc, uint8_t reg);
// B+0 := value or'ed with the input switches.
void WriteMixControl(CardDriver& card, pc::Pc& pc, uint8_t value);

// --- Primitives -----------------------------------------------------------------------------

void SelectVoice(CardDriver& card, pc::Pc& pc, uint8_t voice);  // B+102h := voice
void SettleDelay(CardDriver& card, pc::Pc& pc);                 // six reads of B+0
void StopVoice(CardDriver& card, pc::Pc& pc);                   // 00h := 03h; 0Dh := 03h
void SetVoiceControl(CardDriver& card, pc::Pc& pc, uint8_t value);  // 00h := value
void SetVoiceAddress(CardDriver& card, pc::Pc& pc, VoicePair pair, uint32_t address);
void SetVoiceFrequency(CardDriver& card, pc::Pc& pc, uint16_t fc);
void SetVoiceVolume(CardDriver& card, pc::Pc& pc, uint16_t volume);
// Ramps from the current volume toward `low` (kRampDown) or `high` (kRampUp); the bounds are the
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
