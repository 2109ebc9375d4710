// Little-endian fields of a written file image, by offset, for the writer tests. An offset past
// the image throws, so a layout that came out short fails the test instead of reading beyond it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

inline uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) | (b.at(at + 1) << 8)); }
inline uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return U16(b, at) | (uint32_t(U16(b, at + 2)) << 16); }
