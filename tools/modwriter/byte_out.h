// A file image built front to back: bytes are appended, multi-byte fields go low byte first as
// the machine reads them, and a field whose value is known only later is filled in in place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/little_endian.h"

namespace modwriter {

struct ByteOut : pc::LittleEndianOut<ByteOut> {
    explicit ByteOut(std::vector<uint8_t>& bytes) : Bytes(bytes) {}
    std::vector<uint8_t>& Bytes;
    void U8(uint8_t v) { Bytes.push_back(v); }
    // `s` in a field of `width` characters, cut or padded with zeros.
    void Text(const std::string& s, size_t width) {
        for (size_t i = 0; i < width; ++i) U8(i < s.size() ? uint8_t(s[i]) : 0);
    }
    void PadTo(size_t size) {
        while (Bytes.size() < size) U8(0);
    }
    void PadToParagraph() {
        while (Bytes.size() % 16 != 0) U8(0);
    }
    void Put16At(size_t at, uint16_t v) { pc::StoreLe16(&Bytes[at], v); }
};

}  // namespace modwriter
