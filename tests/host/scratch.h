// Files of the tests that run the programs: an empty folder per test under the build tree (tests
// run as parallel processes) and a file's whole contents.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// KYV_BINARY_DIR/tests/host/GROUP/TEST, emptied.
inline std::filesystem::path FreshScratch(const std::string& group) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir = std::filesystem::path(KYV_BINARY_DIR) / "tests" / "host" / group / info->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace
