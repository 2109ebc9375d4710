// The length scan against playback itself: for fixtures that steer the sequence in every way the
// commands can (jumps back, breaks, loops, delays, speed and tempo changes, a stop) and for the
// real modules, the scan's end lies on the very interrupt where the engine shows the wrap. And
// the subsongs: where they start, and that each one is what a start at its order plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "modules_dir.h"
#include "player/rig.h"
#include "player/song_length.h"

namespace {

using modwriter::ModCell;
using modwriter::ModSong;
using player::PlayScan;
using player::ScanEnd;
using player::ScanSettings;

// What the engine shows while it plays: the interrupt count at the row step that shows the
// wrap, and at the last row step (a song stopped by speed 0 reads no row after it).
struct Watch {
    player::Player* P = nullptr;
    int64_t WrapAt = -1;
    int64_t LastRowAt = -1;
    std::bitset<player::kMaxOrders> Orders;
    static void OnRow(void* self, uint16_t order, uint8_t, uint16_t) {
        auto& w = *static_cast<Watch*>(self);
        if (w.WrapAt >= 0) return;
        w.LastRowAt = w.P->Engine.InterruptCount;
        if (w.P->Engine.LoopCount != 0) {
            w.WrapAt = w.LastRowAt;
            return;
        }
        w.Orders.set(order % player::kMaxOrders);
    }
};

// Plays the loaded song as a start with `s` does, up to its wrap or stop or the limit.
Watch Play(player::Player& p, pc::Pc& machine, const ScanSettings& s) {
    Watch w;
    w.P = &p;
    p.RowObserver = Watch::OnRow;
    p.RowObserverContext = &w;
    player::SetExactTempo(p, machine, s.ExactTempo ? 1 : 0);
    player::StartPlayback(p, machine, 255, 36, s.PcTimer ? 0 : 1);
    if (s.StartOrder != 0) player::JumpToOrder(p, machine, s.StartOrder);
    const pc::VTime end = machine.Clock.Now() + pc::VTime(s.LimitSeconds * double(pc::kNanosPerSecond));
    while (w.WrapAt < 0 && p.Engine.Speed != 0 && machine.Clock.Now() < end)
        machine.Clock.AdvanceBy(100 * pc::kNanosPerMs);
    player::StopPlayback(p, machine);
    p.RowObserver = nullptr;
    return w;
}

// The scan's end is playback's, to the interrupt.
void ExpectScanMatchesPlayback(player::Player& p, pc::Pc& machine, const ScanSettings& s) {
    const PlayScan scan = player::ScanPlay(p, machine, s);
    const Watch w = Play(p, machine, s);
    switch (scan.End) {
    case ScanEnd::Wrap: EXPECT_EQ(int64_t(scan.Interrupts), w.WrapAt); break;
    case ScanEnd::Stop:
        EXPECT_EQ(w.WrapAt, -1);
        EXPECT_EQ(int64_t(scan.Interrupts), w.LastRowAt);
        break;
    case ScanEnd::Limit: EXPECT_EQ(w.WrapAt, -1); break;
    }
    EXPECT_EQ(scan.Played, w.Orders);
}

ModSong Song(std::vector<uint8_t> orders, int patterns) { return player_test::SimpleSong(std::move(orders), patterns); }

TEST(SongLength, FollowsEveryCommandThatSteersTheSequence) {
    struct Case {
        const char* name;
        ModSong song;
        ScanEnd end;
    };
    std::vector<Case> cases;
    {
        ModSong s = Song({0, 1, 2}, 3);  // a jump back from the last order to the second
        s.Patterns[2].At(10, 1) = {0, 0, 0xB, 1};
        cases.push_back({"jump back", s, ScanEnd::Wrap});
    }
    {
        ModSong s = Song({0, 1}, 2);  // runs off the end of the order list
        s.Patterns[0].At(0, 0) = {modwriter::ModPeriod(2, 0), 1, 0xF, 3};
        s.Patterns[1].At(0, 3) = {0, 0, 0xF, 0xA0};  // tempo 160 from here on
        cases.push_back({"speed and tempo", s, ScanEnd::Wrap});
    }
    {
        ModSong s = Song({0, 1}, 2);
        s.Patterns[0].At(4, 0) = {0, 0, 0xE, 0x60};   // loop start
        s.Patterns[0].At(8, 0) = {0, 0, 0xE, 0x62};   // twice more
        s.Patterns[0].At(2, 2) = {0, 0, 0xE, 0x60};   // a loop of another channel around it
        s.Patterns[0].At(12, 2) = {0, 0, 0xE, 0x61};
        s.Patterns[0].At(6, 3) = {0, 0, 0xE, 0xE3};   // a pattern delay inside both loops
        s.Patterns[1].At(20, 1) = {0, 0, 0xD, 0x32};  // a break to row 32 of the next order
        cases.push_back({"loops, delay and break", s, ScanEnd::Wrap});
    }
    {
        ModSong s = Song({0, 1, 2}, 3);
        s.Patterns[1].At(30, 3) = {0, 0, 0xE, 0xE1};  // a break on a delayed row takes the row of
        s.Patterns[1].At(30, 1) = {0, 0, 0xD, 0x10};  // the last order change, not its own
        s.Patterns[0].At(5, 3) = {0, 0, 0xD, 0x07};
        s.Patterns[0].At(5, 2) = {0, 0, 0xB, 0x01};   // jump and break on one row
        s.Patterns[2].At(40, 2) = {0, 0, 0xE, 0xE1};
        s.Patterns[2].At(40, 0) = {0, 0, 0xB, 0x00};  // a jump back on a delayed row
        cases.push_back({"break and jump in delays", s, ScanEnd::Wrap});
    }
    {
        ModSong s = Song({0, 1}, 2);
        s.Patterns[0].At(0, 0) = {0, 0, 0xF, 1};      // speed 1: a delay has no later tick to act on
        s.Patterns[0].At(3, 1) = {0, 0, 0xE, 0xE5};
        s.Patterns[1].At(9, 0) = {0, 0, 0xF, 0};      // speed 0: the song stops
        cases.push_back({"speed 1 then a stop", s, ScanEnd::Stop});
    }
    for (const Case& c : cases) {
        for (const ScanSettings& settings :
             {ScanSettings{}, ScanSettings{0, true, false}, ScanSettings{0, false, true}, ScanSettings{1, false, false}}) {
            SCOPED_TRACE(std::string(c.name) + (settings.ExactTempo ? ", exact tempo" : "") +
                         (settings.PcTimer ? ", PC timer" : "") + (settings.StartOrder ? ", from order 1" : ""));
            player_test::PlayerRig rig;
            ASSERT_EQ(rig.Load(c.song), 0);
            const PlayScan scan = player::ScanPlay(rig.P, rig.Machine, settings);
            if (settings.StartOrder == 0) {
                EXPECT_EQ(scan.End, c.end);
            }
            ExpectScanMatchesPlayback(rig.P, rig.Machine, settings);
        }
    }
}

TEST(SongLength, AFixedSongHasTheLengthOfItsTicks) {
    // Two orders of 64 rows at speed 6, 50 ticks a second: the row step after the last row (the
    // wrap) is the (2 x 64 + 1) x 6-th tick; a tick is 25 interrupts of 800 us, the first 26.
    player_test::PlayerRig rig;
    ASSERT_EQ(rig.Load(Song({0, 1}, 2)), 0);
    const PlayScan scan = player::ScanPlay(rig.P, rig.Machine, {});
    EXPECT_EQ(scan.End, ScanEnd::Wrap);
    EXPECT_EQ(scan.Interrupts, uint64_t(129 * 6 * 25 + 1));
    EXPECT_NEAR(scan.Seconds, (129 * 6 * 25 + 1) / 1250.0, 1e-9);
    EXPECT_EQ(scan.OrderStart[0], 6 * 25 + 1);
    EXPECT_EQ(scan.OrderStart[1], 65 * 6 * 25 + 1);
    EXPECT_EQ(scan.OrderStart[2], -1);
    // A limit shorter than the song ends the scan there.
    const PlayScan cut = player::ScanPlay(rig.P, rig.Machine, {0, false, false, 2.0});
    EXPECT_EQ(cut.End, ScanEnd::Limit);
    EXPECT_EQ(cut.Interrupts, 2500u);
}

TEST(SongLength, SubsongsStartAtTheFirstOrderNotYetPlayed) {
    // From order 0: order 0, then order 1 jumps back at once. From 2, the first order not
    // played: order 3 jumps over 4 and 5 to order 6, which jumps back. From 4: a break into 5,
    // which jumps back.
    ModSong s = Song({0, 1, 2, 3, 4, 5, 6}, 7);
    s.Patterns[1].At(0, 0) = {0, 0, 0xB, 0};
    s.Patterns[3].At(0, 0) = {0, 0, 0xF, 3};
    s.Patterns[3].At(16, 1) = {0, 0, 0xB, 6};
    s.Patterns[6].At(1, 0) = {0, 0, 0xB, 5};
    s.Patterns[4].At(0, 2) = {0, 0, 0xD, 0};
    s.Patterns[5].At(0, 2) = {0, 0, 0xB, 4};
    player_test::PlayerRig rig;
    ASSERT_EQ(rig.Load(s), 0);
    const auto subsongs = player::FindSubsongs(rig.P, rig.Machine, {});
    ASSERT_EQ(subsongs.size(), 3u);
    const uint16_t starts[] = {0, 2, 4};
    const std::vector<std::vector<int>> played = {{0, 1}, {2, 3, 6}, {4, 5}};
    for (size_t i = 0; i < subsongs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(subsongs[i].StartOrder, starts[i]);
        std::bitset<player::kMaxOrders> want;
        for (int o : played[i]) want.set(size_t(o));
        EXPECT_EQ(subsongs[i].Scan.Played, want);
        player_test::PlayerRig play;
        ASSERT_EQ(play.Load(s), 0);
        ExpectScanMatchesPlayback(play.P, play.Machine, {subsongs[i].StartOrder});
    }
    // 64 rows at speed 6 and row 0 of order 1; the 66th row step shows the wrap.
    EXPECT_EQ(subsongs[0].Scan.Interrupts, uint64_t(66 * 6 * 25 + 1));
}

TEST(SongLength, RealModulesEndWhereTheirPlaybackWraps) {
    const std::filesystem::path dir = kyvtest::ModulesDir();
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << kyvtest::NotFound(dir);
    int seen = 0;
    std::vector<std::filesystem::path> files;
    for (const auto& folder : {dir, dir / "it"}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) files.push_back(entry.path());
    }
    for (const auto& path : files) {
        std::string ext = path.extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".mod" && ext != ".s3m" && ext != ".xm" && ext != ".it") continue;
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        ++seen;
        pc::Pc machine;
        machine.DosServices.SetCurrentDirectory(path.parent_path());
        player::Player p;
        player::SetCardPort(p, 0x220);
        player::SetCardIrq(p, 11);
        player::SetCardDma(p, 1);
        ASSERT_EQ(player::LoadModule(p, machine, name, 0, 1), 0);
        const auto subsongs = player::FindSubsongs(p, machine, {});
        for (const auto& sub : subsongs) {
            SCOPED_TRACE(sub.StartOrder);
            EXPECT_EQ(sub.Scan.End, ScanEnd::Wrap);
            ExpectScanMatchesPlayback(p, machine, {sub.StartOrder});
        }
        ExpectScanMatchesPlayback(p, machine, {0, true, false});
        player::FreeModule(p, machine);
    }
    EXPECT_GT(seen, 0);
}

TEST(SongLength, TheBossSongHasThreeSubsongs) {
    const std::filesystem::path dir = kyvtest::ModulesDir();
    if (!std::filesystem::exists(dir / "CV_BOSS.MOD")) GTEST_SKIP() << kyvtest::NotFound(dir / "CV_BOSS.MOD");
    pc::Pc machine;
    machine.DosServices.SetCurrentDirectory(dir);
    player::Player p;
    player::SetCardPort(p, 0x220);
    player::SetCardIrq(p, 11);
    player::SetCardDma(p, 1);
    ASSERT_EQ(player::LoadModule(p, machine, "CV_BOSS.MOD", 0, 1), 0);
    const auto subsongs = player::FindSubsongs(p, machine, {});
    ASSERT_EQ(subsongs.size(), 3u);
    const uint16_t starts[] = {0, 13, 14};
    // A stock player's lengths; this player's are longer by the first row's lead (speed 6 at 50
    // ticks a second) and the first tick's extra interrupt.
    const double seconds[] = {97.920, 3.840, 15.360};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(subsongs[i].StartOrder, starts[i]);
        EXPECT_NEAR(subsongs[i].Scan.Seconds - 0.12, seconds[i], 0.001);
    }
}

// Beside a stock player as a peer: the same number of subsongs, and the same total length at the
// tempo the formats define (--exact-tempo) to within each subsong's first-row lead (this player
// reads row 0 a row's ticks after the start) and 1% (the players' timings differ in details).
TEST(SongLength, SubsongsAndLengthsAgreeWithAPeerPlayer) {
    const std::filesystem::path dir = kyvtest::ModulesDir();
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << kyvtest::NotFound(dir);
    if (std::system("command -v openmpt123 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openmpt123";
    const std::filesystem::path out = std::filesystem::path(KYV_BINARY_DIR) / "test_fixtures" / "player" / "peer.txt";
    std::filesystem::create_directories(out.parent_path());
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string ext = entry.path().extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".mod" && ext != ".s3m" && ext != ".xm") continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const std::string command = "openmpt123 --info '" + entry.path().string() + "' >'" + out.string() + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(out);
        int peerSubsongs = -1;
        double peerSeconds = -1;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Subsongs...: ", 0) == 0) peerSubsongs = std::stoi(line.substr(13));
            unsigned minutes = 0;
            double seconds = 0;
            if (std::sscanf(line.c_str(), "Duration...: %u:%lf", &minutes, &seconds) == 2) peerSeconds = minutes * 60 + seconds;
        }
        ASSERT_GT(peerSubsongs, 0);
        ASSERT_GT(peerSeconds, 0);
        ++seen;
        pc::Pc machine;
        machine.DosServices.SetCurrentDirectory(dir);
        player::Player p;
        player::SetCardPort(p, 0x220);
        player::SetCardIrq(p, 11);
        player::SetCardDma(p, 1);
        ASSERT_EQ(player::LoadModule(p, machine, name, 0, 1), 0);
        ScanSettings exact;
        exact.ExactTempo = true;
        const auto subsongs = player::FindSubsongs(p, machine, exact);
        EXPECT_EQ(int(subsongs.size()), peerSubsongs);
        double total = 0;
        for (const auto& sub : subsongs) total += sub.Scan.Seconds;
        const double lead = 0.25 * double(subsongs.size());
        EXPECT_NEAR(total, peerSeconds, lead + 0.01 * peerSeconds) << "peer " << peerSeconds;
        player::FreeModule(p, machine);
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
