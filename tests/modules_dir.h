// The folder of real modules that some player tests play: $KYV_MODULES_DIR when set, else the
// folder the build was configured with (cmake -DKYV_MODULES_DIR=..., by default ../shared/modules
// beside the checkout). A test that needs it skips when it is absent and says where it looked.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kyvtest {

inline std::filesystem::path ModulesDir() {
    const char* dir = std::getenv("KYV_MODULES_DIR");
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path(KYV_MODULES_DIR_DEFAULT);
}

// The reason a test skips: what it did not find, and how to point the tests at a folder.
inline std::string NotFound(const std::filesystem::path& what) {
    return "no " + what.string() + " (point KYV_MODULES_DIR at a folder of real modules)";
}

}  // namespace kyvtest
