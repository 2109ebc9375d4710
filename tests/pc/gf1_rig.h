// A machine with the card at a chosen port, driven through the port bus only, with its sound
// captured.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/gf1_registers.h"
#include "pc/pc.h"

namespace gf1test {

using namespace pc;  // the register map: Gf1Port, Gf1Reg and the bit names

struct CaptureSink : pc::AudioSink {
    std::vector<int16_t> Samples;  // interleaved left, right
    uint32_t RateNum = 0, RateDen = 0;
    pc::VTime LastEnd = 0;
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override {
        Samples.insert(Samples.end(), stereo, stereo + 2 * frames);
        RateNum = rateNum;
        RateDen = rateDen;
        LastEnd = end;
    }
    size_t Frames() const { return Samples.size() / 2; }
    int16_t Left(size_t i) const { return Samples[2 * i]; }
    int16_t Right(size_t i) const { return Samples[2 * i + 1]; }
};

struct CardRig {
    CaptureSink Sink;
    pc::Pc Pc;
    uint16_t B;  // the port the program writes to

    explicit CardRig(uint16_t cardPort = 0x220, uint16_t programPort = 0, bool present = true)
        : Pc(pc::CardSettings{present, cardPort}), B(programPort ? programPort : cardPort) {
        Pc.Audio = &Sink;
    }

    void Out(uint16_t offset, uint8_t v) { pc::Out8(Pc, uint16_t(B + offset), v); }
    uint8_t In(uint16_t offset) { return pc::In8(Pc, uint16_t(B + offset)); }
    void Voice(uint8_t v) { Out(Gf1Port::kVoiceSelect, v); }
    void Reg8(uint8_t reg, uint8_t v) {
        Out(Gf1Port::kRegisterSelect, reg);
        Out(Gf1Port::kDataHigh, v);
    }
    void Reg16(uint8_t reg, uint16_t v) {
        Out(Gf1Port::kRegisterSelect, reg);
        pc::Out16(Pc, uint16_t(B + Gf1Port::kDataLow), v);
    }
    // `reg` as selected for a read: a voice register's number + 80h (Gf1Reg::kRead).
    uint8_t Read8(uint8_t reg) {
        Out(Gf1Port::kRegisterSelect, reg);
        return In(Gf1Port::kDataHigh);
    }
    uint16_t Read16(uint8_t reg) {
        Out(Gf1Port::kRegisterSelect, reg);
        return pc::In16(Pc, uint16_t(B + Gf1Port::kDataLow));
    }
    void Poke(uint32_t a, uint8_t v) {
        Reg16(Gf1Reg::kDramAddressLow, uint16_t(a));
        Reg8(Gf1Reg::kDramAddressHigh, uint8_t(a >> 16));
        Out(Gf1Port::kDramData, v);
    }
    void Poke16(uint32_t a, int16_t v) {
        Poke(a, uint8_t(v));
        Poke(a + 1, uint8_t(uint16_t(v) >> 8));
    }
    uint8_t Peek(uint32_t a) {
        Reg16(Gf1Reg::kDramAddressLow, uint16_t(a));
        Reg8(Gf1Reg::kDramAddressHigh, uint8_t(a >> 16));
        return In(Gf1Port::kDramData);
    }
    // Out of reset, DAC and card interrupts on, line out on with the latches enabled.
    void Run() {
        Reg8(Gf1Reg::kReset, 0x00);
        Reg8(Gf1Reg::kReset, Gf1Reset::kRun);
        Reg8(Gf1Reg::kReset, Gf1Reset::kRun | Gf1Reset::kDac | Gf1Reset::kVoiceIrqs);
        Out(Gf1Port::kMixControl, Gf1Mix::kLatchesOn | Gf1Mix::kLineInOff);
    }
    // A 29-bit position (address x 512 + fraction) into a register pair.
    void Address(uint8_t high, uint32_t position) {
        Reg16(high, uint16_t((position >> 16) & 0x1FFF));
        Reg16(uint8_t(high + 1), uint16_t(position & 0xFFFF));
    }
    uint32_t Position() {
        return (uint32_t(Read16(Gf1Reg::kRead | Gf1Reg::kPositionHigh) & 0x1FFF) << 16) |
               Read16(Gf1Reg::kRead | Gf1Reg::kPositionLow);
    }

    // Renders until `total` frames have reached the sink (the rate must not change meanwhile).
    void RunFrames(size_t total) {
        while (true) {
            pc::FlushAudio(Pc);
            if (Sink.Frames() >= total) break;
            size_t missing = total - Sink.Frames();
            // a frame is at least 14 / 617400 s = 22.675 us; never overshoot
            pc::VTime step = pc::VTime(missing > 1 ? (missing - 1) * 22675 : 1000);
            Pc.Clock.AdvanceBy(step);
        }
    }
};

}  // namespace gf1test
