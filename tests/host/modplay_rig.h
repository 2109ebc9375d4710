// Running modplay in the tests: a scratch folder per test, a tiny module written in code, and
// the program run through the shell with its output, error output and exit status collected.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "modwriter/mod_writer.h"

namespace {

// Tests run as parallel processes: each test gets a folder of its own for its files.
inline std::filesystem::path ScratchDir() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::path(KYV_BINARY_DIR) / "modplay_test" /
           (std::string(test->test_suite_name()) + "." + test->name());
}

inline std::string Modplay() { return std::string("'") + KYV_BINARY_DIR + "/modplay'"; }

// A song of four rows at speed 1 (80 ms) in one order; the break on row 3 sends it back to
// order 0, so it wraps at once. Channel 1 (left) plays a looped square; the others are silent.
inline std::string ShortSong(const std::string& name = "FOUR.MOD") {
    modwriter::ModSong song;
    song.Title = "four rows";
    song.Orders = {0};
    modwriter::ModSample sample;
    sample.Name = "square";
    sample.Data = modwriter::SquareWaveSample(512, 32, 100);
    sample.LoopStartWords = 0;
    sample.LoopLengthWords = 256;
    song.Samples.push_back(sample);
    modwriter::ModPattern pattern;
    pattern.At(0, 0) = {modwriter::ModPeriod(2, 0), 1, 0xF, 1};
    pattern.At(3, 1) = {0, 0, 0xD, 0};
    song.Patterns.push_back(pattern);
    const std::filesystem::path path = ScratchDir() / name;
    std::filesystem::create_directories(path.parent_path());
    EXPECT_TRUE(modwriter::SaveFile(path.string(), modwriter::WriteMod(song)));
    return path.string();
}

struct Result {
    int Status = -1;
    std::string Out, Err;
};

inline std::string ReadWhole(const std::filesystem::path& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// Runs a shell command in the test's folder with standard input from `input`; standard output
// and error are collected unless the command redirects them itself.
inline Result RunShell(const std::string& command, const std::string& input = "") {
    const std::filesystem::path dir = ScratchDir();
    std::filesystem::create_directories(dir);
    const std::filesystem::path in = dir / "stdin", out = dir / "stdout", err = dir / "stderr";
    std::ofstream(in, std::ios::binary) << input;
    // A player that never stops becomes a failed exit (124) rather than a hung test.
    const std::string line = "cd '" + dir.string() + "' && { " + command + " ; } <'" + in.string() + "' >'" +
                             out.string() + "' 2>'" + err.string() + "'";
    Result r;
    const int status = std::system(line.c_str());
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Out = ReadWhole(out);
    r.Err = ReadWhole(err);
    return r;
}

// Runs modplay on a module (the show's generated one unless named) with the given audio driver
// and standard input.
inline Result RunModplay(const std::string& driver, const std::string& input, const std::string& args,
                         std::string module = std::string(KYV_ASSET_DIR) + "/kyv.002") {
    return RunShell("SDL_AUDIODRIVER=" + driver + " timeout 60 " + Modplay() + " '" + module + "' " + args, input);
}

}  // namespace
