// Names as the host compares them: case does not matter to a DOS program's files or to an
// output's format.
#pragma once
#include <filesystem>
#include <string>

namespace host {

// `name` with A-Z as a-z.
std::string Lowercase(std::string name);
// The extension of `path`, dot included, in lower case (".mp4"); empty when it has none.
std::string LowercaseExtension(const std::filesystem::path& path);

}  // namespace host
