// modplay: plays modules with the player on an emulated PC with its card, one file after the
// other: live through the host's sound device with a terminal view, or headless: facts about the
// modules, the rows as they start, or the sound as a WAV or raw stream.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/core/file_names.h"
#include "host/core/output_file.h"
#include "modplay/modes.h"
#include "modplay/options.h"

namespace {

using modplay::Options;

bool IsModuleName(const std::filesystem::path& path) {
    const std::string ext = host::LowercaseExtension(path);
    return ext == ".mod" || ext == ".s3m" || ext == ".xm" || ext == ".it";
}

// Files as given; a folder stands for its MOD, S3M, XM and IT files in name order.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs) {
    std::vector<std::string> files;
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (!std::filesystem::is_directory(input, ec)) {
            files.push_back(input);
            continue;
        }
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(input, ec)) {
            std::error_code typeError;
            if (entry.is_regular_file(typeError) && IsModuleName(entry.path())) found.push_back(entry.path().string());
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

// A render must not overwrite a module it is about to read.
bool OutputIsAnInput(const Options& o, const std::vector<std::string>& files) {
    if (o.Output.empty() || o.Output == "-") return false;
    for (const std::string& file : files) {
        if (host::SameFile(o.Output, file)) {
            std::fprintf(stderr, "modplay: -o %s is %s, a module to be played; not overwriting it\n",
                         o.Output.c_str(), file.c_str());
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const cli::ParseEnd parsed = modplay::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), o);
    if (!parsed.Run) {
        std::fputs(parsed.Out.c_str(), stdout);
        if (!parsed.Error.empty()) std::fprintf(stderr, "modplay: %s\n", parsed.Error.c_str());
        return parsed.ExitCode;
    }
    std::vector<std::string> files = ExpandInputs(o.Inputs);
    if (files.empty()) {
        std::fprintf(stderr, "modplay: no MOD, S3M, XM or IT files in %s\n", o.Inputs.front().c_str());
        return 1;
    }
    if (o.Shuffle) std::shuffle(files.begin(), files.end(), std::mt19937(std::random_device{}()));
    if (OutputIsAnInput(o, files)) return cli::kUsageError;
    if (o.Info) return modplay::RunInfo(o, files);
    if (o.Headless()) return modplay::RunRender(o, files);
    return modplay::RunLive(o, files);
}
