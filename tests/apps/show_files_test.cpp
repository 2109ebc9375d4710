#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kyv/show_files.h"

namespace {

namespace fs = std::filesystem;

// One layout of a machine: which folders hold which of the show's files, and where kyv must look.
// Folders: "cwd" the current directory, "bin" the program's, "bin/assets" a build tree's assets,
// "share/kyv" an installed tree's.
TEST(ShowFiles, TheCurrentDirectoryThenTheBuildTreeThenTheInstalledTree) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // folder/file made before the look-up
        const char* found;
    };
    const Case cases[] = {
        {"nothing anywhere", {}, "cwd"},
        {"build tree", {"bin/assets/kyv.001", "bin/assets/kyv.002"}, "bin/assets"},
        {"installed tree", {"share/kyv/kyv.001", "share/kyv/kyv.002"}, "share/kyv"},
        {"the build tree before the installed one", {"bin/assets/kyv.002", "share/kyv/kyv.002"}, "bin/assets"},
        {"a current directory holding the music wins",
         {"cwd/kyv.002", "bin/assets/kyv.001", "share/kyv/kyv.001"}, "cwd"},
        {"a current directory holding the texture wins", {"cwd/kyv.001", "share/kyv/kyv.002"}, "cwd"},
        {"a folder named like the file is no file", {"cwd/kyv.001/x", "share/kyv/kyv.001"}, "share/kyv"},
    };
    const fs::path root = fs::path(KYV_BINARY_DIR) / "tests" / "host" / "show-files";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        for (const char* dir : {"cwd", "bin"}) fs::create_directories(root / dir);
        for (const std::string& file : c.files) {
            fs::create_directories((root / file).parent_path());
            std::ofstream(root / file) << "x";
        }
        EXPECT_EQ(kyv::FindShowDir(root / "bin", root / "cwd"), (root / c.found).lexically_normal());
    }
    fs::remove_all(root);
}

}  // namespace
