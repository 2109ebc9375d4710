#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "install/run.h"

namespace {

namespace fs = std::filesystem;
using installtest::ReadBytes;

std::string Quoted(const std::string& text) {
    std::string quoted;
    quoted += '\'';
    quoted += text;
    quoted += '\'';
    return quoted;
}

// The largest sample of a 16-bit WAV file written by kyv (44-byte header).
int PeakOf(const std::vector<uint8_t>& wav) {
    int peak = 0;
    for (size_t i = 44; i + 1 < wav.size(); i += 2) peak = std::max(peak, std::abs(int(int16_t(wav[i] | wav[i + 1] << 8))));
    return peak;
}

// A user's install: the prefix holds what a packaged program brings, and the installed kyv run
// from an unrelated folder finds its music and its texture under the prefix. The frame and the
// sound must equal those of the build tree's kyv given its assets folder outright, and differ
// from a run without the files, so the texture is shown, not merely loaded.
TEST(Install, TheInstalledShowFindsItsFilesFromAnyFolder) {
    const fs::path root = fs::path(KYV_BINARY_DIR) / "tests" / "install" / "scratch";
    fs::remove_all(root);
    const fs::path prefix = root / "prefix", elsewhere = root / "elsewhere", empty = root / "empty";
    for (const fs::path& dir : {prefix, elsewhere, empty}) fs::create_directories(dir);

    const auto install =
        installtest::Run(root, Quoted(KYV_CMAKE_COMMAND) + " --install " + Quoted(KYV_BINARY_DIR) + " --prefix " + Quoted(prefix.string()));
    ASSERT_EQ(install.ExitCode, 0) << install.Output;
    std::vector<std::string> files = {"bin/kyv", "bin/modplay", "share/kyv/kyv.001", "share/kyv/kyv.002",
                                      "share/doc/kyv/README.md", "share/applications/kyv.desktop",
                                      "share/icons/hicolor/128x128/apps/kyv.png", "share/doc/kyv/copyright",
                                      "share/doc/kyv/changelog.gz", "share/man/man1/kyv.1.gz",
                                      "share/man/man1/modplay.1.gz"};
    for (const std::string& file : files) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;

    // The texture cubes, one frame of them, and their music.
    const std::string part = " --headless --part texture-cubes --raw-frames frames --frame-range 300-300 --wav music.wav";
    const std::string built = Quoted(std::string(KYV_BINARY_DIR) + "/kyv");
    struct Runner {
        const char* name;
        fs::path dir;
        std::string command;
    };
    const Runner runs[] = {
        {"installed", elsewhere, Quoted((prefix / "bin" / "kyv").string()) + part},
        {"built, assets named", root / "named", built + part + " --dir " + Quoted(KYV_ASSET_DIR)},
        {"built, no files", root / "none", built + part + " --dir " + Quoted(empty.string())},
    };
    std::vector<std::vector<uint8_t>> frames, sounds;
    for (const Runner& r : runs) {
        SCOPED_TRACE(r.name);
        fs::create_directories(r.dir);
        const auto result = installtest::Run(r.dir, r.command);
        ASSERT_EQ(result.ExitCode, 0) << result.Output;
        frames.push_back(ReadBytes(r.dir / "frames" / "frame-000300.raw"));
        sounds.push_back(ReadBytes(r.dir / "music.wav"));
        ASSERT_EQ(frames.back().size(), 65536u + 768u + 1u);
    }
    EXPECT_GT(PeakOf(sounds[0]), 3000) << "the installed show played no music";
    EXPECT_TRUE(frames[0] == frames[1]) << "the installed show's frame is not the built one's";
    EXPECT_TRUE(sounds[0] == sounds[1]) << "the installed show's sound is not the built one's";
    EXPECT_FALSE(frames[0] == frames[2]) << "the frame does not depend on the texture";
    EXPECT_LT(PeakOf(sounds[2]), 3000) << "music without the music file";
    fs::remove_all(root);
}

}  // namespace
