#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
    const auto changelog = installtest::Run(root, "gzip -dc " + Quoted((prefix / "share/doc/kyv/changelog.gz").string()));
    EXPECT_EQ(changelog.ExitCode, 0);
    EXPECT_EQ(changelog.Output, installtest::ReadText(fs::path(KYV_SOURCE_DIR) / "docs/debian/changelog"));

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

// The package's copyright file, machine-readable: a header naming the format, paragraphs of files
// each with its copyright and licence, and the text of every licence named there (and of no
// other). kyv's own files have the licence and the copyright line of LICENSE.
TEST(Install, TheCopyrightFileHoldsTheTextOfEveryLicenceItNames) {
    std::vector<std::map<std::string, std::string>> paragraphs(1);
    std::istringstream in(installtest::ReadText(fs::path(KYV_SOURCE_DIR) / "docs/debian/copyright"));
    std::string key;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            if (!paragraphs.back().empty()) paragraphs.emplace_back();
        } else if (line[0] == ' ') {
            ASSERT_FALSE(key.empty()) << "a continuation line before any field: " << line;
            paragraphs.back()[key] += "\n" + line.substr(1);
        } else {
            const size_t colon = line.find(':');
            ASSERT_NE(colon, std::string::npos) << "not a field: " << line;
            key = line.substr(0, colon);
            ASSERT_EQ(paragraphs.back().count(key), 0u) << key << " twice in one paragraph";
            paragraphs.back()[key] = line.substr(std::min(line.size(), colon + 2));
        }
    }
    if (paragraphs.back().empty()) paragraphs.pop_back();
    ASSERT_GE(paragraphs.size(), 2u);
    EXPECT_EQ(paragraphs[0]["Format"], "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");

    auto name = [](const std::string& field) { return field.substr(0, field.find('\n')); };
    std::set<std::string> named, given;
    std::string ownCopyright, ownLicence;
    for (size_t i = 1; i < paragraphs.size(); ++i) {
        auto& p = paragraphs[i];
        ASSERT_EQ(p.count("License"), 1u) << "paragraph " << i << " names no licence";
        if (p.count("Files")) {
            EXPECT_EQ(p.count("Copyright"), 1u) << p["Files"];
            named.insert(name(p["License"]));
            if (p["Files"] == "*") ownCopyright = p["Copyright"], ownLicence = p["License"];
        } else {
            EXPECT_GT(p["License"].size(), name(p["License"]).size() + 200) << name(p["License"]) << " without its text";
            EXPECT_TRUE(given.insert(name(p["License"])).second) << name(p["License"]) << " given twice";
        }
    }
    EXPECT_EQ(named, given) << "a licence named without its text, or a text of no licence named";
    EXPECT_EQ(ownLicence, "Expat");
    std::istringstream licence(installtest::ReadText(fs::path(KYV_SOURCE_DIR) / "LICENSE"));
    std::string copyright;
    while (std::getline(licence, copyright) && copyright.rfind("Copyright (c) ", 0) != 0) {}
    EXPECT_EQ("Copyright (c) " + ownCopyright, copyright) << "LICENSE and the copyright file disagree";
}

}  // namespace
