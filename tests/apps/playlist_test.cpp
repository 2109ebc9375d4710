// Playlists: what each form of list yields, and lists that cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "modplay/playlist.h"

namespace {

using modplay::PlaylistEntries;
using Entries = std::vector<std::string>;

// Each text is read in the form with one path a line (the last argument is false) against the
// folder /lists. The whole vector is compared, so the order and the number of entries count too.
TEST(Playlist, M3uIsAPathALineFromTheListsFolder) {
    struct Case {
        const char* name;
        std::string text;
        Entries want;
    };
    // A relative entry is joined to the folder and then normalised: ../up.mod becomes
    // /lists/../up.mod and so /up.mod. The last line counts even without a line end, as c.s3m
    // shows. A % without two hex digits after it stays as written, so d%2.mod keeps its sign while
    // %20 turns into a space.
    const Case cases[] = {
        {"plain", "a.mod\nsub/b.xm\n", {"/lists/a.mod", "/lists/sub/b.xm"}},
        {"comments, blanks, CR LF and spaces",
         "#EXTM3U\r\n#EXTINF:123,Artist - Title\r\n  a.mod  \r\n\r\n# not/this.mod\r\nc.s3m",
         {"/lists/a.mod", "/lists/c.s3m"}},
        {"absolute paths and parents", "/music/x.mod\n../up.mod\n./here.mod\n",
         {"/music/x.mod", "/up.mod", "/lists/here.mod"}},
        {"a UTF-8 mark, a name with spaces and non-ASCII", "\xEF\xBB\xBFmy song \xC3\xA9.mod\n",
         {"/lists/my song \xC3\xA9.mod"}},
        {"file addresses", "file:///music/a%20b.mod\nfile://localhost/m/c.xm\nFILE:///d%2.mod\n",
         {"/music/a b.mod", "/m/c.xm", "/d%2.mod"}},
        {"no entries", "#EXTM3U\n\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlaylistEntries(c.text, "/lists", false), c.want);
    }
}

TEST(Playlist, PlsTakesTheFileEntriesInTheOrderOfTheirNumbers) {
    // Four entries are announced and three come out: the File keys decide, not NumberOfEntries.
    // Filename starts like a File key but has no number, so it is passed over.
    const std::string text =
        "[playlist]\r\n"
        "NumberOfEntries=4\r\n"
        "File2=second.xm\r\n"
        "Title2=Second\r\n"
        "file1 = first.mod\r\n"   // keys in any case, spaces around the sign
        "File10=tenth.s3m\r\n"    // 10 after 2, not after 1
        "File3=\r\n"              // empty: no entry
        "Filename=not-an-entry\r\n"
        "Length1=-1\r\n"
        "Version=2\r\n";
    EXPECT_EQ(PlaylistEntries(text, "/pl", true), (Entries{"/pl/first.mod", "/pl/second.xm", "/pl/tenth.s3m"}));
    // A relative list folder keeps the entries relative to it; none keeps them as written.
    EXPECT_EQ(PlaylistEntries("File1=a.mod\n", "lists", true), (Entries{"lists/a.mod"}));
    EXPECT_EQ(PlaylistEntries("a.mod\n", "", false), (Entries{"a.mod"}));
}

TEST(Playlist, NamesAndFilesOnDisk) {
    // The last extension decides, in any case: a.m3u.mod is no playlist, and m3u without a dot has
    // no extension at all.
    for (const char* name : {"a.m3u", "B.M3U8", "c.Pls", "/x/y.m3u"}) EXPECT_TRUE(modplay::IsPlaylistName(name)) << name;
    for (const char* name : {"a.mod", "m3u", "a.m3u.mod", "a.txt"}) EXPECT_FALSE(modplay::IsPlaylistName(name)) << name;

    const auto dir = std::filesystem::path(KYV_BINARY_DIR) / "test_fixtures" / "apps" / "playlist";
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before ReadPlaylist opens it.
    std::ofstream(dir / "list.pls") << "[playlist]\nFile1=one.mod\n";
    Entries entries;
    std::string error;
    ASSERT_TRUE(modplay::ReadPlaylist(dir / "list.pls", entries, error)) << error;
    EXPECT_EQ(entries, (Entries{(dir / "one.mod").string()}));
    EXPECT_FALSE(modplay::ReadPlaylist(dir / "missing.m3u", entries, error));
    EXPECT_EQ(error, (dir / "missing.m3u").string() + ": No such file or directory");
}

}  // namespace
