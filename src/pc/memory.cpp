#include "pc/memory.h"

#include <algorithm>
#include <cstring>

namespace pc {

size_t Memory::CopyIn(uint32_t address, const uint8_t* src, size_t count) {
    if (address >= kMemoryBytes) return 0;
    count = std::min<size_t>(count, kMemoryBytes - address);
    std::memcpy(Bytes.data() + address, src, count);
    return count;
}

size_t Memory::CopyOut(uint32_t address, uint8_t* dst, size_t count) const {
    if (address >= kMemoryBytes) return 0;
    count = std::min<size_t>(count, kMemoryBytes - address);
    std::memcpy(dst, Bytes.data() + address, count);
    return count;
}

}  // namespace pc
