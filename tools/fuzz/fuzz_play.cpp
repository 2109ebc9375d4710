// Module files of any content loaded (CPU or DMA upload, by the last input byte) and played for a
// bounded number of player ticks through the engine and the emulated card, with the card timer
// or the PC timer and an optional jump to another order halfway, also chosen by the last byte.
// The ticks, not virtual seconds, bound the run: a slow tempo costs no more than a fast one.
#include "fuzz_module.h"

#ifndef KYV_FUZZ_FORMAT
#define KYV_FUZZ_FORMAT 0
#endif

namespace {
constexpr uint32_t kTicks = 24;                          // four rows at the usual speed 6
constexpr pc::VTime kStep = pc::kNanosPerSecond / 500;   // shorter than the shortest song tick
constexpr pc::VTime kMaxTime = 2 * pc::kNanosPerSecond;  // ticks that never come
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t>& bytes = fuzz::StampFormat(data, size, KYV_FUZZ_FORMAT);
    const uint8_t mode = size ? data[size - 1] : 0;
    pc::Pc machine;
    machine.DosServices.SetMemoryFile(fuzz::kModuleName, bytes.data(), bytes.size());
    player::Player p;
    fuzz::FindCard(p, machine);
    if (player::LoadModule(p, machine, fuzz::kModuleName, 0, mode & 1) == 0) {
        player::StartPlayback(p, machine, 255, 32, (mode & 2) ? 1 : 0);
        // A song tick is a carry out of the engine's tick accumulator, which the timer interrupt
        // (several a tick) advances: the accumulator going down between two steps is one tick.
        uint32_t ticks = 0, last = p.Engine.TickAccumulator;
        bool jumped = !(mode & 4);
        for (pc::VTime t = 0; t < kMaxTime && ticks < kTicks; t += kStep) {
            if (!jumped && ticks >= kTicks / 2) {
                player::JumpToOrder(p, machine, uint16_t(mode >> 3));
                jumped = true;
            }
            machine.Clock.AdvanceBy(kStep);
            if (p.Engine.TickAccumulator < last) ++ticks;
            last = p.Engine.TickAccumulator;
        }
        player::StopPlayback(p, machine);
    }
    player::FreeModule(p, machine);
    return 0;
}
