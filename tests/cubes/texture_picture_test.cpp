#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cubes/cubes.h"
#include "texturegen/texture_picture.h"

namespace {

namespace fs = std::filesystem;

const fs::path kPicture = fs::path(KYV_ASSET_DIR) / "kyv.001";

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(TexturePicture, IsAVersion5PcxOf320x200WithItsPaletteAtTheEnd) {
    const std::vector<uint8_t> f = ReadAll(kPicture);
    ASSERT_GT(f.size(), 897u) << kPicture;
    EXPECT_EQ(f[0], 10);
    EXPECT_EQ(f[1], 5);
    EXPECT_EQ(f[2], 1);  // run-length encoded
    EXPECT_EQ(f[3], 8);
    EXPECT_EQ(f[8] | f[9] << 8, 319);
    EXPECT_EQ(f[10] | f[11] << 8, 199);
    EXPECT_EQ(f[65], 1);
    EXPECT_EQ(f[f.size() - 769], 0x0C);
}

TEST(TexturePicture, AnImageReaderTakesItWithoutAWarning) {
    if (std::system("identify -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
    const fs::path err = fs::path(KYV_BINARY_DIR) / "tests" / "cubes" / "identify.err";
    fs::create_directories(err.parent_path());
    const std::string command = "identify -regard-warnings \"" + kPicture.string() + "\" >/dev/null 2>\"" + err.string() + "\"";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> said = ReadAll(err);
    EXPECT_TRUE(said.empty()) << std::string(said.begin(), said.end());
}

// Loaded as the show loads it, each face cell has a light border and draws its inside from its
// own colour ramp only (and the pips' two colours); the ramps have different hues.
TEST(TexturePicture, SixFacesWithTheirOwnColoursAndABorder) {
    pc::Pc m;
    m.DosServices.SetCurrentDirectory(KYV_ASSET_DIR);
    screen::Palette palette = {};
    ASSERT_EQ(cubes::LoadPcxPicture(m, "kyv.001", 0xA000, palette), cubes::PcxStatus::Loaded);
    const pc::Segment vga = pc::Seg(m, 0xA000);
    for (int k = 0; k < pcx::kFaceCount; ++k) {
        SCOPED_TRACE(k);
        const int left = pcx::kFaceCell * (k % 3), top = pcx::kFaceCell * (k / 3);
        std::set<int> ramps;
        size_t border = 0, borderPixels = 0;
        for (int j = 0; j < pcx::kFaceCell; ++j) {
            for (int i = 0; i < pcx::kFaceCell; ++i) {
                const uint8_t c = vga[uint16_t((top + j) * 320 + left + i)];
                const int edge = std::min(std::min(i, j), std::min(pcx::kFaceCell - 1 - i, pcx::kFaceCell - 1 - j));
                if (edge < 2) {
                    ++borderPixels;
                    border += c == pcx::kBorderColour;
                } else if (c != pcx::kPipColour && c != pcx::kPipRimColour) {
                    ramps.insert((c - pcx::kFaceRampStart) / 32 + (c < pcx::kFaceRampStart ? -100 : 0));
                }
            }
        }
        EXPECT_EQ(border, borderPixels);
        EXPECT_EQ(ramps, std::set<int>{k});
    }
    for (int a = 0; a < pcx::kFaceCount; ++a) {
        for (int b = a + 1; b < pcx::kFaceCount; ++b) {
            const int ea = pcx::kFaceRampStart + 32 * a + 20, eb = pcx::kFaceRampStart + 32 * b + 20;
            int difference = 0;
            for (int c = 0; c < 3; ++c) difference += std::abs(palette[ea * 3 + c] - palette[eb * 3 + c]);
            EXPECT_GT(difference, 20) << a << " and " << b;
        }
    }
}

TEST(TexturePicture, IsDrawnTheSameEveryTime) {
    EXPECT_EQ(pcx::Encode(pcx::MakeTexturePicture()), ReadAll(kPicture));
}

}  // namespace
