#include "kyv/show_files.h"

namespace kyv {

bool HoldsShowFiles(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::is_regular_file(dir / "kyv.001", ec) || std::filesystem::is_regular_file(dir / "kyv.002", ec);
}

std::filesystem::path FindShowDir(const std::filesystem::path& programDir, const std::filesystem::path& currentDir) {
    for (const std::filesystem::path& dir : {currentDir, programDir / "assets", programDir / ".." / "share" / "kyv"}) {
        if (HoldsShowFiles(dir)) return dir.lexically_normal();
    }
    return currentDir;
}

std::filesystem::path ProgramDir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(".") : exe.parent_path();
}

}  // namespace kyv
