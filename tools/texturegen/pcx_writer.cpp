#include "texturegen/pcx_writer.h"

#include "pc/little_endian.h"

namespace pcx {

namespace {
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t value) { pc::StoreLe16(&out[at], value); }
}  // namespace

void EncodeLine(const uint8_t* line, size_t count, std::vector<uint8_t>& out) {
    size_t i = 0;
    while (i < count) {
        const uint8_t value = line[i];
        size_t run = 1;
        while (i + run < count && run < 63 && line[i + run] == value) ++run;
        if (run > 1 || value >= 0xC0) out.push_back(uint8_t(0xC0 | run));
        out.push_back(value);
        i += run;
    }
}

std::vector<uint8_t> Encode(const Picture& picture) {
    std::vector<uint8_t> out(kHeaderBytes, 0);
    const uint16_t bytesPerLine = uint16_t(picture.Width + (picture.Width & 1));
    out[0] = 0x0A;  // manufacturer
    out[kVersionAt] = 5;
    out[2] = 1;     // run-length encoding
    out[kBitsPerPixelAt] = 8;
    Put16(out, 4, 0);
    Put16(out, 6, 0);
    Put16(out, kXmaxAt, uint16_t(picture.Width - 1));
    Put16(out, kYmaxAt, uint16_t(picture.Height - 1));
    Put16(out, 12, 72);  // resolution, dots per inch
    Put16(out, 14, 72);
    for (size_t i = 0; i < 48; ++i) out[16 + i] = picture.Palette[i];  // the first 16 colours
    out[kPlanesAt] = 1;
    Put16(out, kBytesPerLineAt, bytesPerLine);
    Put16(out, 68, 1);  // colour palette

    std::vector<uint8_t> line(bytesPerLine, 0);
    for (size_t y = 0; y < picture.Height; ++y) {
        for (size_t x = 0; x < picture.Width; ++x) line[x] = picture.Pixels[y * picture.Width + x];
        EncodeLine(line.data(), line.size(), out);
    }
    out.push_back(kPaletteMarker);
    out.insert(out.end(), picture.Palette.begin(), picture.Palette.end());
    return out;
}

}  // namespace pcx
