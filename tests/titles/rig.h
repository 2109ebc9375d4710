// A fresh machine in mode 13h with the titles unit, and small glyph sets built in code.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "pc/pc.h"
#include "screen/screen.h"
#include "titles/titles.h"

namespace titles_test {

struct Rig {
    pc::Pc Pc;
    pc::ScriptedConsole Console;
    screen::Screen Scr;
    titles::Titles Titles;
    Rig() {
        Pc.Screen.View = &Console;
        screen::SetVideoMode(Pc, 0x13);
    }
    uint8_t Pixel(int x, int y) { return pc::Seg(Pc, screen::kVgaSegment)[uint16_t(320 * y + x)]; }
    uint16_t FreeParagraphs() const { return Pc.DosServices.LargestFreeBlock(); }
};

// A glyph record for a set built in code.
struct Record {
    uint8_t Code, Width, Height;
    std::vector<uint8_t> Pixels;  // width * height, or fewer for a broken record
};

// The 20-byte header, the records and, when asked, a palette; `Size` covers header and records.
struct BuiltSet {
    std::vector<uint8_t> Bytes;
    uint32_t Size = 0;
    titles::GlyphSet Set() const { return {Bytes, Size}; }
};
inline BuiltSet BuildSet(const std::vector<Record>& records, bool withPalette) {
    BuiltSet b;
    b.Bytes = {0xFE, 'Z', 'O', 'R', 0xFE, '9', '4', 0xFE, 'N', 'O', 'V', 'A', 'R', 'i', 'U', 'M', 0xFE, 0, 0, 7};
    for (const Record& r : records) {
        b.Bytes.push_back(r.Code);
        b.Bytes.push_back(r.Width);
        b.Bytes.push_back(r.Height);
        b.Bytes.insert(b.Bytes.end(), r.Pixels.begin(), r.Pixels.end());
    }
    b.Size = uint32_t(b.Bytes.size());
    if (withPalette)
        for (int i = 0; i < 768; ++i) b.Bytes.push_back(uint8_t((i * 7 + 3) & 0x3F));
    return b;
}

// Records frame by frame what a test wants to know about the display.
class FrameProbe : public pc::FrameSink {
public:
    template <typename F>
    explicit FrameProbe(F&& f) : Fn(std::forward<F>(f)) {}
    void OnFrame(const pc::Frame& frame) override { Fn(frame); }

private:
    std::function<void(const pc::Frame&)> Fn;
};

inline bool DacBlackFrom1(const uint8_t* dac) {
    for (int i = 3; i < 768; ++i)
        if (dac[i]) return false;
    return true;
}

}  // namespace titles_test
