// Running a program of the build or of an install from a test: its exit code and what it printed.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace installtest {

struct RunResult {
    int ExitCode = -1;  // -1: ended by a signal
    std::string Output;  // standard output and standard error
};

// Runs `command` through the shell in `dir`.
inline RunResult Run(const std::filesystem::path& dir, const std::string& command) {
    RunResult r;
    const std::string line = "cd '" + dir.string() + "' && " + command + " 2>&1";
    std::FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.Output.append(buffer, n);
    const int status = pclose(pipe);
    if (WIFEXITED(status)) r.ExitCode = WEXITSTATUS(status);
    return r;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace installtest
