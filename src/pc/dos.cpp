/*
 * Keeps the program segment prefix and the environment block in emulated memory, and the tables of
 * open files and memory blocks in host structures. Open enters a handle backed by either a memory
 * file or a host file, and the later file calls tell the two apart by the entry's Data and File
 * pointers. Allocate, Resize and Free share one map of blocks, ordered by segment and covering the
 * memory from the first free segment to the top without gaps. Coalesce joins free neighbours after
 * a block shrinks or is freed.
 */
#include "pc/dos.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace pc {

Dos::Dos(Memory& memory) : Mem(memory) {
    Segment psp = Mem.Seg(kPspSegment);
    psp[0] = 0xCD;
    psp[1] = 0x20;
    psp.Write16(0x02, kMemoryTopSegment);
    psp.Write16(0x2C, kEnvironmentSegment);
    SetCommandTail("");
    SetEnvironment({});
    SetFirstFreeSegment(kDefaultFirstFreeSegment);
}

Dos::~Dos() {
    for (auto& [h, f] : Files)
        if (f.File) std::fclose(f.File);
}

void Dos::SetCommandTail(std::string_view tail) {
    Segment psp = Mem.Seg(kPspSegment);
    // The tail shares the last 128 bytes of the PSP with its length byte at 80h and the closing
    // 0Dh: after 126 characters the 0Dh lands at FFh.
    size_t n = std::min<size_t>(tail.size(), 126);
    psp[0x80] = uint8_t(n);
    for (size_t i = 0; i < n; ++i) psp[uint16_t(0x81 + i)] = uint8_t(tail[i]);
    psp[uint16_t(0x81 + n)] = 0x0D;
}

std::string Dos::CommandTail() const {
    const uint8_t* psp = Mem.Bytes.data() + uint32_t(kPspSegment) * 16;
    // The length byte lies in emulated memory and may have been overwritten, so it is limited
    // again.
    size_t n = std::min<size_t>(psp[0x80], 126);
    return std::string(reinterpret_cast<const char*>(psp + 0x81), n);
}

void Dos::SetEnvironment(const std::vector<std::string>& entries) {
    // ASCIZ strings, an empty one, a word 1 and the program's path; the block ends before the PSP.
    constexpr size_t kRoom = (kPspSegment - kEnvironmentSegment) * 16;
    std::vector<uint8_t> block;
    for (const std::string& e : entries) {
        // The 16 bytes held back cover the closing zero, the word and the path with its
        // terminator: 1 + 2 + 11 = 14. The room is 272 bytes, and the first entry that does not
        // fit ends the list, even if a later one would fit.
        if (block.size() + e.size() + 1 + 16 > kRoom) break;
        block.insert(block.end(), e.begin(), e.end());
        block.push_back(0);
    }
    block.push_back(0);
    const char kPath[] = "C:\\KYV.EXE";
    block.push_back(1);
    block.push_back(0);
    block.insert(block.end(), kPath, kPath + sizeof kPath);
    uint8_t* env = Mem.Linear(uint32_t(kEnvironmentSegment) * 16);
    // Clears the whole room, so nothing of a longer earlier block remains.
    std::memset(env, 0, kRoom);
    std::memcpy(env, block.data(), std::min(block.size(), kRoom));
}

bool Dos::GetEnv(std::string_view name, std::string& value) const {
    constexpr size_t kRoom = (kPspSegment - kEnvironmentSegment) * 16;
    const char* env = reinterpret_cast<const char*>(Mem.Bytes.data() + uint32_t(kEnvironmentSegment) * 16);
    size_t i = 0;
    while (i < kRoom && env[i]) {
        // The length is bounded by the room left, so the walk stays inside the block even if its
        // zeros were overwritten.
        size_t len = strnlen(env + i, kRoom - i);
        std::string_view entry(env + i, len);
        size_t eq = entry.find('=');
        // Names must match exactly, case included, and an entry without '=' is passed over. The
        // split is at the first '=': A=B=C gives B=C.
        if (eq != std::string_view::npos && entry.substr(0, eq) == name) {
            value = std::string(entry.substr(eq + 1));
            return true;
        }
        i += len + 1;
    }
    return false;
}

void Dos::SetFirstFreeSegment(uint16_t segment) {
    FirstFree = segment;
    // Forgets every allocation and leaves one free block: a segment of 1200h gives 8E00h
    // paragraphs up to A000h.
    Blocks.clear();
    Blocks[segment] = Block{uint16_t(kMemoryTopSegment - segment), false};
}

namespace {
// DOS names are case-insensitive.
bool SameDosName(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The cast keeps negative char values out of tolower.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
           });
}
}  // namespace

// As DOS does, the lowest handle not in use above the five standard ones, so a long run of
// opens and closes never runs out of numbers.
uint16_t Dos::FreeHandle() const {
    uint16_t h = kFirstFileHandle;
    while (Files.count(h)) ++h;
    return h;
}

void Dos::SetMemoryFile(std::string_view name, const uint8_t* data, size_t size) {
    // The old entry goes first, so a name is held once. Handles already open keep their own
    // pointer to the old bytes.
    std::erase_if(MemoryFiles, [&](const MemoryFile& f) { return SameDosName(f.Name, name); });
    if (data) MemoryFiles.push_back(MemoryFile{std::string(name), data, size});
}

bool Dos::Open(std::string_view name, uint16_t& handleOrError) {
    // Names stay inside the current directory: no drive, no separators, no parent.
    if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos || name == "." || name == "..") {
        handleOrError = DosError::kFileNotFound;
        return false;
    }
    for (const MemoryFile& m : MemoryFiles) {
        if (!SameDosName(m.Name, name)) continue;
        // With the five standard handles this makes 20, the size of DOS's default handle table.
        if (Files.size() >= 15) {
            handleOrError = DosError::kNoHandles;
            return false;
        }
        const uint16_t h = FreeHandle();
        Files[h] = OpenFile{nullptr, m.Data, m.Size, 0};
        handleOrError = h;
        return true;
    }
    std::filesystem::path path = CurrentDir / std::string(name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        // DOS names are case-insensitive
        bool found = false;
        for (const auto& entry : std::filesystem::directory_iterator(CurrentDir, ec)) {
            if (SameDosName(entry.path().filename().string(), name) && entry.is_regular_file(ec)) {
                path = entry.path();
                found = true;
                break;
            }
        }
        if (!found) {
            handleOrError = DosError::kFileNotFound;
            return false;
        }
    }
    // Tested after the lookup, so a missing file reports kFileNotFound even with the table full,
    // and before fopen, so no host file is left open on this failure.
    if (Files.size() >= 15) {
        handleOrError = DosError::kNoHandles;
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        handleOrError = DosError::kAccessDenied;
        return false;
    }
    const uint16_t h = FreeHandle();
    Files[h] = OpenFile{f};
    handleOrError = h;
    return true;
}

bool Dos::Read(uint16_t handle, FarPtr dest, uint16_t count, uint16_t& readOrError) {
    auto it = Files.find(handle);
    if (it == Files.end()) {
        readOrError = DosError::kInvalidHandle;
        return false;
    }
    OpenFile& file = it->second;
    // Nothing asked, nothing read (and no buffer to hand on).
    if (count == 0) {
        readOrError = 0;
        return true;
    }
    // DOS writes through DS:DX; keep inside memory
    if (file.Data) {
        // Seek can leave Position past Size, so they are compared before the unsigned subtraction.
        // With Size 100, Position 90 and a count of 32, got is 10.
        const size_t got = std::min<size_t>(count, file.Position < file.Size ? file.Size - file.Position : 0);
        const size_t copied = got ? Mem.CopyIn(dest.Linear(), file.Data + file.Position, got) : 0;
        file.Position += copied;
        readOrError = uint16_t(copied);
        return true;
    }
    std::vector<uint8_t> buffer(count);
    size_t got = std::fread(buffer.data(), 1, count, file.File);
    readOrError = uint16_t(got ? Mem.CopyIn(dest.Linear(), buffer.data(), got) : 0);
    return true;
}

bool Dos::Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position, uint16_t& error) {
    auto it = Files.find(handle);
    if (it == Files.end() || origin > 2) {
        error = it == Files.end() ? DosError::kInvalidHandle : 0x01;
        return false;
    }
    OpenFile& file = it->second;
    if (file.Data) {
        // Signed 64-bit arithmetic lets the sum go below 0 before it is limited: size 100, origin
        // 2 and offset -120 give -20, kept as 0. There is no upper limit, and a read past the end
        // returns 0 bytes.
        int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(file.Position) : int64_t(file.Size);
        // DOS allows a place before the start; the next read then fails, so keep it at 0
        file.Position = size_t(std::max<int64_t>(base + offset, 0));
        position = uint32_t(file.Position);
        error = 0;
        return true;
    }
    std::FILE* f = file.File;
    long base = 0;
    if (origin == 1) base = std::ftell(f);
    if (origin == 2) {
        std::fseek(f, 0, SEEK_END);
        base = std::ftell(f);
    }
    long target = base + offset;
    if (target < 0) target = 0;  // DOS allows it; the next read then fails, so keep it at 0
    std::fseek(f, target, SEEK_SET);
    position = uint32_t(std::ftell(f));
    error = 0;
    return true;
}

bool Dos::Close(uint16_t handle) {
    auto it = Files.find(handle);
    if (it == Files.end()) return false;
    if (it->second.File) std::fclose(it->second.File);
    Files.erase(it);
    return true;
}

uint16_t Dos::LargestFreeBlock() const {
    uint16_t best = 0;
    for (const auto& [seg, b] : Blocks)
        if (!b.Used) best = std::max(best, b.Size);
    return best;
}

bool Dos::Allocate(uint16_t paragraphs, uint16_t& segmentOrError, uint16_t& largest) {
    // On DOS even an empty block has its control block's paragraph; one paragraph here, so two
    // blocks never share a segment.
    paragraphs = std::max<uint16_t>(paragraphs, 1);
    for (auto& [seg, b] : Blocks) {
        if (b.Used || b.Size < paragraphs) continue;
        // The lowest free block that is large enough is split, its front used. Asking 100h of a
        // block at 1200h with 8E00h paragraphs leaves a free one at 1300h with 8D00h.
        if (b.Size > paragraphs) Blocks[uint16_t(seg + paragraphs)] = Block{uint16_t(b.Size - paragraphs), false};
        b.Size = paragraphs;
        b.Used = true;
        segmentOrError = seg;
        largest = paragraphs;
        return true;
    }
    segmentOrError = DosError::kOutOfMemory;
    // DOS programs commonly ask for FFFFh paragraphs just to learn this figure from the failure.
    largest = LargestFreeBlock();
    return false;
}

bool Dos::Resize(uint16_t segment, uint16_t paragraphs, uint16_t& error, uint16_t& largest) {
    paragraphs = std::max<uint16_t>(paragraphs, 1);  // as in Allocate
    auto it = Blocks.find(segment);
    if (it == Blocks.end() || !it->second.Used) {
        error = DosError::kBadBlock;
        largest = 0;
        return false;
    }
    Block& b = it->second;
    if (paragraphs <= b.Size) {
        if (paragraphs < b.Size) Blocks[uint16_t(segment + paragraphs)] = Block{uint16_t(b.Size - paragraphs), false};
        b.Size = paragraphs;
        // The tail just cut off may now lie against a free block, and growing looks at one
        // following block only, so the two must be joined.
        Coalesce();
        error = 0;
        largest = paragraphs;
        return true;
    }
    auto next = std::next(it);
    uint32_t available = b.Size;
    // A block is never moved, so it can grow only into a free block directly after it. On failure
    // it keeps its size, and largest tells how far it could have grown.
    if (next != Blocks.end() && !next->second.Used && next->first == segment + b.Size) available += next->second.Size;
    if (available < paragraphs) {
        error = DosError::kOutOfMemory;
        largest = uint16_t(available);
        return false;
    }
    uint32_t rest = available - paragraphs;
    // The old free entry must go before the remainder is entered at a higher segment, or the two
    // would overlap. Erasing it from the map leaves b valid.
    if (next != Blocks.end() && !next->second.Used && next->first == segment + b.Size) Blocks.erase(next);
    b.Size = paragraphs;
    if (rest) Blocks[uint16_t(segment + paragraphs)] = Block{uint16_t(rest), false};
    error = 0;
    largest = paragraphs;
    return true;
}

bool Dos::Free(uint16_t segment, uint16_t& error) {
    auto it = Blocks.find(segment);
    if (it == Blocks.end() || !it->second.Used) {
        error = DosError::kBadBlock;
        return false;
    }
    it->second.Used = false;
    Coalesce();
    error = 0;
    return true;
}

void Dos::Coalesce() {
    for (auto it = Blocks.begin(); it != Blocks.end();) {
        auto next = std::next(it);
        if (next != Blocks.end() && !it->second.Used && !next->second.Used &&
            uint32_t(it->first) + it->second.Size == next->first) {
            // The iterator stays on the enlarged block, so a longer run collapses too: free blocks
            // of 100h, 80h and 80h paragraphs from 1200h become one of 200h.
            it->second.Size = uint16_t(it->second.Size + next->second.Size);
            Blocks.erase(next);
        } else {
            it = next;
        }
    }
}

// The exception must not have to cross a noexcept function or a destructor on its way up, since
// that would terminate the process.
void Dos::Exit(uint8_t code) { throw ProgramExit{code}; }

}  // namespace pc
