// glyphgen: writes the show's four glyph sets as a C++ source.
//
//   glyphgen --font FONT.txt --scenes SCENES.txt --out glyph_sets.cpp [--preview DIR]
//
// A set is the 20-byte header, the glyph records (code, width, height, pixels) and the 768-byte
// palette. The output is the same for the same sources: the renders use no random numbers and
// the quantiser is deterministic. --preview also writes each set as a PNG for looking at.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "glyphgen.h"

namespace {

using glyphgen::Glyph;
using glyphgen::GlyphSetData;

constexpr uint8_t kHeader[20] = {0xFE, 'Z', 'O', 'R', 0xFE, '9', '4', 0xFE, 'N', 'O',
                                 'V',  'A', 'R', 'i', 'U', 'M', 0xFE, 0x00, 0x00, 0x07};

struct SetOutput {
    const char* Name;   // the array's name in the titles unit
    size_t Size;        // the set's total size, header included, palette excluded
};
constexpr SetOutput kTitleOne = {"kTitleOneSet", 34715};
constexpr SetOutput kTitleTwo = {"kTitleTwoSet", 47708};
constexpr SetOutput kTitleThree = {"kTitleThreeSet", 28101};
constexpr SetOutput kFont = {"kFontSet", 10955};

std::vector<uint8_t> Serialise(const GlyphSetData& set) {
    std::vector<uint8_t> bytes(kHeader, kHeader + sizeof kHeader);
    for (const Glyph& g : set.Glyphs) {
        bytes.push_back(g.Code);
        bytes.push_back(g.Width);
        bytes.push_back(g.Height);
        bytes.insert(bytes.end(), g.Pixels.begin(), g.Pixels.end());
    }
    bytes.insert(bytes.end(), set.Palette.begin(), set.Palette.end());
    return bytes;
}

bool WriteArray(std::ostream& out, const SetOutput& set, const std::vector<uint8_t>& bytes) {
    if (bytes.size() != set.Size + 768) {
        std::fprintf(stderr, "glyphgen: %s is %zu bytes, expected %zu\n", set.Name, bytes.size() - 768,
                     set.Size);
        return false;
    }
    out << "alignas(16) const uint8_t " << set.Name << "Bytes[" << set.Size << " + 768] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n   ";
        out << ' ' << unsigned(bytes[i]) << ',';
    }
    out << "\n};\n\n";
    return true;
}

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, rgb.data() + size_t(y) * width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

// All glyphs of a set side by side on a black sheet, in the set's own colours, scaled up.
void Preview(const std::string& path, const GlyphSetData& set, int scale) {
    int width = 4, height = 4;
    for (const Glyph& g : set.Glyphs) {
        width += g.Width + 4;
        height = std::max(height, g.Height + 8);
    }
    int columns = set.Glyphs.size() > 1 ? 9 : 1;
    int rows = int((set.Glyphs.size() + columns - 1) / columns);
    int cellW = 0, cellH = 0;
    for (const Glyph& g : set.Glyphs) {
        cellW = std::max(cellW, int(g.Width) + 4);
        cellH = std::max(cellH, int(g.Height) + 4);
    }
    width = columns * cellW * scale;
    height = rows * cellH * scale;
    std::vector<uint8_t> rgb(size_t(width) * height * 3, 0);
    for (size_t n = 0; n < set.Glyphs.size(); ++n) {
        const Glyph& g = set.Glyphs[n];
        int ox = int(n % columns) * cellW + 2, oy = int(n / columns) * cellH + 2;
        for (int y = 0; y < g.Height; ++y)
            for (int x = 0; x < g.Width; ++x) {
                uint8_t v = g.Pixels[size_t(y) * g.Width + x];
                for (int j = 0; j < scale; ++j)
                    for (int i = 0; i < scale; ++i) {
                        size_t at = (size_t((oy + y) * scale + j) * width + (ox + x) * scale + i) * 3;
                        for (int k = 0; k < 3; ++k) rgb[at + k] = uint8_t(set.Palette[v * 3 + k] * 255 / 63);
                    }
            }
    }
    if (!WritePng(path, width, height, rgb)) std::fprintf(stderr, "glyphgen: cannot write %s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string fontPath, scenesPath, outPath, previewDir;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--font") fontPath = argv[i + 1];
        else if (opt == "--scenes") scenesPath = argv[i + 1];
        else if (opt == "--out") outPath = argv[i + 1];
        else if (opt == "--preview") previewDir = argv[i + 1];
    }
    if (fontPath.empty() || scenesPath.empty() || outPath.empty()) {
        std::fprintf(stderr, "usage: glyphgen --font FONT.txt --scenes SCENES.txt --out FILE.cpp [--preview DIR]\n");
        return 2;
    }
    GlyphSetData font;
    std::string error;
    if (!glyphgen::BuildFont(fontPath, font, error)) {
        std::fprintf(stderr, "glyphgen: %s: %s\n", fontPath.c_str(), error.c_str());
        return 1;
    }
    glyphgen::Scenes scenes;
    if (!glyphgen::ReadScenes(scenesPath, scenes, error)) {
        std::fprintf(stderr, "glyphgen: %s: %s\n", scenesPath.c_str(), error.c_str());
        return 1;
    }
    GlyphSetData one = glyphgen::QuantisePicture(glyphgen::RenderLogo(font, scenes), '1');
    GlyphSetData two = glyphgen::QuantisePicture(glyphgen::RenderSpheres(scenes), '1');
    GlyphSetData three = glyphgen::QuantisePicture(glyphgen::RenderPlanet(scenes), '1');

    std::ostringstream out;
    out << "// Generated by glyphgen from the font source and the title scenes; do not edit.\n"
        << "#include \"titles/glyph_sets.h\"\n\nnamespace titles {\n\n";
    bool ok = WriteArray(out, kTitleOne, Serialise(one)) && WriteArray(out, kTitleTwo, Serialise(two)) &&
              WriteArray(out, kTitleThree, Serialise(three)) && WriteArray(out, kFont, Serialise(font));
    if (!ok) return 1;
    out << "}  // namespace titles\n";
    std::ofstream file(outPath, std::ios::binary);
    file << out.str();
    if (!file) {
        std::fprintf(stderr, "glyphgen: cannot write %s\n", outPath.c_str());
        return 1;
    }
    if (!previewDir.empty()) {
        Preview(previewDir + "/font.png", font, 4);
        Preview(previewDir + "/title1.png", one, 3);
        Preview(previewDir + "/title2.png", two, 3);
        Preview(previewDir + "/title3.png", three, 3);
    }
    return 0;
}
