#include "gus/gus.h"

#include <algorithm>

namespace gus {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The field after the n-th comma: one digit, or two digits read as 10 plus the second.
uint8_t ParseField(const char* value, int commas) {
    const char* p = value;
    for (int seen = 0; seen < commas; ++p) {
        if (*p == 0) return 0;
        if (*p == ',') ++seen;
    }
    if (!IsDigit(p[0])) return 0;
    if (p[1] == ',' || p[1] == 0) return uint8_t(p[0] - '0');
    if (!IsDigit(p[1])) return 0;
    return uint8_t(10 + (p[1] - '0'));
}

// Reads of B+0 are the card's settling time; their values mean nothing.
void ReadMixControl(CardDriver& card, pc::Pc& pc, int count) {
    for (int i = 0; i < count; ++i) pc::In8(pc, CardPort(card, Gf1Port::kMixControl));
}

}  // namespace

const std::array<uint16_t, 257> VolumeCurve = {
    0x4000, 0x7000, 0x7FF0, 0x8FF0, 0x9400, 0x9C00, 0x9FF0, 0xA400,  // 0
    0xA600, 0xAA00, 0xAC00, 0xAFF0, 0xB100, 0xB300, 0xB400, 0xB600,  // 8
    0xB700, 0xB900, 0xBA00, 0xBC00, 0xBD00, 0xBF00, 0xBFF0, 0xC100,  // 16
    0xC180, 0xC280, 0xC300, 0xC400, 0xC480, 0xC580, 0xC600, 0xC700,  // 24
    0xC780, 0xC880, 0xC900, 0xCA00, 0xCA80, 0xCB80, 0xCC00, 0xCD00,  // 32
    0xCD80, 0xCE80, 0xCF00, 0xCFF0, 0xD040, 0xD0C0, 0xD100, 0xD180,  // 40
    0xD1C0, 0xD240, 0xD280, 0xD300, 0xD340, 0xD3C0, 0xD400, 0xD480,  // 48
    0xD4C0, 0xD540, 0xD580, 0xD600, 0xD640, 0xD6C0, 0xD700, 0xD780,  // 56
    0xD7C0, 0xD840, 0xD880, 0xD900, 0xD940, 0xD9C0, 0xDA00, 0xDA80,  // 64
    0xDAC0, 0xDB40, 0xDB80, 0xDC00, 0xDC40, 0xDCC0, 0xDD00, 0xDD80,  // 72
    0xDDC0, 0xDE40, 0xDE80, 0xDF00, 0xDF40, 0xDFC0, 0xDFF0, 0xE040,  // 80
    0xE060, 0xE0A0, 0xE0C0, 0xE100, 0xE120, 0xE160, 0xE180, 0xE1C0,  // 88
    0xE1E0, 0xE220, 0xE240, 0xE280, 0xE2A0, 0xE2E0, 0xE300, 0xE340,  // 96
    0xE360, 0xE3A0, 0xE3C0, 0xE400, 0xE420, 0xE460, 0xE480, 0xE4C0,  // 104
    0xE4E0, 0xE520, 0xE540, 0xE580, 0xE5A0, 0xE5E0, 0xE600, 0xE640,  // 112
    0xE660, 0xE6A0, 0xE6C0, 0xE700, 0xE720, 0xE760, 0xE780, 0xE7C0,  // 120
    0xE7E0, 0xE820, 0xE840, 0xE880, 0xE8A0, 0xE8E0, 0xE900, 0xE940,  // 128
    0xE960, 0xE9A0, 0xE9C0, 0xEA00, 0xEA20, 0xEA60, 0xEA80, 0xEAC0,  // 136
    0xEAE0, 0xEB20, 0xEB40, 0xEB80, 0xEBA0, 0xEBE0, 0xEC00, 0xEC40,  // 144
    0xEC60, 0xECA0, 0xECC0, 0xED00, 0xED20, 0xED60, 0xED80, 0xEDC0,  // 152
    0xEDE0, 0xEE20, 0xEE40, 0xEE80, 0xEEA0, 0xEEE0, 0xEF00, 0xEF40,  // 160
    0xEF60, 0xEFA0, 0xEFC0, 0xEFF0, 0xF010, 0xF030, 0xF040, 0xF060,  // 168
    0xF070, 0xF090, 0xF0A0, 0xF0C0, 0xF0D0, 0xF0F0, 0xF100, 0xF120,  // 176
    0xF130, 0xF150, 0xF160, 0xF180, 0xF190, 0xF1B0, 0xF1C0, 0xF1E0,  // 184
    0xF1F0, 0xF210, 0xF220, 0xF240, 0xF250, 0xF270, 0xF280, 0xF2A0,  // 192
    0xF2B0, 0xF2D0, 0xF2E0, 0xF300, 0xF310, 0xF330, 0xF340, 0xF360,  // 200
    0xF370, 0xF390, 0xF3A0, 0xF3C0, 0xF3D0, 0xF3F0, 0xF400, 0xF420,  // 208
    0xF430, 0xF450, 0xF460, 0xF480, 0xF490, 0xF4B0, 0xF4C0, 0xF4E0,  // 216
    0xF4F0, 0xF510, 0xF520, 0xF540, 0xF550, 0xF570, 0xF580, 0xF5A0,  // 224
    0xF5B0, 0xF5D0, 0xF5E0, 0xF600, 0xF610, 0xF630, 0xF640, 0xF660,  // 232
    0xF670, 0xF690, 0xF6A0, 0xF6C0, 0xF6D0, 0xF6F0, 0xF700, 0xF720,  // 240
    0xF730, 0xF750, 0xF760, 0xF780, 0xF790, 0xF7B0, 0xF7C0, 0xF7E0,  // 248
    0xF7F0,  // 256
};

const std::array<uint32_t, 33> VoiceRateTable = {
    332528, 332528, 332528, 332528, 332528, 332528, 332528, 332528,  // 0..7
    332528, 332528, 332528, 332528, 332528, 332528, 332528,          // 8..14
    355935, 379909, 403981, 427537, 451216, 474580, 498793, 521869,  // 15..22
    547183, 570604, 593705, 618756, 640372, 663553, 688475, 711870,  // 23..30
    736910, 759819,                                                  // 31, 32
};

// --- Configuration ---------------------------------------------------------------------------

void FindEnvValue(pc::Pc& pc, std::string_view name, char* buffer, size_t maximum) {
    buffer[0] = 0;
    // DOS function 62h gives the PSP; its word at 2Ch is the environment's segment.
    uint16_t envSegment = pc::Seg(pc, pc::kPspSegment).Read16(0x2C);
    pc::Segment env = pc::Seg(pc, envSegment);
    // The block is one segment at most; a block without its closing empty string ends there.
    uint32_t at = 0;
    while (at < 0x10000 && env[uint16_t(at)] != 0) {
        size_t i = 0;
        while (i < name.size() && at + i < 0x10000 && env[uint16_t(at + i)] == uint8_t(name[i])) ++i;
        if (i == name.size() && at + i < 0x10000 && env[uint16_t(at + i)] == '=') {
            uint32_t v = at + uint32_t(i) + 1;
            size_t n = 0;
            while (n < maximum && v + n < 0x10000 && env[uint16_t(v + n)] != 0) {
                buffer[n] = char(env[uint16_t(v + n)]);
                ++n;
            }
            buffer[n] = 0;
            return;
        }
        while (at < 0x10000 && env[uint16_t(at)] != 0) ++at;  // to the next string
        ++at;
    }
}

uint16_t ParseCardPort(const char* value) {
    if (value[0] == 0 || value[1] < '1' || value[1] > '6') return 0;
    return uint16_t(0x200 + (value[1] - '0') * 0x10);
}

uint8_t ParseCardDma(const char* value) { return ParseField(value, 1); }
uint8_t ParseCardIrq(const char* value) { return ParseField(value, 3); }

uint16_t GetCardPort(pc::Pc& pc) {
    char value[kEnvValueMax + 1];
    FindEnvValue(pc, "ULTRASND", value, kEnvValueMax);
    return ParseCardPort(value);
}

uint8_t GetCardDma(pc::Pc& pc) {
    char value[kEnvValueMax + 1];
    FindEnvValue(pc, "ULTRASND", value, kEnvValueMax);
    return ParseCardDma(value);
}

uint8_t GetCardIrq(pc::Pc& pc) {
    char value[kEnvValueMax + 1];
    FindEnvValue(pc, "ULTRASND", value, kEnvValueMax);
    return ParseCardIrq(value);
}

void SetCardPort(GusConfig& config, uint16_t port) { config.BasePort = port; }
void SetCardDma(GusConfig& config, uint8_t channel) { config.DmaChannel = channel; }
void SetCardIrq(GusConfig& config, uint8_t irq) { config.Irq = irq; }

// --- Register access -----------------------------------------------------------------------

void WriteMixControl(CardDriver& card, pc::Pc& pc, uint8_t value) {
    pc::Out8(pc, CardPort(card, Gf1Port::kMixControl), uint8_t(value | card.Config.LineInOff | card.Config.MicInOn));
}

// --- Primitives ----------------------------------------------------------------------------

void SettleDelay(CardDriver& card, pc::Pc& pc) { ReadMixControl(card, pc, 6); }

void StopVoice(CardDriver& card, pc::Pc& pc) {
    WriteRegister8(card, pc, Gf1Reg::kVoiceControl, Gf1Voice::kHalt);
    WriteRegister8(card, pc, Gf1Reg::kRampControl, Gf1Ramp::kHalt);
}

void SetVoiceControl(CardDriver& card, pc::Pc& pc, uint8_t value) {
    WriteRegister8(card, pc, Gf1Reg::kVoiceControl, value);
}

void SetVoiceAddress(CardDriver& card, pc::Pc& pc, VoicePair pair, uint32_t address) {
    uint8_t high = uint8_t(pair);
    WriteRegister16(card, pc, high, uint16_t((address >> 7) & 0x1FFF));
    WriteRegister16(card, pc, uint8_t(high + 1), uint16_t((address & 0x7F) << 9));
}

void SetVoiceFrequency(CardDriver& card, pc::Pc& pc, uint16_t fc) {
    WriteRegister16(card, pc, Gf1Reg::kFrequency, fc);
}

void SetVoiceVolume(CardDriver& card, pc::Pc& pc, uint16_t volume) {
    WriteRegister8(card, pc, Gf1Reg::kRampControl, Gf1Ramp::kHalt);
    WriteRegister16(card, pc, Gf1Reg::kVolume, volume);
}

void RampVoiceVolume(CardDriver& card, pc::Pc& pc, uint16_t low, uint16_t high, uint8_t direction) {
    WriteRegister8(card, pc, Gf1Reg::kRampControl, Gf1Ramp::kHalt);
    // The bound registers are 8 bits wide: a 16-bit write of a volume value leaves its high
    // byte in them.
    WriteRegister16(card, pc, Gf1Reg::kRampLower, low);
    WriteRegister16(card, pc, Gf1Reg::kRampUpper, high);
    WriteRegister8(card, pc, Gf1Reg::kRampControl, direction);
}

void SetVoicePan(CardDriver& card, pc::Pc& pc, uint8_t pan) { WriteRegister8(card, pc, Gf1Reg::kPan, pan); }

void StartVoice(CardDriver& card, pc::Pc& pc, uint8_t loopType, bool is16Bit) {
    WriteRegister8(card, pc, Gf1Reg::kVoiceControl, RunningVoiceControl(loopType, is16Bit));
    SettleDelay(card, pc);
}

void PokeDram(CardDriver& card, pc::Pc& pc, uint32_t address, uint8_t value) {
    WriteRegister16(card, pc, Gf1Reg::kDramAddressLow, uint16_t(address));
    WriteRegister8(card, pc, Gf1Reg::kDramAddressHigh, uint8_t(address >> 16));
    pc::Out8(pc, CardPort(card, Gf1Port::kDramData), value);
}

uint8_t PeekDram(CardDriver& card, pc::Pc& pc, uint32_t address) {
    WriteRegister16(card, pc, Gf1Reg::kDramAddressLow, uint16_t(address));
    WriteRegister8(card, pc, Gf1Reg::kDramAddressHigh, uint8_t(address >> 16));
    return pc::In8(pc, CardPort(card, Gf1Port::kDramData));
}

void StartCardTimer(CardDriver& card, pc::Pc& pc) {
    WriteRegister8(card, pc, Gf1Reg::kTimer1Count, 0xF6);  // (256 - 246) x 80 us = 800 us
    WriteRegister8(card, pc, Gf1Reg::kTimerControl, Gf1TimerControl::kTimer1Irq);
    pc::Out8(pc, CardPort(card, Gf1Port::kTimerControl), Gf1Timer::kSelectCommand);
    pc::Out8(pc, CardPort(card, Gf1Port::kTimerData), Gf1Timer::kStart1);
}

void AckCardTimer(CardDriver& card, pc::Pc& pc) {
    // Dropping the enable clears the flag and the line, so the next expiry is a new edge.
    WriteRegister8(card, pc, Gf1Reg::kTimerControl, 0x00);
    WriteRegister8(card, pc, Gf1Reg::kTimerControl, Gf1TimerControl::kTimer1Irq);
}

void StopCardTimer(CardDriver& card, pc::Pc& pc) { WriteRegister8(card, pc, Gf1Reg::kTimerControl, 0x00); }

uint8_t AckVoiceIrqs(CardDriver& card, pc::Pc& pc) { return ReadRegister8(card, pc, Gf1Reg::kVoiceIrqSource); }

void ResetCard(CardDriver& card, pc::Pc& pc, uint16_t usedChannels, uint16_t silentVolume) {
    card.ActiveVoices = std::max<uint16_t>(14, usedChannels);
    card.FrequencyConstant = VoiceRateTable[std::min<size_t>(usedChannels, VoiceRateTable.size() - 1)];

    WriteRegister8(card, pc, Gf1Reg::kReset, 0x00);
    ReadMixControl(card, pc, 60);
    WriteRegister8(card, pc, Gf1Reg::kReset, Gf1Reset::kRun);
    ReadMixControl(card, pc, 60);

    WriteRegister8(card, pc, Gf1Reg::kDmaControl, 0x00);
    WriteRegister8(card, pc, Gf1Reg::kTimerControl, 0x00);
    WriteRegister8(card, pc, Gf1Reg::kSamplingControl, 0x00);

    WriteRegister8(card, pc, Gf1Reg::kActiveVoices, uint8_t((card.ActiveVoices - 1) | 0xC0));

    pc::In8(pc, CardPort(card, Gf1Port::kIrqStatus));
    ReadRegister8(card, pc, Gf1Reg::kDmaControl);
    ReadRegister8(card, pc, Gf1Reg::kSamplingControl);
    ReadRegister8(card, pc, Gf1Reg::kVoiceIrqSource);

    for (int v = 31; v >= 0; --v) {
        SelectVoice(card, pc, uint8_t(v));
        StopVoice(card, pc);
    }

    // Latches. Each B+Bh write must follow its mix-control write directly; register control 5
    // makes the first one clear the card's pending interrupts. Mix control is written here
    // without the input switches.
    auto out = [&](uint16_t offset, uint8_t value) { pc::Out8(pc, CardPort(card, offset), value); };
    constexpr uint8_t kQuiet = Gf1Mix::kLineInOff | Gf1Mix::kLineOutOff;
    out(Gf1Port::kRegisterControl, Gf1RegisterControl::kClearIrqs);
    out(Gf1Port::kMixControl, kQuiet);
    out(Gf1Port::kLatch, 0x00);
    out(Gf1Port::kRegisterControl, Gf1RegisterControl::kLatches);
    out(Gf1Port::kMixControl, kQuiet);
    out(Gf1Port::kLatch, pc::Gf1DmaLatchCode(card.Config.DmaChannel));
    out(Gf1Port::kMixControl, kQuiet | Gf1Mix::kIrqLatchSelect);
    out(Gf1Port::kLatch, pc::Gf1IrqLatchCode(card.Config.Irq));
    out(Gf1Port::kVoiceSelect, 0x00);
    out(Gf1Port::kMixControl, Gf1Mix::kLatchesOn | Gf1Mix::kLineInOff);
    out(Gf1Port::kVoiceSelect, 0x00);

    ReadRegister8(card, pc, Gf1Reg::kDmaControl);
    ReadRegister8(card, pc, Gf1Reg::kSamplingControl);
    ReadRegister8(card, pc, Gf1Reg::kVoiceIrqSource);

    WriteRegister8(card, pc, Gf1Reg::kReset, Gf1Reset::kRun | Gf1Reset::kDac | Gf1Reset::kVoiceIrqs);

    for (uint16_t v = 0; v < card.ActiveVoices; ++v) {
        SelectVoice(card, pc, uint8_t(v));
        WriteRegister8(card, pc, Gf1Reg::kRampRate, 0x1F);
        WriteRegister16(card, pc, Gf1Reg::kVolume, uint16_t(silentVolume + 20000));
    }

    card.DmaPrimed = 0;
}

}  // namespace gus
