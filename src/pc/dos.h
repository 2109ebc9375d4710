// DOS as the program sees it: the program segment prefix with the command tail, the environment
// block, files opened read-only in the current directory, conventional memory in paragraphs, and
// program exit. Files and memory live in the emulated machine; only the directory is the host's.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pc/memory.h"

namespace pc {

// Exit with a code: thrown by Exit and caught at the top of the program, so cleanup runs.
struct ProgramExit {
    uint8_t Code = 0;
};

namespace DosError {
constexpr uint16_t kFileNotFound = 0x02;
constexpr uint16_t kPathNotFound = 0x03;
constexpr uint16_t kNoHandles = 0x04;
constexpr uint16_t kAccessDenied = 0x05;
constexpr uint16_t kInvalidHandle = 0x06;
constexpr uint16_t kChainDamaged = 0x07;
constexpr uint16_t kOutOfMemory = 0x08;
constexpr uint16_t kBadBlock = 0x09;
}  // namespace DosError

constexpr uint16_t kPspSegment = 0x0191;
constexpr uint16_t kEnvironmentSegment = 0x0180;
constexpr uint16_t kDefaultFirstFreeSegment = 0x1200;
constexpr uint16_t kMemoryTopSegment = 0xA000;

class Dos {
public:
    explicit Dos(Memory& memory);
    ~Dos();

    // Set-up by whoever builds the machine.
    void SetCommandTail(std::string_view tail);  // everything after the program name
    void SetEnvironment(const std::vector<std::string>& entries);  // "NAME=value"
    void SetCurrentDirectory(std::filesystem::path dir) { CurrentDir = std::move(dir); }
    void SetFirstFreeSegment(uint16_t segment);

    // A file held in host memory under a name of the current directory, found before the
    // directory's own files (so a harness feeds the loaders without touching the disk). The
    // bytes are not copied: they must outlive every handle opened on them. nullptr removes it.
    void SetMemoryFile(std::string_view name, const uint8_t* data, size_t size);

    // The command tail as stored at PSP:81h (without the 0Dh).
    std::string CommandTail() const;
    // Looks a variable up in the environment block; false when it is not there.
    bool GetEnv(std::string_view name, std::string& value) const;

    // Files (int 21h 3Dh, 3Fh, 42h, 3Eh). Results follow DOS: a handle or an error code.
    bool Open(std::string_view name, uint16_t& handleOrError);
    // Reads up to `count` bytes into memory at `dest`; returns the count read (0 at the end).
    bool Read(uint16_t handle, FarPtr dest, uint16_t count, uint16_t& readOrError);
    // origin 0 start, 1 current, 2 end; the new position comes back in `position`.
    bool Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position, uint16_t& error);
    bool Close(uint16_t handle);

    // Memory (int 21h 48h, 4Ah, 49h). On failure `segmentOrError` holds the error and
    // `largest` the largest block that could be had.
    bool Allocate(uint16_t paragraphs, uint16_t& segmentOrError, uint16_t& largest);
    bool Resize(uint16_t segment, uint16_t paragraphs, uint16_t& error, uint16_t& largest);
    bool Free(uint16_t segment, uint16_t& error);
    uint16_t LargestFreeBlock() const;

    // int 21h 4Ch.
    [[noreturn]] void Exit(uint8_t code);

private:
    struct Block {
        uint16_t Size = 0;  // paragraphs
        bool Used = false;
    };
    struct OpenFile {
        std::FILE* File = nullptr;      // a host file, or
        const uint8_t* Data = nullptr;  // a memory file's bytes
        size_t Size = 0;
        size_t Position = 0;
    };
    struct MemoryFile {
        std::string Name;
        const uint8_t* Data = nullptr;
        size_t Size = 0;
    };
    void Coalesce();
    uint16_t FreeHandle() const;
    static constexpr uint16_t kFirstFileHandle = 5;

    Memory& Mem;
    std::filesystem::path CurrentDir = ".";
    uint16_t FirstFree = kDefaultFirstFreeSegment;
    std::map<uint16_t, Block> Blocks;  // by segment, covering FirstFree..A000h
    std::map<uint16_t, OpenFile> Files;
    std::vector<MemoryFile> MemoryFiles;
};

}  // namespace pc
