// Module files of any content through the loaders alone: detection, then either the header-only
// load or the full load with the sample upload (the last input byte chooses), then the release.
// Nothing plays, so a run takes about a millisecond.
//
// The upload goes by DMA in the harnesses of one format. Only the harness of all formats also
// takes the CPU upload, for one input in 64 (by the last byte again): it writes the card's
// memory a byte at a time through the ports, up to a megabyte for a file whose sample lengths
// exceed what it holds (many times the work of a DMA load), and is the same three lines for every
// sample, so running it on more inputs would only slow the fuzzing of the loaders down.
//
// One machine serves every input: building one costs more than a load (two megabytes of
// memory and card memory, fresh pages each time). A load leaves nothing behind that the next
// one reads (the load buffer is cleared first), and that is checked: after the release the DOS
// memory is whole again, as at the start. A load that keeps memory claimed stops the run there,
// since it is a fault of its own.
#include "fuzz_module.h"

#ifndef KYV_FUZZ_FORMAT
#define KYV_FUZZ_FORMAT 0
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static pc::Pc machine;
    static const uint16_t wholeMemory = machine.DosServices.LargestFreeBlock();
    // The load buffer as a fresh machine has it: a short read leaves the buffer's old bytes,
    // and they must not be another input's.
    std::memset(machine.Mem.Linear(player::kLoadBufferAddress), 0, player::kLoadBufferBytes);
    const std::vector<uint8_t>& bytes = fuzz::StampFormat(data, size, KYV_FUZZ_FORMAT);
    const uint8_t mode = size ? data[size - 1] : 0;
    machine.DosServices.SetMemoryFile(fuzz::kModuleName, bytes.data(), bytes.size());
    player::Player p;
    fuzz::FindCard(p, machine);
    if (mode & 2) player::LoadModuleNoSamples(p, machine, fuzz::kModuleName, 0, 0);
    else player::LoadModule(p, machine, fuzz::kModuleName, 0, KYV_FUZZ_FORMAT == 0 && (mode & 0x7D) == 0x01 ? 0 : 1);
    player::FreeModule(p, machine);  // a load that failed part way may hold blocks too
    if (machine.DosServices.LargestFreeBlock() != wholeMemory) __builtin_trap();
    return 0;
}
