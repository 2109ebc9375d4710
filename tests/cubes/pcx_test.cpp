/*
 * Writes PCX files into a folder of the running test, loads them through the emulated DOS and
 * checks the status, the decoded pixels, the palette and the memory given back. The files come
 * from the project's own encoder, whole or with bytes altered, from packed bytes put together by
 * hand, and once from an external converter. The rig fills the destination and the palette with
 * known values beforehand, so the tests can also see what the loader left alone. A rig must exist
 * before its file is written, because building it empties the folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cubes/cubes.h"
#include "fileout/file_out.h"
#include "texturegen/pcx_writer.h"

namespace {

namespace fs = std::filesystem;
using cubes::LoadPcxPicture;
using cubes::PcxStatus;

// Linear address 60000h. The rig does not allocate this segment through DOS, so it plays no part
// in the MemoryReturned count.
constexpr uint16_t kDestination = 0x6000;
constexpr uint8_t kUntouched = 0xEE;

fs::path FixtureDir() {
    // Works inside a running test alone; elsewhere there is no current test to name the folder
    // after.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::path(KYV_BINARY_DIR) / "tests" / "cubes" / "pcx_fixtures" / info->name();
    // Emptying the folder keeps a file of an earlier case or run from being loaded by mistake when
    // a loop builds a new rig.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(fileout::SaveFile(path.string(), bytes)) << path;
}

// A picture whose pixel values tell their position; the palette uses every level.
// Pixels change every `run` columns.
pcx::Picture Pattern(uint16_t width, uint16_t height, int run = 3) {
    pcx::Picture p;
    p.Width = width;
    p.Height = height;
    p.Pixels.resize(size_t(width) * height);
    // With runs of 3, the pixel at x = 17, y = 100 is 5 * 5 + 100 * 7 = 725, stored as 725 - 512 =
    // 213. A larger `run` gives longer runs and so a smaller packed file.
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) p.Pixels[y * width + x] = uint8_t((x / run) * 5 + y * 7);
    for (int i = 0; i < 768; ++i) p.Palette[i] = uint8_t(255 - i % 256);
    return p;
}

// A PCX file put together by hand: the header of a width x height picture, then the given packed
// bytes, the marker and the palette.
std::vector<uint8_t> HandMade(uint16_t width, uint16_t height, uint16_t bytesPerLine,
                              const std::vector<uint8_t>& packed, uint8_t marker = pcx::kPaletteMarker) {
    pcx::Picture p = Pattern(width, height);
    std::vector<uint8_t> file = pcx::Encode(p);
    // Cuts off the encoder's pixel data, marker and palette, keeping a valid header to build on.
    file.resize(pcx::kHeaderBytes);
    // Stored low byte first.
    file[pcx::kBytesPerLineAt] = uint8_t(bytesPerLine);
    file[pcx::kBytesPerLineAt + 1] = uint8_t(bytesPerLine >> 8);
    file.insert(file.end(), packed.begin(), packed.end());
    file.push_back(marker);
    file.insert(file.end(), p.Palette.begin(), p.Palette.end());
    return file;
}

struct PcxRig {
    pc::Pc Machine;
    fs::path Dir = FixtureDir();
    screen::Palette Palette = {};
    PcxRig() {
        Machine.DosServices.SetCurrentDirectory(Dir);
        std::fill_n(Machine.Mem.Linear(uint32_t(kDestination) * 16), 0x10000, kUntouched);
        // A level that stays 3Fh in the whole palette shows that the loader did not set it.
        Palette.fill(0x3F);
    }
    PcxStatus Load(std::string_view name) { return LoadPcxPicture(Machine, name, kDestination, Palette); }
    uint8_t At(uint16_t offset) { return pc::Seg(Machine, kDestination)[offset]; }
    // Every block taken was given back.
    bool MemoryReturned() { return Machine.DosServices.LargestFreeBlock() == pc::kMemoryTopSegment - pc::kDefaultFirstFreeSegment; }
};

TEST(LoadPcxPicture, StatusCodes) {
    // Changes one byte of an otherwise valid file, so a rejection can be put down to that byte.
    auto withByte = [](size_t at, uint8_t value) {
        std::vector<uint8_t> f = pcx::Encode(Pattern(16, 8));
        f[at] = value;
        return f;
    };
    // runs of 16 keep the packed 640 x 480 picture under 64000 bytes
    auto sized = [](uint16_t width, uint16_t height) { return pcx::Encode(Pattern(width, height, 16)); };
    // every byte C0h or more and unlike its neighbour: two packed bytes a pixel, 128,000 in all
    auto overlong = [] {
        pcx::Picture p = Pattern(320, 200);
        for (size_t i = 0; i < p.Pixels.size(); ++i) p.Pixels[i] = uint8_t(0xC0 + i % 2);
        return pcx::Encode(p);
    };
    std::vector<uint8_t> shortFile = pcx::Encode(Pattern(16, 8));
    shortFile.resize(896);  // a valid header, and one byte short of header, marker and palette
    std::vector<uint8_t> headerOnly = pcx::Encode(Pattern(16, 8));
    headerOnly.resize(128);

    // The file is saved as a.pcx whatever `name` says; `name` is what the loader is asked for.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;  // empty: no file
        std::string name;
        PcxStatus status;
    };
    // 321 * 200 = 64200 is over the limit of 64000, but 640 * 480 = 307200 is 45056 in 16 bits and
    // passes. Header, marker and palette take 128 + 1 + 768 = 897 bytes, so the marker stands 769
    // bytes before the end, and a shorter file leaves a negative length for the picture data.
    const Case cases[] = {
        {"missing file", {}, "kyv.001", PcxStatus::CannotOpen},
        {"empty name", {}, "", PcxStatus::CannotOpen},
        {"manufacturer not 10", withByte(0, 11), "a.pcx", PcxStatus::BadFormat},
        {"version 4", withByte(pcx::kVersionAt, 4), "a.pcx", PcxStatus::BadFormat},
        {"4 bits per pixel", withByte(pcx::kBitsPerPixelAt, 4), "a.pcx", PcxStatus::BadFormat},
        {"three planes", withByte(pcx::kPlanesAt, 3), "a.pcx", PcxStatus::BadFormat},
        {"marker not 12", withByte(pcx::Encode(Pattern(16, 8)).size() - 769, 13), "a.pcx", PcxStatus::BadFormat},
        {"320 x 200 is exactly 64000", sized(320, 200), "a.pcx", PcxStatus::Loaded},
        {"321 x 200 is too big", sized(321, 200), "a.pcx", PcxStatus::TooLarge},
        {"640 x 480 passes the 16-bit product", sized(640, 480), "a.pcx", PcxStatus::Loaded},
        {"packed data over 64000 bytes", overlong(), "a.pcx", PcxStatus::TooLarge},
        {"896 bytes", shortFile, "a.pcx", PcxStatus::TooLarge},
        {"a header alone", headerOnly, "a.pcx", PcxStatus::TooLarge},
        // 897 bytes: the read of the picture data asks for nothing
        {"header, marker and palette without picture data", HandMade(1, 1, 1, {}), "a.pcx", PcxStatus::Loaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcxRig rig;
        if (!c.file.empty()) Write(rig.Dir / "a.pcx", c.file);
        EXPECT_EQ(rig.Load(c.name), c.status);
        // Checked for the failures too: a load that gives up must still free what it took.
        EXPECT_TRUE(rig.MemoryReturned());
    }
}

TEST(LoadPcxPicture, FilesTooShortForAHeaderAreRejected) {
    for (size_t size : {0, 1, 50, 127}) {
        SCOPED_TRACE(size);
        PcxRig rig;
        std::vector<uint8_t> f = pcx::Encode(Pattern(16, 8));
        f.resize(size);
        Write(rig.Dir / "a.pcx", f);
        // Accepts whichever error comes back; what counts is that the load fails and the first
        // destination byte is not written. Size 0 is an existing but empty file, unlike the
        // missing one above.
        EXPECT_NE(rig.Load("a.pcx"), PcxStatus::Loaded);
        EXPECT_EQ(rig.At(0), kUntouched);
    }
}

TEST(LoadPcxPicture, NoMemoryForThePictureGivesStatus3) {
    // 3999 paragraphs are 63984 bytes. The 16 x 8 picture would fit easily, yet the load must
    // fail, because the block asked for does not shrink with the file.
    PcxRig rig;
    Write(rig.Dir / "a.pcx", pcx::Encode(Pattern(16, 8)));
    uint16_t segment = 0, largest = 0;
    // leave 3999 paragraphs, one short of 64000 bytes
    ASSERT_TRUE(rig.Machine.DosServices.Allocate(
        uint16_t(rig.Machine.DosServices.LargestFreeBlock() - 3999), segment, largest));
    EXPECT_EQ(rig.Load("a.pcx"), PcxStatus::TooLarge);
}

TEST(LoadPcxPicture, OnlyTheFirst79CharactersOfTheNameCount) {
    PcxRig rig;
    // The file on disk has the 79-character name and the request is 86 characters long, so the
    // load can succeed only if the rest is cut off.
    const std::string name(79, 'k');
    Write(rig.Dir / name, pcx::Encode(Pattern(16, 8)));
    EXPECT_EQ(rig.Load(name + "ignored"), PcxStatus::Loaded);
}

TEST(LoadPcxPicture, DecodesA320x200PictureAndItsPalette) {
    PcxRig rig;
    const pcx::Picture p = Pattern(320, 200);
    Write(rig.Dir / "a.pcx", pcx::Encode(p));
    ASSERT_EQ(rig.Load("a.pcx"), PcxStatus::Loaded);
    for (uint32_t i = 0; i < 64000; ++i) ASSERT_EQ(rig.At(uint16_t(i)), p.Pixels[i]) << i;
    // The byte just past 200 * 320 pixels must survive.
    EXPECT_EQ(rig.At(64000), kUntouched);
    // The file holds 8-bit levels and the palette 6-bit ones, so 255 becomes 63.
    for (int i = 0; i < 768; ++i) ASSERT_EQ(rig.Palette[i], p.Palette[i] >> 2) << i;
    EXPECT_TRUE(rig.MemoryReturned());
}

TEST(LoadPcxPicture, MarkerNot12LeavesThePaletteButDecodesThePicture) {
    PcxRig rig;
    const pcx::Picture p = Pattern(320, 200);
    std::vector<uint8_t> f = pcx::Encode(p);
    f[f.size() - 769] = 0;
    Write(rig.Dir / "a.pcx", f);
    EXPECT_EQ(rig.Load("a.pcx"), PcxStatus::BadFormat);
    // A caller that gets BadFormat cannot count on the destination being unchanged: the pixels are
    // already there.
    EXPECT_EQ(rig.At(100 * 320 + 17), p.Pixels[100 * 320 + 17]);
    EXPECT_TRUE(std::all_of(rig.Palette.begin(), rig.Palette.end(), [](uint8_t v) { return v == 0x3F; }));
}

TEST(LoadPcxPicture, A640x480PictureShowsItsTopLeftCorner) {
    PcxRig rig;
    const pcx::Picture p = Pattern(640, 480, 16);
    // Makes sure the packed data stay within the limit; otherwise the load would fail for its size
    // and not reach the row layout tested here.
    ASSERT_LE(pcx::Encode(p).size() - 897, 64000u);
    Write(rig.Dir / "a.pcx", pcx::Encode(p));
    ASSERT_EQ(rig.Load("a.pcx"), PcxStatus::Loaded);
    // rows start 320 apart and each overwrites the right half of the one before
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 320; ++x) ASSERT_EQ(rig.At(uint16_t(y * 320 + x)), p.Pixels[y * 640 + x]) << x << "," << y;
    // the 201st row lands in the hidden part of the window, whole
    for (uint32_t x = 0; x < 640; ++x) ASSERT_EQ(rig.At(uint16_t(64000 + x)), p.Pixels[200 * 640 + x]) << x;
    // Row 200 runs from 64000 to 64639 and keeps its right half because no row follows it.
    // Decoding must stop there, since rows further down would pass the end of the 64 KB segment
    // and wrap.
    EXPECT_EQ(rig.At(64640), kUntouched);
}

TEST(LoadPcxPicture, RunsAcrossTheRowEndShiftTheFollowingRows) {
    PcxRig rig;
    // 4 bytes a row: a run of 5 overshoots by one; a run of 0 writes nothing but uses its value
    Write(rig.Dir / "a.pcx", HandMade(4, 2, 4, {0xC5, 0x09, 0xC0, 0x77, 0x03, 0x04, 0x05, 0x06}));
    ASSERT_EQ(rig.Load("a.pcx"), PcxStatus::Loaded);
    // The run C5h 09h fills offsets 0 to 4, one more than the row holds. The next row then starts
    // at 320 + 1 = 321 instead of 320. There C0h 77h writes nothing, and 03h to 06h land on 321 to
    // 324.
    for (uint16_t i = 0; i < 5; ++i) EXPECT_EQ(rig.At(i), 0x09) << i;
    EXPECT_EQ(rig.At(5), kUntouched);
    EXPECT_EQ(rig.At(320), kUntouched);
    EXPECT_EQ(rig.At(321), 0x03);
    EXPECT_EQ(rig.At(324), 0x06);
    EXPECT_EQ(rig.At(325), kUntouched);
}

TEST(LoadPcxPicture, StopsWhereThePackedDataRunOut) {
    const pcx::Picture p = Pattern(320, 200);
    std::vector<uint8_t> whole = pcx::Encode(p);
    // the packed bytes of the first ten rows
    std::vector<uint8_t> tenRows;
    for (size_t y = 0; y < 10; ++y) pcx::EncodeLine(&p.Pixels[y * 320], 320, tenRows);
    struct Case {
        const char* what;
        std::vector<uint8_t> packed;
    };
    std::vector<uint8_t> cutInARun = tenRows;
    cutInARun.push_back(0xC3);  // a run count whose value byte is missing
    const Case cases[] = {{"after ten rows", tenRows}, {"inside a run", cutInARun}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcxRig rig;
        // The header still promises 200 rows, while the data end after ten. The load must count as
        // successful, keep the ten rows and leave the rest of the window alone.
        std::vector<uint8_t> f(pcx::kHeaderBytes + c.packed.size() + 769);
        std::copy_n(whole.begin(), pcx::kHeaderBytes, f.begin());
        std::copy(c.packed.begin(), c.packed.end(), f.begin() + pcx::kHeaderBytes);
        std::copy(whole.end() - 769, whole.end(), f.end() - 769);
        Write(rig.Dir / "a.pcx", f);
        EXPECT_EQ(rig.Load("a.pcx"), PcxStatus::Loaded);
        EXPECT_EQ(rig.At(9 * 320 + 319), p.Pixels[9 * 320 + 319]);
        // In the second case this also shows that a count without its value byte writes nothing.
        for (uint32_t i = 10 * 320; i < 0x10000; ++i) ASSERT_EQ(rig.At(uint16_t(i)), kUntouched) << i;
        // The palette is found from the end of the file, so the short data do not shift it.
        EXPECT_EQ(rig.Palette[3], p.Palette[3] >> 2);
    }
}

// An indexed picture written by the image tools decodes to the same colours at every pixel.
TEST(LoadPcxPicture, ReadsAPictureWrittenByAnImageEditor) {
    if (std::system("identify -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
    PcxRig rig;
    // 37 x 23: an odd width, which the converter writes without padding
    constexpr int kW = 37, kH = 23, kColours = 40;
    std::vector<uint8_t> rgb;
    // The levels are multiples of 4 up to 252, so the shift to 6 bits loses nothing and the
    // comparison can be exact. 37 is odd, so i * 37 mod 64 differs for the 40 values of i and no
    // two colours coincide.
    auto colour = [](int i, int c) { return uint8_t(((i * (c == 0 ? 37 : c == 1 ? 11 : 23)) % 64) * 4); };
    std::string ppm = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) ppm.push_back(char(colour((x * 3 + y * 7) % kColours, c)));
    {
        // The inner block closes the stream, so the file is complete before the converter reads
        // it.
        std::ofstream out(rig.Dir / "in.ppm", std::ios::binary);
        out << ppm;
    }
    const std::string command = "convert \"" + (rig.Dir / "in.ppm").string() + "\" -colors 256 \"" +
                                (rig.Dir / "b.pcx").string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_EQ(rig.Load("b.pcx"), PcxStatus::Loaded);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // The converter may number its colours in its own order, so the test looks up the
            // colour through the loaded palette instead of comparing indices.
            const uint8_t index = rig.At(uint16_t(y * 320 + x));
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(rig.Palette[index * 3 + c], colour((x * 3 + y * 7) % kColours, c) >> 2)
                    << x << "," << y << " component " << c;
        }
    }
    // A padding byte written after the 37 pixels of the first row would show up here.
    EXPECT_EQ(rig.At(kW), kUntouched);
}

}  // namespace
