// The card's mixing cost per voice and output frame: all active voices playing looped 8- or
// 16-bit samples, the clock advanced in steps of 100 ms of virtual time, either in one stretch
// or with the card's timer 1 interrupting every 800 us and a handler acknowledging it, as
// during playback; and with every voice's volume ramp running to and fro between two bounds,
// as the player's volume changes keep ramps running.
#include <benchmark/benchmark.h>

#include <cmath>

#include "pc/pc.h"

namespace {

struct NullSink : pc::AudioSink {
    size_t Frames = 0;
    void OnAudio(const int16_t*, size_t frames, uint32_t, uint32_t, pc::VTime) override { Frames += frames; }
};

struct Rig {
    NullSink Sink;
    pc::Pc Pc;
    Rig() { Pc.Audio = &Sink; }
    uint8_t In(uint16_t offset) { return pc::In8(Pc, uint16_t(0x220 + offset)); }
    void Out(uint16_t offset, uint8_t v) { pc::Out8(Pc, uint16_t(0x220 + offset), v); }
    void Reg8(uint8_t reg, uint8_t v) {
        Out(0x103, reg);
        Out(0x105, v);
    }
    void Reg16(uint8_t reg, uint16_t v) {
        Out(0x103, reg);
        pc::Out16(Pc, 0x324, v);
    }
    void Address(uint8_t high, uint32_t a) {
        Reg16(high, uint16_t((a >> 7) & 0x1FFF));
        Reg16(uint8_t(high + 1), uint16_t((a & 0x7F) << 9));
    }
};

void MixVoices(benchmark::State& state) {
    const uint32_t voices = uint32_t(state.range(0));
    const bool is16 = state.range(1) != 0;
    const bool timer = state.range(2) != 0;
    const uint32_t playing = state.range(3) ? uint32_t(state.range(3)) : voices;
    Rig rig;
    rig.Pc.Card->PortableKernels = state.range(4) != 0;
    const int ramp = int(state.range(5));
    rig.Reg8(0x4C, 0x00);
    rig.Reg8(0x4C, 0x01);
    rig.Reg8(0x4C, 0x07);
    rig.Out(0x000, 0x09);
    rig.Reg8(0x0E, uint8_t(0xC0 | (voices - 1)));
    // A tone through all of DRAM, poked through the DRAM port.
    for (uint32_t a = 0; a < pc::kGf1DramBytes; ++a) {
        rig.Reg16(0x43, uint16_t(a));
        rig.Reg8(0x44, uint8_t(a >> 16));
        rig.Out(0x107, uint8_t(int(100 * std::sin(double(a) * 0.05))));
    }
    for (uint32_t v = 0; v < voices; ++v) {
        uint32_t start = v * 30000, loop = start + 1000, end = start + 20000;
        if (is16) {
            start = (start & 0xC0000) | ((start & 0x3FFFF) >> 1);
            loop = (loop & 0xC0000) | ((loop & 0x3FFFF) >> 1);
            end = (end & 0xC0000) | ((end & 0x3FFFF) >> 1);
        }
        rig.Out(0x102, uint8_t(v));
        rig.Reg8(0x00, 0x03);
        rig.Address(0x0A, start);
        rig.Address(0x02, loop);
        rig.Address(0x04, end);
        rig.Reg16(0x01, uint16_t(0x0180 + 37 * v));  // 0.37 .. 1.5 samples a frame
        rig.Reg8(0x0D, 0x03);
        rig.Reg16(0x09, uint16_t(0xC000 + 0x100 * v));
        if (ramp) {
            // the player's step of 31, every frame (ramp 1) or every 8 frames (ramp 2), between
            // 400h and F00h, looping both ways
            rig.Reg8(0x06, uint8_t(((ramp - 1) << 6) | 0x1F));
            rig.Reg8(0x07, 0x40);
            rig.Reg8(0x08, 0xF0);
            rig.Reg8(0x0D, uint8_t(0x18 | (v & 1 ? 0x40 : 0)));
        }
        rig.Reg8(0x0C, uint8_t(v & 15));
        rig.Reg8(0x00, uint8_t(0x08 | (v & 1 ? 0x10 : 0) | (is16 ? 0x04 : 0)));
        if (v >= playing) {
            // as the card is left by a reset: stopped, at its silent volume
            rig.Reg8(0x00, 0x03);
            rig.Reg16(0x09, uint16_t(0x4000 + 20000));
        }
    }
    if (timer) {
        // The player's interrupt on IRQ 11: status read, timer acknowledge, voice IRQ read, EOI.
        pc::FarPtr handler = rig.Pc.Processor.RegisterRoutine([&rig] {
            if (rig.In(0x006) & 0x04) {
                rig.Reg8(0x45, 0x00);
                rig.Reg8(0x45, 0x04);
            }
            rig.Out(0x103, 0x8F);
            rig.In(0x105);
            pc::Out8(rig.Pc, 0xA0, 0x20);
            pc::Out8(rig.Pc, 0x20, 0x20);
        });
        rig.Pc.Processor.SetVector(0x73, handler);
        pc::Out8(rig.Pc, 0xA1, uint8_t(pc::In8(rig.Pc, 0xA1) & ~0x08));
        pc::Out8(rig.Pc, 0x21, uint8_t(pc::In8(rig.Pc, 0x21) & ~0x04));
        rig.Out(0x000, 0x49);
        rig.Out(0x00B, 5);
        rig.Reg8(0x46, 0xF6);
        rig.Reg8(0x45, 0x04);
        rig.Out(0x008, 0x04);
        rig.Out(0x009, 0x01);
    }
    for (auto _ : state) rig.Pc.Clock.AdvanceBy(100 * pc::kNanosPerMs);
    pc::FlushAudio(rig.Pc);
    state.counters["voice-samples"] = benchmark::Counter(double(rig.Sink.Frames) * voices,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["song-s/s"] = benchmark::Counter(double(rig.Sink.Frames) * voices / 617400.0, benchmark::Counter::kIsRate);
}

}  // namespace

// Arguments: active voices, 16-bit, card timer running, voices playing (0: all), portable
// kernels instead of the vector ones, volume ramps running (0 none, 1 a step every frame, 2 every
// 8 frames). The counters give the time per active voice and frame, and song seconds made per
// second. The "playing:4" line is a 4-channel module's load: 14 active voices, 4 of them
// playing, the timer interrupting.
BENCHMARK(MixVoices)
    ->ArgNames({"voices", "16bit", "timer", "playing", "portable", "ramp"})
    ->Args({14, 0, 0, 0, 0, 0})
    ->Args({14, 1, 0, 0, 0, 0})
    ->Args({32, 0, 0, 0, 0, 0})
    ->Args({32, 1, 0, 0, 0, 0})
    ->Args({14, 0, 1, 0, 0, 0})
    ->Args({32, 1, 1, 0, 0, 0})
    ->Args({14, 0, 1, 4, 0, 0})
    ->Args({14, 0, 1, 0, 0, 1})
    ->Args({32, 1, 1, 0, 0, 1})
    ->Args({14, 0, 1, 0, 0, 2})
    ->Args({32, 1, 1, 0, 0, 2})
    ->Args({14, 0, 0, 0, 1, 0})
    ->Args({32, 1, 0, 0, 1, 0})
    ->Args({32, 1, 1, 0, 1, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
