// Module files of any content through the player: the header-only load, then the full load with
// the sample upload (CPU or DMA, chosen by the last input byte), and a successful load plays for
// two virtual seconds through the engine and the emulated card before it is released. The last
// byte also picks the card timer over the PC timer and a jump to another order halfway.
#include <cstddef>
#include <cstdint>

#include "fuzz_file.h"
#include "pc/pc.h"
#include "player/player.h"

namespace {
constexpr const char* kName = "input.mod";
constexpr pc::VTime kPlayTime = 2 * pc::kNanosPerSecond;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteInput(kName, data, size);
    const uint8_t mode = size ? data[size - 1] : 0;
    const bool dma = (mode & 1) != 0;
    const bool cardTimer = (mode & 2) != 0;
    const bool jump = (mode & 4) != 0;

    pc::Pc machine;
    machine.DosServices.SetCurrentDirectory(fuzz::WorkDir());
    {
        player::Player p;
        player::SetCardPort(p, machine.CardConfig.Port);
        if (player::LoadModuleNoSamples(p, machine, kName, 0, 0) == 0) player::FreeModule(p, machine);
    }
    player::Player p;
    player::SetCardPort(p, machine.CardConfig.Port);
    player::SetCardDma(p, machine.CardConfig.Dma);
    player::SetCardIrq(p, machine.CardConfig.Irq);
    if (player::LoadModule(p, machine, kName, 0, dma ? 1 : 0) == 0) {
        player::StartPlayback(p, machine, 255, 32, cardTimer ? 1 : 0);
        machine.Clock.AdvanceBy(kPlayTime / 2);
        if (jump) player::JumpToOrder(p, machine, uint16_t(mode >> 3));
        machine.Clock.AdvanceBy(kPlayTime / 2);
        player::StopPlayback(p, machine);
    }
    player::FreeModule(p, machine);
    return 0;
}
