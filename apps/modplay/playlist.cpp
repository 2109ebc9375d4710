#include "modplay/playlist.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace modplay {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    const char* space = " \t\r\n\f\v";
    const size_t first = s.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// file:///music/a%20b.mod -> /music/a b.mod (an address of this machine only: no host part).
std::string FromFileAddress(const std::string& entry) {
    std::string rest = entry.substr(7);
    if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && HexDigit(rest[i + 1]) >= 0 && HexDigit(rest[i + 2]) >= 0) {
            path += char(HexDigit(rest[i + 1]) * 16 + HexDigit(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

std::string Resolve(const std::string& entry, const std::filesystem::path& folder) {
    std::string path = Lower(entry.substr(0, 7)) == "file://" ? FromFileAddress(entry) : entry;
    const std::filesystem::path p(path);
    if (p.is_absolute() || folder.empty()) return path;
    return (folder / p).lexically_normal().string();
}

}  // namespace

bool IsPlaylistName(const std::filesystem::path& path) {
    const std::string ext = Lower(path.extension().string());
    return ext == ".m3u" || ext == ".m3u8" || ext == ".pls";
}

std::vector<std::string> PlaylistEntries(const std::string& text, const std::filesystem::path& folder, bool pls) {
    std::vector<std::string> entries;
    std::istringstream in(text);
    std::string line;
    bool first = true;
    std::vector<std::pair<long, std::string>> numbered;  // .pls: FileN=, by N
    while (std::getline(in, line)) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line = line.substr(3);  // a UTF-8 mark
        first = false;
        line = Trim(line);
        if (line.empty()) continue;
        if (!pls) {
            if (line[0] != '#') entries.push_back(Resolve(line, folder));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Lower(Trim(line.substr(0, eq)));
        if (key.size() <= 4 || key.rfind("file", 0) != 0) continue;
        const std::string digits = key.substr(4);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const std::string value = Trim(line.substr(eq + 1));
        if (!value.empty()) numbered.emplace_back(std::strtol(digits.c_str(), nullptr, 10), Resolve(value, folder));
    }
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [n, path] : numbered) entries.push_back(std::move(path));
    return entries;
}

bool ReadPlaylist(const std::filesystem::path& path, std::vector<std::string>& entries, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path.string() + ": " + std::strerror(errno ? errno : ENOENT);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = path.string() + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    entries = PlaylistEntries(text.str(), path.parent_path(), Lower(path.extension().string()) == ".pls");
    return true;
}

}  // namespace modplay
