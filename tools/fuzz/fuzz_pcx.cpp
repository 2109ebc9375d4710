// Picture files of any content through the texture loader, into a block of its own.
#include <cstddef>
#include <cstdint>

#include "cubes/cubes.h"
#include "fuzz_file.h"
#include "pc/pc.h"
#include "screen/screen.h"

namespace {
constexpr const char* kName = "input.pcx";
constexpr uint16_t kDestination = 0x6000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteInput(kName, data, size);
    static pc::Pc machine;
    machine.DosServices.SetCurrentDirectory(fuzz::WorkDir());
    screen::Palette palette = {};
    cubes::LoadPcxPicture(machine, kName, kDestination, palette);
    return 0;
}
