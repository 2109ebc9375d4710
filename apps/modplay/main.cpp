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
#include "modplay/playlist.h"

namespace {

using modplay::Options;

bool IsModuleName(const std::filesystem::path& path) {
    const std::string ext = host::LowercaseExtension(path);
    return ext == ".mod" || ext == ".s3m" || ext == ".xm" || ext == ".it";
}

// Files as given; a folder stands for its MOD, S3M, XM and IT files in name order, a playlist for
// its entries (folders and lists among them too, a few lists deep). A list that cannot be read
// is one line on standard error and sets `failed`; its missing entries are said where they do
// not load, as other files are.
void ExpandInputs(const std::vector<std::string>& inputs, std::vector<std::string>& files, bool& failed, int depth = 0) {
    constexpr int kListDepth = 8;
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (modplay::IsPlaylistName(input) && !std::filesystem::is_directory(input, ec)) {
            std::vector<std::string> entries;
            std::string error;
            if (depth >= kListDepth) {
                std::fprintf(stderr, "modplay: %s: lists within lists go no deeper than %d\n", input.c_str(), kListDepth);
                failed = true;
            } else if (!modplay::ReadPlaylist(input, entries, error)) {
                std::fprintf(stderr, "modplay: %s\n", error.c_str());
                failed = true;
            } else {
                ExpandInputs(entries, files, failed, depth + 1);
            }
            continue;
        }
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
    std::vector<std::string> files;
    bool listFailed = false;
    ExpandInputs(o.Inputs, files, listFailed);
    if (files.empty()) {
        if (!listFailed) std::fprintf(stderr, "modplay: no MOD, S3M, XM or IT files in %s\n", o.Inputs.front().c_str());
        return 1;
    }
    if (o.Shuffle) std::shuffle(files.begin(), files.end(), std::mt19937(std::random_device{}()));
    if (OutputIsAnInput(o, files)) return cli::kUsageError;
    int status = 0;
    if (o.Info) status = modplay::RunInfo(o, files);
    else if (o.Headless()) status = modplay::RunRender(o, files);
    else status = modplay::RunLive(o, files);
    // A list that could not be read counts as a file that did not load.
    return status == 0 && listFailed ? 1 : status;
}
