// Fields of more than one byte in the machine's order, the low byte first. Whatever lays out or
// reads a record byte by byte (the song records in memory, the module files and the tools that
// write them) defines its own one-byte access U8 and takes U16 and U32 from one of these, so
// that the byte order is written down once.
#pragma once
#include <cstdint>

namespace pc {

// A record written in sequence: Self::U8(uint8_t) stores one byte and moves on.
template <class Self>
struct LittleEndianOut {
    void U16(uint16_t v) {
        Put(uint8_t(v));
        Put(uint8_t(v >> 8));
    }
    void U32(uint32_t v) {
        U16(uint16_t(v));
        U16(uint16_t(v >> 16));
    }

private:
    void Put(uint8_t v) { static_cast<Self&>(*this).U8(v); }
};

// A record read in sequence: Self::U8() takes one byte and moves on.
template <class Self>
struct LittleEndianIn {
    uint16_t U16() {
        const uint16_t lo = Take();
        return uint16_t(lo | (Take() << 8));
    }
    uint32_t U32() {
        const uint32_t lo = U16();
        return lo | (uint32_t(U16()) << 16);
    }

private:
    uint8_t Take() { return static_cast<Self&>(*this).U8(); }
};

// A record read by offset: Self::U8(at) reads the byte at `at`.
template <class Self>
struct LittleEndianFields {
    uint16_t U16(uint32_t at) const { return uint16_t(Byte(at) | (Byte(at + 1) << 8)); }
    uint32_t U32(uint32_t at) const { return U16(at) | (uint32_t(U16(at + 2)) << 16); }

private:
    uint8_t Byte(uint32_t at) const { return static_cast<const Self&>(*this).U8(at); }
};

// Stores `v` at p[0] and p[1], for a field filled in after the bytes around it.
inline void StoreLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace pc
