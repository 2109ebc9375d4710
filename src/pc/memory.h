// Real-mode memory: 1 MiB addressed as segment x 16 + offset, plus the 64 KiB above it that a
// segment near FFFFh reaches. A Segment is a view of 64 KiB whose 16-bit offsets wrap, which is
// what the effects rely on when they run past the end of the video window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/zero_pages.h"

namespace pc {

constexpr uint32_t kMemoryBytes = 0x110000;  // 1 MiB + the high area below 10FFEFh

struct FarPtr {
    uint16_t Offset = 0;
    uint16_t Seg = 0;
    uint32_t Raw() const { return (uint32_t(Seg) << 16) | Offset; }
    static FarPtr FromRaw(uint32_t raw) { return {uint16_t(raw & 0xFFFF), uint16_t(raw >> 16)}; }
    uint32_t Linear() const { return uint32_t(Seg) * 16 + Offset; }
    bool operator==(const FarPtr&) const = default;
};

class Segment {
public:
    Segment() = default;
    Segment(uint8_t* base, uint16_t segment) : Base(base), Number(segment) {}

    uint8_t& operator[](uint16_t offset) const { return Base[offset]; }
    uint16_t Read16(uint16_t offset) const {
        return uint16_t(Base[offset] | (Base[uint16_t(offset + 1)] << 8));
    }
    void Write16(uint16_t offset, uint16_t value) const {
        Base[offset] = uint8_t(value);
        Base[uint16_t(offset + 1)] = uint8_t(value >> 8);
    }
    uint32_t Read32(uint16_t offset) const {
        return Read16(offset) | (uint32_t(Read16(uint16_t(offset + 2))) << 16);
    }
    void Write32(uint16_t offset, uint32_t value) const {
        Write16(offset, uint16_t(value));
        Write16(uint16_t(offset + 2), uint16_t(value >> 16));
    }
    // The whole 64 KiB as one block, for bulk copies that stay inside the segment.
    uint8_t* Data() const { return Base; }
    uint16_t SegmentNumber() const { return Number; }

private:
    uint8_t* Base = nullptr;
    uint16_t Number = 0;
};

class Memory {
public:
    Memory() : Bytes(kMemoryBytes) {}
    Segment Seg(uint16_t segment) { return Segment(Bytes.data() + uint32_t(segment) * 16, segment); }
    uint8_t* Linear(uint32_t address) { return Bytes.data() + (address % kMemoryBytes); }
    uint8_t& At(FarPtr p) { return Bytes[p.Linear()]; }
    // Copies to and from linear addresses, clipped to the end of memory.
    size_t CopyIn(uint32_t address, const uint8_t* src, size_t count);
    size_t CopyOut(uint32_t address, uint8_t* dst, size_t count) const;
    std::vector<uint8_t, ZeroPageAllocator<uint8_t>> Bytes;  // zero, each page until first touched
};

}  // namespace pc
