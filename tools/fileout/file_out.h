// Saves a file image built in memory: all of it, in one go.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fileout {

// False when the file cannot be made or not every byte reached it.
inline bool SaveFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && wrote;
}

}  // namespace fileout
