// modplay and a song's length, start, subsongs, output types and playlists, as a user runs it:
// the lengths --info gives and the renders have, a start later in a song against the whole
// render, the subsongs of a song that has them, FLAC beside WAV, and lists of files.
#include <gtest/gtest.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/modplay_rig.h"
#include "modules_dir.h"
#include "pc/pc.h"
#include "player/player.h"
#include "player/song_length.h"

namespace {

namespace fs = std::filesystem;

std::vector<int16_t> WavSamples(const fs::path& path, uint32_t* rateHz = nullptr) {
    const std::string bytes = ReadWhole(path);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return {};
    if (rateHz) *rateHz = uint32_t(uint8_t(bytes[24]) | uint8_t(bytes[25]) << 8 | uint8_t(bytes[26]) << 16);
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

std::vector<int16_t> FlacSamples(const fs::path& path) {
    std::vector<int16_t> out;
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* self) {
        auto& samples = *static_cast<std::vector<int16_t>*>(self);
        for (unsigned i = 0; i < frame->header.blocksize; ++i)
            for (unsigned c = 0; c < frame->header.channels; ++c) samples.push_back(int16_t(buffer[c][i]));
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    if (FLAC__stream_decoder_init_file(d, path.c_str(), write, nullptr, error, &out) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_stream(d);
    FLAC__stream_decoder_delete(d);
    return out;
}

// Three subsongs: from order 0 (order 1 jumps back at once), from 2 (order 3 at speed 3 jumps
// over 4 and 5 to order 6, which jumps back on its second row) and from 4 (a break into 5, which
// jumps back). Every order sounds its own note, so a subsong's sound is its own.
std::string ThreeSubsongs(const std::string& name = "three.mod") {
    modwriter::ModSong s;
    s.Title = "three parts";
    s.Orders = {0, 1, 2, 3, 4, 5, 6};
    modwriter::ModSample smp;
    smp.Data = modwriter::SquareWaveSample(512, 32, 100);
    smp.LoopStartWords = 0;
    smp.LoopLengthWords = 256;
    s.Samples.push_back(smp);
    for (int i = 0; i < 7; ++i) {
        s.Patterns.emplace_back(4);
        s.Patterns[size_t(i)].At(0, 3) = {modwriter::ModPeriod(2, i), 1, 0, 0};
    }
    s.Patterns[1].At(0, 0) = {0, 0, 0xB, 0};
    s.Patterns[3].At(0, 0) = {0, 0, 0xF, 3};
    s.Patterns[3].At(16, 1) = {0, 0, 0xB, 6};
    s.Patterns[6].At(1, 0) = {0, 0, 0xB, 5};
    s.Patterns[4].At(0, 2) = {0, 0, 0xD, 0};
    s.Patterns[5].At(0, 2) = {0, 0, 0xB, 4};
    const fs::path path = ScratchDir() / name;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(modwriter::SaveFile(path.string(), modwriter::WriteMod(s)));
    return path.string();
}

TEST(ModplaySongs, InfoListsTheSubsongsWithTheirStartsAndLengths) {
    const Result r = RunShell(Modplay() + " --info '" + ThreeSubsongs() + "'");
    ASSERT_EQ(r.Status, 0) << r.Err;
    // Ticks of 25 interrupts of 0.8 ms (the first 26): subsong 1 wraps on the 66th row step at
    // speed 6 (tick 396); subsong 2 at tick 447 (64 rows at speed 6, then 17 + 2 at speed 3);
    // subsong 3 at tick 18.
    for (const char* line : {"length: 0:07.9\n", "subsongs: 3\n", "subsong 1: order 0, 0:07.9\n",
                             "subsong 2: order 2, 0:08.9\n", "subsong 3: order 4, 0:00.3\n"})
        EXPECT_NE(r.Out.find(line), std::string::npos) << line << r.Out;

    const fs::path boss = kyvtest::ModulesDir() / "CV_BOSS.MOD";
    if (!fs::exists(boss)) GTEST_SKIP() << kyvtest::NotFound(boss);
    const Result b = RunShell(Modplay() + " --info '" + boss.string() + "'");
    ASSERT_EQ(b.Status, 0) << b.Err;
    for (const char* line : {"subsongs: 3\n", "subsong 1: order 0, 1:38.0\n", "subsong 2: order 13, 0:03.9\n",
                             "subsong 3: order 14, 0:15.4\n"})
        EXPECT_NE(b.Out.find(line), std::string::npos) << line << b.Out;
}

TEST(ModplaySongs, EachSubsongRendersItsOwnLengthAndSound) {
    const std::string song = ThreeSubsongs();
    struct Case {
        const char* args;
        double seconds;  // the predicted length: the render ends within the 10 ms step after it
    };
    const Case cases[] = {
        {"", 9901 / 1250.0},
        {"--subsong 1", 9901 / 1250.0},
        {"--subsong 2", 11176 / 1250.0},
        {"--subsong 3", 451 / 1250.0},
        {"--all-subsongs", (9901 + 11176 + 451) / 1250.0},
    };
    std::vector<std::vector<int16_t>> sounds;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = RunShell(Modplay() + " -q -o out.wav '" + song + "' " + c.args);
        ASSERT_EQ(r.Status, 0) << r.Err;
        const std::vector<int16_t> wav = WavSamples(ScratchDir() / "out.wav");
        const double seconds = double(wav.size() / 2) / 44100;
        const double steps = std::string(c.args) == "--all-subsongs" ? 3 : 1;  // each ends within a step
        EXPECT_GE(seconds, c.seconds - 1e-4);
        EXPECT_LE(seconds, c.seconds + 0.0101 * steps);
        sounds.push_back(wav);
    }
    // Subsongs 2 and 3 start with notes of their own; all of them is the three one after another.
    // (the first row comes after 0.12 s: up to 0.3 s)
    auto head = [](const std::vector<int16_t>& w) { return std::vector<int16_t>(w.begin(), w.begin() + 2 * 13230); };
    EXPECT_EQ(sounds[0], sounds[1]);
    EXPECT_NE(head(sounds[2]), head(sounds[1]));
    EXPECT_NE(head(sounds[3]), head(sounds[1]));
    EXPECT_EQ(sounds[4].size(), sounds[1].size() + sounds[2].size() + sounds[3].size());
    const Result bad = RunShell(Modplay() + " -q -o bad.wav '" + song + "' --subsong 4");
    EXPECT_EQ(bad.Status, 2);
    EXPECT_EQ(bad.Err, "modplay: --subsong 4: " + song + " has 3 subsongs\n");
    EXPECT_FALSE(fs::exists(ScratchDir() / "bad.wav"));
}

// The render of each shared module lasts as long as the scan says, to within one tick: it ends in
// the 10 ms step after the row that shows the wrap.
TEST(ModplaySongs, RendersLastTheirPredictedLength) {
    const fs::path dir = kyvtest::ModulesDir();
    if (!fs::exists(dir)) GTEST_SKIP() << kyvtest::NotFound(dir);
    int seen = 0;
    std::vector<fs::path> files;
    for (const fs::path& folder : {dir, dir / "it"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
    }
    for (const fs::path& file : files) {
        std::string ext = file.extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".mod" && ext != ".s3m" && ext != ".xm" && ext != ".it") continue;
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        ++seen;
        pc::Pc machine;
        machine.DosServices.SetCurrentDirectory(file.parent_path());
        player::Player p;
        player::SetCardPort(p, 0x220);
        player::SetCardIrq(p, 11);
        player::SetCardDma(p, 1);
        ASSERT_EQ(player::LoadModule(p, machine, name, 0, 1), 0);
        const player::PlayScan scan = player::ScanPlay(p, machine, {});
        player::FreeModule(p, machine);
        ASSERT_EQ(scan.End, player::ScanEnd::Wrap);
        const Result r = RunShell(Modplay() + " -q -o out.wav '" + file.string() + "'");
        ASSERT_EQ(r.Status, 0) << r.Err;
        const double rendered = double(WavSamples(ScratchDir() / "out.wav").size() / 2) / 44100;
        EXPECT_GE(rendered, scan.Seconds - 1.0 / 44100);
        EXPECT_LE(rendered, scan.Seconds + scan.TickSeconds) << "predicted " << scan.Seconds;
    }
    EXPECT_GT(seen, 0);
}

// --start T --seconds 5 holds the sound of the whole render from T on: at 44.1 kHz from 14 voices
// (no conversion) from its first sample; at 48 kHz once the converter has settled, on the grid
// frame at or before T (within 160 output frames of it).
TEST(ModplaySongs, AStartLaterHoldsTheWholeRendersSound) {
    std::vector<std::string> songs = {ThreeSubsongs()};
    const fs::path boss = kyvtest::ModulesDir() / "CV_BOSS.MOD", xyce = kyvtest::ModulesDir() / "xyce-dans_la_rue.xm";
    if (fs::exists(boss)) songs.push_back(boss.string());
    if (fs::exists(xyce)) songs.push_back(xyce.string());
    for (const std::string& song : songs) {
        for (uint32_t rate : {44100u, 48000u}) {
            SCOPED_TRACE(testing::Message() << song << " at " << rate << " Hz");
            // times off the frame grid of either rate
            const double from = song == songs.front() ? 3.30123 : 31.2571;
            const std::string r = " -q -r " + std::to_string(rate) + " '" + song + "'";
            ASSERT_EQ(RunShell(Modplay() + r + " -o whole.wav").Status, 0);
            const Result part = RunShell(Modplay() + r + " -o part.wav --start " + std::to_string(from) + " -s 2");
            ASSERT_EQ(part.Status, 0) << part.Err;
            const std::vector<int16_t> whole = WavSamples(ScratchDir() / "whole.wav"),
                                       cut = WavSamples(ScratchDir() / "part.wav");
            ASSERT_NEAR(double(cut.size() / 2), 2.0 * rate, 2);
            // The converter starts from silence, and at the end it drains as if silence followed:
            // both ends are left out.
            const size_t settle = rate == 44100 ? 0 : 2 * 4096;
            const long at = long(std::llround(from * rate));
            long found = -1;
            for (long d = 0; d <= 200 && found < 0; ++d) {
                const size_t o = size_t(2 * (at - d));
                if (std::equal(cut.begin() + long(settle), cut.end() - long(settle), whole.begin() + long(o + settle)))
                    found = d;
            }
            EXPECT_GE(found, 0) << "no stretch of the whole render matches";
            if (rate == 44100 && song != songs.back()) {
                EXPECT_LE(found, 1);
            }
        }
    }
}

TEST(ModplaySongs, FlacHoldsTheWavsSamplesAndTheTitle) {
    const std::string song = ThreeSubsongs();
    ASSERT_EQ(RunShell(Modplay() + " -q '" + song + "' -o a.wav").Status, 0);
    ASSERT_EQ(RunShell(Modplay() + " -q '" + song + "' -o a.FLAC").Status, 0);
    const Result stream = RunShell(Modplay() + " -q '" + song + "' -o - --format flac > s.flac");
    ASSERT_EQ(stream.Status, 0) << stream.Err;
    const std::vector<int16_t> wav = WavSamples(ScratchDir() / "a.wav");
    ASSERT_FALSE(wav.empty());
    EXPECT_TRUE(FlacSamples(ScratchDir() / "a.FLAC") == wav);
    EXPECT_TRUE(FlacSamples(ScratchDir() / "s.flac") == wav) << "a stream of FLAC through standard output";
    FLAC__StreamMetadata* tags = nullptr;
    ASSERT_TRUE(FLAC__metadata_get_tags((ScratchDir() / "a.FLAC").c_str(), &tags));
    const int at = FLAC__metadata_object_vorbiscomment_find_entry_from(tags, 0, "TITLE");
    ASSERT_GE(at, 0);
    const auto& e = tags->data.vorbis_comment.comments[at];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.entry), e.length), "TITLE=three parts");
    FLAC__metadata_object_delete(tags);
    // -o - stays WAV.
    const Result wavStream = RunShell(Modplay() + " -q '" + song + "' -o - > s.wav");
    EXPECT_EQ(ReadWhole(ScratchDir() / "s.wav").substr(0, 4), "RIFF");
}

// Another extension is refused before anything plays: one line, exit 2, no file, no sound.
TEST(ModplaySongs, AnotherOutputTypeIsRefusedBeforePlaying) {
    const std::string song = ThreeSubsongs();
    for (const char* name : {"out.mp3", "out.ogg", "x.wav.part"}) {
        SCOPED_TRACE(name);
        const Result r = RunShell("SDL_AUDIODRIVER=dummy " + Modplay() + " '" + song + "' -o " + name);
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Err, std::string("modplay: -o ") + name +
                             ": the output types are .wav (WAV), .flac (FLAC) and --raw (raw PCM)\n");
        EXPECT_EQ(r.Out, "");
        EXPECT_FALSE(fs::exists(ScratchDir() / name));
    }
}

// Lists among the inputs: their entries from the list's folder, a missing entry said in one line
// and skipped (exit 1 at the end), a list that cannot be read likewise.
TEST(ModplaySongs, PlaylistsAreInputs) {
    const std::string song = ThreeSubsongs("sub/three.mod");
    ShortSong("sub/four.mod");
    const fs::path dir = ScratchDir();
    std::ofstream(dir / "sub" / "list.m3u") << "#EXTM3U\n#EXTINF:1,three\nthree.mod\nmissing.mod\n\nfour.mod\n";
    std::ofstream(dir / "list.pls") << "[playlist]\nFile2=sub/four.mod\nFile1=sub/three.mod\nNumberOfEntries=2\n";
    const Result m3u = RunShell(Modplay() + " --info sub/list.m3u");
    EXPECT_EQ(m3u.Status, 1);
    EXPECT_EQ(m3u.Err, "modplay: sub/missing.mod: the file could not be opened (No such file or directory)\n");
    const size_t three = m3u.Out.find("file: sub/three.mod\n"), four = m3u.Out.find("file: sub/four.mod\n");
    EXPECT_NE(three, std::string::npos) << m3u.Out;
    EXPECT_NE(four, std::string::npos) << m3u.Out;
    EXPECT_LT(three, four);
    const Result pls = RunShell(Modplay() + " -q list.pls -o both.wav");
    EXPECT_EQ(pls.Status, 0) << pls.Err;
    const Result alone = RunShell(Modplay() + " -q sub/three.mod -o three.wav");
    const Result other = RunShell(Modplay() + " -q sub/four.mod -o four.wav");
    EXPECT_EQ(WavSamples(dir / "both.wav").size(),
              WavSamples(dir / "three.wav").size() + WavSamples(dir / "four.wav").size());
    const Result unreadable = RunShell(Modplay() + " --info nothere.pls sub/four.mod");
    EXPECT_EQ(unreadable.Status, 1);
    EXPECT_EQ(unreadable.Err, "modplay: nothere.pls: No such file or directory\n");
    EXPECT_NE(unreadable.Out.find("file: sub/four.mod"), std::string::npos);
}

// The live player through a scripted terminal, the keys from a file: the length beside the time,
// seeking with h j k l, the subsongs with < and >, L looping; without a terminal the header line
// gives the length.
Result RunInTerminal(const std::string& args, const std::string& keys) {
    std::ofstream(ScratchDir() / "keys", std::ios::binary) << keys;
    fs::remove(ScratchDir() / "screen.log");
    const std::string inner = "SDL_AUDIODRIVER=dummy timeout 60 " + Modplay() + " " + args + " <keys";
    Result r = RunShell("script -qec \"" + inner + "\" screen.log >/dev/null");
    r.Out = ReadWhole(ScratchDir() / "screen.log");
    return r;
}

TEST(ModplaySongs, LiveKeysSeekChangeSubsongAndLoop) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script (util-linux)";
    const std::string song = ThreeSubsongs();
    struct Case {
        const char* name;
        std::string args, keys;
        std::vector<std::string> shown;  // in the view, or in the final line
    };
    const std::vector<Case> cases = {
        {"the length and the bar", "-s 0.5", "", {"0:00.", "/0:07.9  subsong 1/3  order 0/7", "[#", "; time limit"}},
        {"l seeks on 10 s: past the end of the subsong", "-s 3", "l", {"; end of song"}},
        {"k k k seek on 3 s, j back 1 s", "-s 0.5", "kkkj", {"/0:07.9", "three.mod: 0:02."}},
        {"h from the start stays at 0", "-s 0.5", "h", {"0:00.5 played"}},
        {"> goes to subsong 2", "-s 0.4", ">", {"; next subsong", "/0:08.9  subsong 2/3  order 2/7"}},
        {"< goes back to subsong 1", "--subsong 2 -s 0.4", "<", {"; previous subsong", "/0:07.9  subsong 1/3"}},
        {"> at the last subsong does nothing", "--subsong 3 -s 0.4 --loop", ">", {"subsong 3/3", "; time limit"}},
        {"L loops the song", "-s 0.4", "L", {"looping"}},
        {"--start in the live player", "--start 0:05 -s 0.4", "", {"0:05.", "0:05.4 played"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = RunInTerminal("'" + song + "' " + c.args, c.keys);
        ASSERT_EQ(r.Status, 0) << r.Err;
        for (const std::string& text : c.shown) EXPECT_NE(r.Out.find(text), std::string::npos) << text;
    }
    // Not a terminal: the header line names the length and the subsong.
    const Result plain = RunShell("SDL_AUDIODRIVER=dummy timeout 60 " + Modplay() + " '" + song + "' --subsong 2 -s 0.2");
    EXPECT_EQ(plain.Status, 0) << plain.Err;
    EXPECT_EQ(plain.Out.substr(0, plain.Out.find('\n')),
              "three.mod  MOD  \"three parts\"  4 channels, 7 orders  length 0:08.9  subsong 2/3");
}

// A headless render's bar gives the percentage and the time left.
TEST(ModplaySongs, TheProgressBarGivesThePercentageAndTheTimeLeft) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script (util-linux)";
    const std::string song = ThreeSubsongs();
    const Result r = RunInTerminal("'" + song + "' --loop -s 20 -o out.wav", "");
    EXPECT_EQ(r.Status, 0);
    EXPECT_NE(r.Out.find("  0%"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(" left"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("100%"), std::string::npos) << r.Out;
}

// kyv's --wav writes FLAC for a .flac name: the same samples as its WAV.
TEST(ModplaySongs, TheShowsSoundAsFlac) {
    const std::string kyv = std::string("'") + KYV_BINARY_DIR + "/kyv' --headless --part scroller-greeting --wav ";
    fs::create_directories(ScratchDir());
    ASSERT_EQ(RunShell(kyv + "show.wav").Status, 0);
    const Result flac = RunShell(kyv + "show.flac");
    ASSERT_EQ(flac.Status, 0) << flac.Err;
    const std::vector<int16_t> wav = WavSamples(ScratchDir() / "show.wav");
    ASSERT_GT(wav.size(), 44100u);
    EXPECT_TRUE(FlacSamples(ScratchDir() / "show.flac") == wav);
}

// A song that a speed of 0 stops reads no row after it; it plays a second past the stop, and its
// length says so.
TEST(ModplaySongs, AStoppedSongEndsASecondAfterItsStop) {
    modwriter::ModSong s;
    s.Title = "stops";
    s.Orders = {0};
    modwriter::ModSample smp;
    smp.Data = modwriter::SquareWaveSample(512, 32, 100);
    smp.LoopStartWords = 0;
    smp.LoopLengthWords = 256;
    s.Samples.push_back(smp);
    s.Patterns.emplace_back(4);
    s.Patterns[0].At(0, 0) = {modwriter::ModPeriod(2, 0), 1, 0, 0};
    s.Patterns[0].At(9, 1) = {0, 0, 0xF, 0};  // the stop on row 9: its row step is the 10th, tick 60
    const fs::path path = ScratchDir() / "stops.mod";
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(modwriter::SaveFile(path.string(), modwriter::WriteMod(s)));
    const double stop = (60 * 25 + 1) / 1250.0;
    const Result info = RunShell(Modplay() + " --info '" + path.string() + "'");
    EXPECT_NE(info.Out.find("length: 0:02.2\n"), std::string::npos) << info.Out;
    ASSERT_EQ(RunShell(Modplay() + " -q -o out.wav '" + path.string() + "'").Status, 0);
    const double rendered = double(WavSamples(ScratchDir() / "out.wav").size() / 2) / 44100;
    EXPECT_NEAR(rendered, stop + 1.0, 0.011);
}

}  // namespace
