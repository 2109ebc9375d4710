// Playlists as inputs: an .m3u or .m3u8 list (one path a line; empty lines and lines starting
// with # are left out) or a .pls list (File1=..., File2=... under [playlist], in the order of
// their numbers). A relative path is taken from the list's own folder; a file:// address is
// taken as the path it names.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace modplay {

// Whether a name is a playlist's, by its extension (.m3u, .m3u8, .pls, any case).
bool IsPlaylistName(const std::filesystem::path& path);

// The entries of the list at `path`, in order. False with `error` ("NAME: reason") when the
// list cannot be read; a list without entries is read, and empty.
bool ReadPlaylist(const std::filesystem::path& path, std::vector<std::string>& entries, std::string& error);

// The entries of a list's text; `folder` is the list's folder, `pls` picks the .pls form.
std::vector<std::string> PlaylistEntries(const std::string& text, const std::filesystem::path& folder, bool pls);

}  // namespace modplay
