// A machine with the card at a chosen port, driven through the port bus only, with its sound
// captured.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/pc.h"

namespace gf1test {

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
    void Voice(uint8_t v) { Out(0x102, v); }
    void Reg8(uint8_t reg, uint8_t v) {
        Out(0x103, reg);
        Out(0x105, v);
    }
    void Reg16(uint8_t reg, uint16_t v) {
        Out(0x103, reg);
        pc::Out16(Pc, uint16_t(B + 0x104), v);
    }
    uint8_t Read8(uint8_t reg) {
        Out(0x103, reg);
        return In(0x105);
    }
    uint16_t Read16(uint8_t reg) {
        Out(0x103, reg);
        return pc::In16(Pc, uint16_t(B + 0x104));
    }
    void Poke(uint32_t a, uint8_t v) {
        Reg16(0x43, uint16_t(a));
        Reg8(0x44, uint8_t(a >> 16));
        Out(0x107, v);
    }
    void Poke16(uint32_t a, int16_t v) {
        Poke(a, uint8_t(v));
        Poke(a + 1, uint8_t(uint16_t(v) >> 8));
    }
    uint8_t Peek(uint32_t a) {
        Reg16(0x43, uint16_t(a));
        Reg8(0x44, uint8_t(a >> 16));
        return In(0x107);
    }
    // Out of reset, DAC and card interrupts on, line out on with the latches enabled.
    void Run() {
        Reg8(0x4C, 0x00);
        Reg8(0x4C, 0x01);
        Reg8(0x4C, 0x07);
        Out(0x000, 0x09);
    }
    // A 29-bit position (address x 512 + fraction) into a register pair.
    void Address(uint8_t high, uint32_t position) {
        Reg16(high, uint16_t((position >> 16) & 0x1FFF));
        Reg16(uint8_t(high + 1), uint16_t(position & 0xFFFF));
    }
    uint32_t Position() { return (uint32_t(Read16(0x8A) & 0x1FFF) << 16) | Read16(0x8B); }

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
