/*
 * Changes just the bytes A-Z, whatever the locale; other bytes, such as UTF-8 sequences, pass
 * through.
 */
#include "host/core/file_names.h"

namespace host {

std::string Lowercase(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
}

std::string LowercaseExtension(const std::filesystem::path& path) { return Lowercase(path.extension().string()); }

}  // namespace host
