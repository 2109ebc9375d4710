// Picture files of any content through the texture loader, into a block of its own. The input
// is a file held in the emulated DOS's memory.
#include <cstddef>
#include <cstdint>

#include "cubes/cubes.h"
#include "pc/pc.h"
#include "screen/screen.h"

namespace {
constexpr const char* kName = "input.pcx";
constexpr uint16_t kDestination = 0x6000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static pc::Pc machine;
    machine.DosServices.SetMemoryFile(kName, data, size);
    screen::Palette palette = {};
    cubes::LoadPcxPicture(machine, kName, kDestination, palette);
    machine.DosServices.SetMemoryFile(kName, nullptr, 0);
    return 0;
}
