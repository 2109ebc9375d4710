#include <algorithm>
#include <string>

#include "cubes/cubes.h"
#include "pc/run_time.h"

namespace cubes {

namespace {

// Header fields the loader reads (128 bytes, little-endian).
constexpr uint16_t kHeaderBytes = 128;
constexpr uint16_t kManufacturerAt = 0;
constexpr uint16_t kVersionAt = 1;
constexpr uint16_t kBitsPerPixelAt = 3;
constexpr uint16_t kYminAt = 6;
constexpr uint16_t kXmaxAt = 8;
constexpr uint16_t kYmaxAt = 10;
constexpr uint16_t kPlanesAt = 65;
constexpr uint16_t kBytesPerLineAt = 66;

constexpr uint8_t kManufacturer = 10;
constexpr uint8_t kVersion = 5;
constexpr uint8_t kPaletteMarker = 12;
constexpr uint16_t kPaletteBytes = 768;
// Header, marker and palette: a file shorter than this holds no picture at all.
constexpr uint32_t kFrameBytes = kHeaderBytes + 1 + kPaletteBytes;
// The 201st row lands in the hidden part of the video window.
constexpr int kMaxRows = 201;
constexpr size_t kMaxNameChars = 79;
constexpr uint16_t kRowBytesOnScreen = 320;
constexpr uint16_t kPictureParagraphs = kPictureBytes / 16;

// The loader's own variables (header, marker, palette) live in a small block of emulated memory
// that DOS reads into.
constexpr uint16_t kScratchParagraphs = (kFrameBytes + 15) / 16;
constexpr uint16_t kMarkerAt = kHeaderBytes;
constexpr uint16_t kPaletteAt = kHeaderBytes + 1;

struct Block {
    pc::Pc& Pc;
    uint16_t Segment = 0;
    bool Held = false;
    Block(pc::Pc& machine, uint16_t paragraphs) : Pc(machine) {
        uint16_t largest = 0;
        Held = Pc.DosServices.Allocate(std::max<uint16_t>(paragraphs, 1), Segment, largest);
        if (Held) std::fill_n(Pc.Mem.Linear(uint32_t(Segment) * 16), uint32_t(paragraphs) * 16, 0);
    }
    ~Block() {
        uint16_t error = 0;
        if (Held) Pc.DosServices.Free(Segment, error);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
};

struct OpenFile {
    pc::Pc& Pc;
    uint16_t Handle = 0;
    bool Open = false;
    OpenFile(pc::Pc& machine, std::string_view name) : Pc(machine) {
        Open = Pc.DosServices.Open(name, Handle);
    }
    ~OpenFile() {
        if (Open) Pc.DosServices.Close(Handle);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

// Reads `count` bytes of the file at its current position into seg:offset.
void ReadInto(pc::Pc& pc, uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count) {
    uint16_t got = 0;
    pc.DosServices.Read(handle, pc::FarPtr{offset, segment}, count, got);
}

// Run-length decoding into the destination: rows 320 bytes apart, 16-bit positions that wrap;
// stops when the packed bytes run out.
void DecodeRows(pc::Segment packed, uint16_t packedBytes, pc::Segment destination, int rows,
                uint16_t bytesPerLine) {
    uint32_t in = 0;
    uint16_t at = 0;
    for (int row = 0; row < rows; ++row) {
        uint32_t produced = 0;
        while (produced < bytesPerLine) {
            if (in >= packedBytes) return;
            const uint8_t b = packed[uint16_t(in++)];
            if (b >= 0xC0) {
                if (in >= packedBytes) return;  // a run count without its value
                const uint8_t value = packed[uint16_t(in++)];
                for (int k = 0; k < b - 0xC0; ++k) destination[at++] = value;
                produced += b - 0xC0;
            } else {
                destination[at++] = b;
                ++produced;
            }
        }
        // A run that overshot the row end shifts the rows that follow.
        at = uint16_t(at + kRowBytesOnScreen - bytesPerLine);
    }
}

}  // namespace

PcxStatus LoadPcxPicture(pc::Pc& pc, std::string_view name, uint16_t destinationSegment,
                         screen::Palette& palette) {
    name = name.substr(0, std::min(name.size(), kMaxNameChars));
    if (name.empty()) return PcxStatus::CannotOpen;
    OpenFile file(pc, name);
    if (!file.Open) return PcxStatus::CannotOpen;

    uint32_t length = 0, position = 0;
    uint16_t error = 0;
    pc.DosServices.Seek(file.Handle, 2, 0, length, error);
    pc.DosServices.Seek(file.Handle, 0, 0, position, error);

    Block scratch(pc, kScratchParagraphs);
    if (!scratch.Held) return PcxStatus::TooLarge;
    const pc::Segment vars = pc::Seg(pc, scratch.Segment);
    ReadInto(pc, file.Handle, scratch.Segment, 0, kHeaderBytes);
    if (vars[kManufacturerAt] != kManufacturer || vars[kVersionAt] != kVersion ||
        vars[kBitsPerPixelAt] != 8 || vars[kPlanesAt] != 1)
        return PcxStatus::BadFormat;

    const uint16_t ymin = vars.Read16(kYminAt);
    const uint16_t xmax = vars.Read16(kXmaxAt);
    const uint16_t ymax = vars.Read16(kYmaxAt);
    const uint16_t bytesPerLine = vars.Read16(kBytesPerLineAt);
    // The picture size is a 16-bit product: a 640 x 480 picture passes as 45,056 bytes.
    const uint16_t pictureBytes = uint16_t(uint32_t(uint16_t(xmax + 1)) * uint16_t(ymax + 1));
    if (pictureBytes > kPictureBytes) return PcxStatus::TooLarge;
    if (pc.DosServices.LargestFreeBlock() < kPictureParagraphs) return PcxStatus::TooLarge;
    if (length < kFrameBytes || length - kFrameBytes > kPictureBytes) return PcxStatus::TooLarge;

    const uint16_t packedBytes = uint16_t(length - kFrameBytes);
    {
        Block packed(pc, uint16_t((packedBytes + 15u) / 16u));
        if (!packed.Held) pc::RunTimeErrorExit(pc, pc::RunTimeError::kHeapOverflow);
        ReadInto(pc, file.Handle, packed.Segment, 0, packedBytes);
        const int rows = std::clamp(int(ymax) - int(ymin) + 1, 1, kMaxRows);
        DecodeRows(pc::Seg(pc, packed.Segment), packedBytes, pc::Seg(pc, destinationSegment), rows,
                   bytesPerLine);
    }

    ReadInto(pc, file.Handle, scratch.Segment, kMarkerAt, 1);
    if (vars[kMarkerAt] != kPaletteMarker) return PcxStatus::BadFormat;
    ReadInto(pc, file.Handle, scratch.Segment, kPaletteAt, kPaletteBytes);
    // 8-bit levels to the DAC's six bits.
    for (uint16_t i = 0; i < kPaletteBytes; ++i) palette[i] = uint8_t(vars[uint16_t(kPaletteAt + i)] >> 2);
    return PcxStatus::Loaded;
}

}  // namespace cubes
