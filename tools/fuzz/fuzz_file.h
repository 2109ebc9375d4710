// The fuzz inputs reach the loaders as files in the emulated machine's current directory: each
// process writes them into a folder of its own under the temporary folder (TMPDIR; a folder in
// memory there saves the disk).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fuzz {

// The folder's name only: it is also what the exit handler removes, after the statics are gone.
inline std::filesystem::path WorkDirPath() {
    return std::filesystem::temp_directory_path() / ("kyv_fuzz_" + std::to_string(::getpid()));
}

inline const std::filesystem::path& WorkDir() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = WorkDirPath();
        std::error_code ec;
        std::filesystem::create_directories(d, ec);
        // Removed again when the fuzzer ends normally (a crash leaves it for a look).
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(WorkDirPath(), ignored);
        });
        return d;
    }();
    return dir;
}

inline void WriteInput(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = (WorkDir() / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace fuzz
