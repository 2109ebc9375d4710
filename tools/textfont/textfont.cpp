// textfont: the text mode's 8 x 16 font from PSF console fonts.
//
//   textfont --out FILE FONT.psf.gz [FONT.psf.gz ...]
//
// Each of the 256 character codes of code page 437 is looked up by its Unicode value in the
// fonts' Unicode tables, first font first; a few codes have a second choice (the solid triangles
// go by two names). The result is `host::kTextFont[256][16]`, one byte per scan line, bit 7 the
// leftmost dot. A code no font holds stops the build.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Code page 437 as the VGA's character generator draws it (00h blank, 01h-1Fh and 7Fh symbols).
constexpr char32_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Other names of the same picture.
const std::map<char32_t, std::u32string> kAlternates = {
    {0x25BA, U"\u25B6\u25B8"},  // black right-pointing pointer / triangle
    {0x25C4, U"\u25C0\u25C2"},  // black left-pointing pointer / triangle
    {0x00A0, U" "},             // no-break space
};

struct Font {
    std::string Path;
    std::vector<uint8_t> Glyphs;  // 16 bytes each
    std::map<char32_t, size_t> ByCode;
};

bool ReadGz(const std::string& path, std::vector<uint8_t>& data) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
    return gzclose(f) == Z_OK && n == 0;
}

uint32_t U32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

// Decodes one UTF-8 character of a PSF2 table; false at a malformed byte.
bool NextUtf8(const std::vector<uint8_t>& d, size_t& at, char32_t& c) {
    uint8_t b = d[at++];
    int more = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (more < 0) return false;
    c = more == 0 ? b : b & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        if (at >= d.size()) return false;
        c = (c << 6) | (d[at++] & 0x3F);
    }
    return true;
}

// PSF1 (36 04) and PSF2 (72 B5 4A 86) with their Unicode tables; 8 dots wide, 16 lines only.
bool LoadFont(const std::string& path, Font& font, std::string& error) {
    std::vector<uint8_t> d;
    font.Path = path;
    if (!ReadGz(path, d)) return error = "cannot read " + path, false;
    size_t glyphCount = 0, glyphsAt = 0, tableAt = 0;
    bool psf2 = false;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        if (d[3] != 16) return error = path + " is not 16 lines high", false;
        glyphCount = (d[2] & 1) ? 512 : 256;
        if (!(d[2] & 2)) return error = path + " has no Unicode table", false;
        glyphsAt = 4;
    } else if (d.size() >= 32 && U32(d, 0) == 0x864AB572) {
        psf2 = true;
        glyphsAt = U32(d, 8);
        glyphCount = U32(d, 16);
        if (U32(d, 20) != 16 || U32(d, 24) != 16 || U32(d, 28) != 8)
            return error = path + " is not an 8 x 16 font", false;
        if (!(U32(d, 12) & 1)) return error = path + " has no Unicode table", false;
    } else {
        return error = path + " is not a PSF font", false;
    }
    tableAt = glyphsAt + glyphCount * 16;
    if (tableAt > d.size()) return error = path + " is cut short", false;
    font.Glyphs.assign(d.begin() + long(glyphsAt), d.begin() + long(tableAt));
    size_t at = tableAt;
    for (size_t g = 0; g < glyphCount && at < d.size(); ++g) {
        bool inSequence = false;  // after the separator come combining sequences: not single codes
        for (;;) {
            if (psf2) {
                if (at >= d.size()) break;
                if (d[at] == 0xFF) { ++at; break; }
                if (d[at] == 0xFE) { ++at; inSequence = true; continue; }
                char32_t c;
                if (!NextUtf8(d, at, c)) return error = path + " has a malformed Unicode table", false;
                if (!inSequence) font.ByCode.emplace(c, g);
            } else {
                if (at + 2 > d.size()) break;
                uint16_t c = uint16_t(d[at] | d[at + 1] << 8);
                at += 2;
                if (c == 0xFFFF) break;
                if (c == 0xFFFE) { inSequence = true; continue; }
                if (!inSequence) font.ByCode.emplace(c, g);
            }
        }
    }
    return true;
}

const uint8_t* Find(const std::vector<Font>& fonts, char32_t c) {
    for (const Font& f : fonts)
        if (auto it = f.ByCode.find(c); it != f.ByCode.end()) return &f.Glyphs[it->second * 16];
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    std::vector<Font> fonts;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
            continue;
        }
        Font f;
        std::string error;
        if (!LoadFont(a, f, error)) {
            std::fprintf(stderr, "textfont: %s\n", error.c_str());
            return 1;
        }
        fonts.push_back(std::move(f));
    }
    if (out.empty() || fonts.empty()) {
        std::fprintf(stderr, "usage: textfont --out FILE FONT.psf.gz [FONT.psf.gz ...]\n");
        return 2;
    }
    uint8_t table[256][16] = {};
    for (int code = 1; code < 256; ++code) {
        const uint8_t* glyph = Find(fonts, kCp437[code]);
        if (auto alt = kAlternates.find(kCp437[code]); !glyph && alt != kAlternates.end())
            for (char32_t c : alt->second)
                if (!glyph) glyph = Find(fonts, c);
        if (!glyph) {
            std::fprintf(stderr, "textfont: no font holds character %02Xh (U+%04X)\n", code, unsigned(kCp437[code]));
            return 1;
        }
        std::memcpy(table[code], glyph, 16);
    }
    std::FILE* f = std::fopen(out.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "textfont: cannot write %s\n", out.c_str());
        return 1;
    }
    std::fprintf(f, "// Generated by tools/textfont from console fonts: code page 437, 8 x 16 dots.\n"
                    "#include \"host/core/text_font.h\"\n\nnamespace host {\n\nconst uint8_t kTextFont[256][16] = {\n");
    for (int code = 0; code < 256; ++code) {
        std::fprintf(f, "    {");
        for (int line = 0; line < 16; ++line) std::fprintf(f, "0x%02X%s", table[code][line], line < 15 ? ", " : "");
        std::fprintf(f, "},  // %02Xh\n", code);
    }
    std::fprintf(f, "};\n\n}  // namespace host\n");
    return std::fclose(f) == 0 ? 0 : 1;
}
