/*
 * Plays small MOD and XM songs on an emulated PC and checks when rows start, in which order they
 * come and what starting, stopping and muting do to the machine. Most tests load a song, start
 * playback through PlayRig, let the emulated clock run and compare the recorded row visits with an
 * expected list. Time is measured in player interrupts, 1250 a second from the card timer or 1000
 * from the PC timer, so lengths can be compared exactly. The remaining tests call the player's
 * functions directly or look at its state after StartPlayback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "modwriter/xm_writer.h"
#include "rig.h"

namespace {

using player_test::PlayerRig;
using player_test::SimpleSong;
using Position = std::pair<int, int>;  // order, row

// A snapshot taken as a row starts. The difference of two Interrupt values is the time between
// their rows, and LoopCount shows whether the song had wrapped by then.
struct Visit {
    int Order, Row;
    uint32_t Interrupt;
    uint8_t LoopCount;
};

// Plays a song and records every row start.
struct PlayRig : PlayerRig {
    using PlayerRig::PlayerRig;
    std::vector<Visit> Visits;
    // The engine calls this through a plain function pointer, so the rig comes back as the context
    // pointer. The counters are copied here because they have moved on by the time a test looks at
    // them.
    static void OnRow(void* self, uint16_t order, uint8_t, uint16_t row) {
        auto& r = *static_cast<PlayRig*>(self);
        r.Visits.push_back({order, row, r.P.Engine.InterruptCount, r.P.Engine.LoopCount});
    }
    void Start(uint8_t cardTimer = 1) {
        // The observer is registered before playback starts so that row 0 is recorded too. It
        // holds the rig's address, so the rig must stay where it is while the song plays.
        P.RowObserver = OnRow;
        P.RowObserverContext = this;
        player::StartPlayback(P, Machine, 255, 36, cardTimer);
    }
    // Plays until `rows` rows have started (or the time runs out).
    void PlayRows(size_t rows, int maxMs = 600000) {
        // Steps of 5 ms are far shorter than a row, which lasts 120 ms at speed 6 and tempo 125,
        // so the loop ends with exactly the requested number of visits. The limit counts emulated
        // time and ends the wait when a song stops reading rows.
        for (int ms = 0; Visits.size() < rows && ms < maxMs; ms += 5) RunMs(5);
    }
    std::vector<Position> Positions() const {
        std::vector<Position> out;
        for (const Visit& v : Visits) out.push_back({v.Order, v.Row});
        return out;
    }
};

// Row positions of plain playback from (order, row) on, `count` of them, 64-row patterns.
std::vector<Position> Straight(int order, int row, int count) {
    std::vector<Position> out;
    for (int i = 0; i < count; ++i) {
        out.push_back({order, row});
        // Row 63 is followed by row 0 of the next order. The end of the song is not known here, so
        // a test that wraps appends the part after the wrap itself.
        if (++row == 64) {
            row = 0;
            ++order;
        }
    }
    return out;
}

template <typename T>
void Append(std::vector<T>& a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
}

TEST(TickRate, TicksPerSecondAndIncrementForBothRulesAndTimers) {
    struct Case {
        uint8_t tempo;
        uint32_t rule1, rule0;
    };
    // Rule 1 is tempo x 2 / 5 rounded down: 82 gives 164 / 5 = 32, where rule 0 gives 33. Rule 0
    // is not plain rounding to the nearest, since tempo 2, or 0.8 ticks a second, gives 0 under
    // both rules.
    const Case cases[] = {{125, 50, 50}, {126, 50, 50}, {255, 102, 102}, {82, 32, 33},
                          {127, 50, 51}, {159, 63, 64}, {2, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.tempo));
        EXPECT_EQ(player::TicksPerSecond(c.tempo, 1), c.rule1);
        EXPECT_EQ(player::TicksPerSecond(c.tempo, 0), c.rule0);
    }
    // The increment is the share of a tick that passes per interrupt, scaled to 2^32 and rounded
    // down: 50 / 1250 x 2^32 = 171798691.84. A tick falls due when the 32-bit sum overflows.
    EXPECT_EQ(player::ComputeTickIncrement(50, 1250), 171798691u);
    EXPECT_EQ(player::ComputeTickIncrement(50, 1000), 214748364u);
    EXPECT_EQ(player::ComputeTickIncrement(102, 1000), uint32_t(102ull * 4294967296ull / 1000));
    // No ticks per second means an increment of 0, so the accumulator stands still.
    EXPECT_EQ(player::ComputeTickIncrement(0, 1250), 0u);
}

// Exact tempo: a tick every 2.5 / tempo seconds for every format, through the same accumulator.
// On a tempo-97 XM rows 255 apart start 255 x 6 x 2.5 / 97 s apart within 0.05%, with either
// timer; the default whole-tick rule (39 ticks per second) is 0.5% fast.
TEST(TickRate, ExactTempoGivesTheFormatsOwnTickRate) {
    // Tempo x 2 / 5 ticks a second is kept as a fraction by moving the 5 into the divisor: 97 x 2
    // / (5 x 1250) for the card timer, 255 x 2 / (5 x 1000) for the PC timer. At tempo 125 the
    // result matches the whole-tick rule, since 50 is exact there.
    EXPECT_EQ(player::ComputeExactTickIncrement(125, 1250), 171798691u);  // 50 ticks per second
    EXPECT_EQ(player::ComputeExactTickIncrement(97, 1250), uint32_t((97ull * 2 << 32) / 6250));
    EXPECT_EQ(player::ComputeExactTickIncrement(255, 1000), uint32_t((255ull * 2 << 32) / 5000));
    modwriter::XmSong song;
    song.InitialSpeed = 6;
    song.InitialTempo = 97;
    song.Orders = {0, 1};
    // With 256 rows in the first pattern, the measured stretch from row 0 to row 255 crosses no
    // pattern boundary.
    song.Patterns = {modwriter::XmPattern(256), modwriter::XmPattern(64)};
    std::vector<uint8_t> file = modwriter::WriteXm(song);
    file.resize(std::max<size_t>(file.size(), player::kHeaderBytes));
    const double want = 255 * 6 * 2.5 / 97;
    struct Case {
        uint8_t exact, cardTimer;
        double rate;
        bool withinTolerance;
    };
    // The last case is the control: 39 ticks a second take 39.23 s where 39.43 s are wanted, so it
    // must miss the tolerance. Without it a tolerance that is too wide would go unnoticed.
    const Case cases[] = {{1, 1, 1250, true}, {1, 0, 1000, true}, {0, 1, 1250, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "exact " << int(c.exact) << " card timer " << int(c.cardTimer));
        PlayRig rig;
        ASSERT_EQ(rig.LoadBytes(file, "tempo97.xm"), 0);
        player::SetExactTempo(rig.P, rig.Machine, c.exact);
        rig.Start(c.cardTimer);
        rig.PlayRows(256);
        ASSERT_EQ(rig.Visits.size(), 256u);
        // Row starts 0 and 255 enclose 255 full rows. Dividing interrupts by their rate gives
        // seconds for either timer.
        const double seconds = double(rig.Visits[255].Interrupt - rig.Visits[0].Interrupt) / c.rate;
        EXPECT_EQ(std::abs(seconds - want) / want < 0.0005, c.withinTolerance) << seconds << " s for " << want;
        player::StopPlayback(rig.P, rig.Machine);
    }
}

TEST(TickRate, FirstTickFallsOnThe26thCardInterruptAndThe21stPcTimerInterrupt) {
    struct Case {
        uint8_t cardTimer;
        uint16_t irq;
        uint32_t firstTick;
        uint16_t rate;
    };
    // The rounded-down increment explains the odd first tick: 25 x 171798691 is 21 short of 2^32,
    // so the card timer needs a 26th interrupt, and 20 x 214748364 likewise falls short on the PC
    // timer. In the last case the card timer is asked for but IRQ 0 is set, and playback runs at
    // the PC timer's rate.
    const Case cases[] = {{1, 11, 26, 1250}, {0, 11, 21, 1000}, {1, 0, 21, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "card timer " << int(c.cardTimer) << " irq " << c.irq);
        PlayRig rig;
        ASSERT_EQ(rig.Load(SimpleSong({0}, 1)), 0);
        player::SetCardIrq(rig.P, uint8_t(c.irq));
        rig.Start(c.cardTimer);
        EXPECT_EQ(rig.P.Engine.InterruptRate, c.rate);
        uint32_t tickAt = 0;
        for (int i = 0; i < 4000 && tickAt == 0; ++i) {
            // A step is much shorter than the 0.8 or 1 ms between interrupts, so at most one is
            // served per step and the count read below belongs to the tick itself.
            rig.Machine.Clock.AdvanceBy(50'000);  // 0.05 ms steps
            // The countdown starts at speed 6, so a value of 5 marks the first tick.
            if (rig.P.Engine.TickCountdown == 5) tickAt = rig.P.Engine.InterruptCount;
        }
        EXPECT_EQ(tickAt, c.firstTick);
        // Speed 6: the first row starts on the sixth tick, then a row every 6 ticks.
        rig.PlayRows(3);
        ASSERT_EQ(rig.Visits.size(), 3u);
        // Later ticks are evenly spaced, 25 or 20 interrupts apart, because the remainder left by
        // the late first tick covers the rounding loss. The first row therefore starts at 26 + 5 x
        // 25 = 151 or 21 + 5 x 20 = 121.
        const uint32_t perTick = c.rate / 50;
        EXPECT_EQ(rig.Visits[0].Interrupt, c.firstTick + 5 * perTick);
        EXPECT_EQ(rig.Visits[1].Interrupt - rig.Visits[0].Interrupt, 6 * perTick);
        player::StopPlayback(rig.P, rig.Machine);
    }
}

TEST(Sequencing, SongWrapsToTheRestartOrderAndCountsTheWrap) {
    PlayRig rig;
    auto song = SimpleSong({0, 1, 2, 3}, 4);
    song.Restart = 2;
    ASSERT_EQ(rig.Load(song), 0);
    rig.Start();
    rig.PlayRows(4 * 64 + 2);
    auto expected = Straight(0, 0, 4 * 64);
    // After 256 rows the song goes on at order 2, the restart order, and not at order 0.
    Append(expected, Straight(2, 0, 2));
    EXPECT_EQ(rig.Positions(), expected);
    // The count changes with the first row after the wrap, not with the last row before it.
    EXPECT_EQ(rig.Visits[4 * 64 - 1].LoopCount, 0);
    EXPECT_EQ(rig.Visits[4 * 64].LoopCount, 1);
}

TEST(Sequencing, RestartOrderBeyondTheOrderListStartsFromTheBeginning) {
    PlayRig rig;
    ASSERT_EQ(rig.Load(SimpleSong({0, 1}, 2)), 0);
    // The list has two orders, so 7 names none of them and playback falls back to order 0.
    rig.P.Song.RestartOrder = 7;  // not produced by the MOD loader, but possible in a song
    rig.Start();
    rig.PlayRows(2 * 64 + 1);
    EXPECT_EQ(rig.Positions().back(), Position(0, 0));
}

TEST(Sequencing, JumpsAndBreaks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> orders;
        int order, row;       // where the command sits
        uint8_t effect, param;
        Position next;        // the row played after it
        uint8_t loopCount;    // LoopCount at that row
    };
    // A break parameter is read as two decimal digits, so 0x16 is row 16, and 0x70 means row 70,
    // which is held at 63. The loop count rises when the next order is not later than the current
    // one, whether by a jump back, a jump past the end or a break on the last order.
    const Case cases[] = {
        {"jump forward", {0, 1, 2, 3}, 0, 5, 0xB, 2, {2, 0}, 0},
        {"jump back counts a wrap", {0, 1, 2, 3}, 2, 5, 0xB, 1, {1, 0}, 1},
        {"jump beyond the end continues at the restart order", {0, 1, 2, 3}, 1, 5, 0xB, 50, {0, 0}, 1},
        {"break to row 16", {0, 1, 2, 3}, 0, 9, 0xD, 0x16, {1, 16}, 0},
        {"break row 70 becomes 63", {0, 1, 2, 3}, 0, 9, 0xD, 0x70, {1, 63}, 0},
        {"break on the last order goes to order 0", {0, 1, 2, 3}, 3, 9, 0xD, 0x02, {0, 2}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        auto song = SimpleSong(c.orders, 4);
        song.Restart = 0;
        // Period and sample are 0, so the cell carries only the command.
        song.Patterns[c.orders[c.order]].At(c.row, 1) = {0, 0, c.effect, c.param};
        ASSERT_EQ(rig.Load(song), 0);
        rig.Start();
        // Starting at the order under test keeps the run short, and this call adds nothing to
        // LoopCount: the forward cases still expect 0 afterwards. The visits are cleared so that
        // index and row number agree below.
        player::JumpToOrder(rig.P, rig.Machine, uint16_t(c.order));
        rig.Visits.clear();
        // Rows 0 to c.row make c.row + 1 visits; the extra one is the row the command leads to.
        rig.PlayRows(size_t(c.row) + 2);
        ASSERT_GE(rig.Visits.size(), size_t(c.row) + 2);
        EXPECT_EQ(rig.Positions()[c.row], Position(c.order, c.row));
        EXPECT_EQ(rig.Positions()[c.row + 1], c.next);
        EXPECT_EQ(rig.Visits[c.row + 1].LoopCount, c.loopCount);
    }
}

TEST(Sequencing, JumpAndBreakOnOneRowCombine) {
    PlayRig rig;
    auto song = SimpleSong({0, 1, 2, 3}, 4);
    song.Patterns[0].At(3, 0) = {0, 0, 0xD, 0x12};  // break to row 12
    song.Patterns[0].At(3, 2) = {0, 0, 0xB, 3};     // jump to order 3
    ASSERT_EQ(rig.Load(song), 0);
    rig.Start();
    rig.PlayRows(5);
    // The jump supplies the order and the break the row. The break alone would lead to order 1,
    // and the jump alone to row 0.
    EXPECT_EQ(rig.Positions()[4], Position(3, 12));
}

// Jumps and breaks between patterns of different lengths: an XM song whose orders play patterns
// of `rows` rows each. The commands sit on row 10 of the order `from`, in channels 0 and 1 in the
// order given; the next row played must be `next`, whatever the lengths of the patterns around.
TEST(Sequencing, JumpsAndBreaksAcrossPatternsOfOtherLengths) {
    struct Command {
        char effect;
        uint8_t param;
    };
    struct Case {
        const char* name;
        std::vector<uint16_t> rows;  // of patterns 0, 1, 2, ...
        std::vector<uint8_t> orders;  // empty: each pattern once, in their order
        int from;
        std::vector<Command> commands;
        Position next;
        uint8_t loopCount;
    };
    // The lengths differ so that a row limit taken from the wrong pattern would show. In the
    // second case order 0 plays pattern 1, and a jump to the order already playing still counts as
    // a wrap. In the last case EE2 lengthens the row, yet the row is seen once and the jump still
    // follows it.
    const Case cases[] = {
        {"jump over a longer pattern", {64, 128, 64}, {}, 0, {{'B', 2}}, {2, 0}, 0},
        {"jump to the playing order's start", {128, 64}, {1, 0}, 0, {{'B', 0}}, {0, 0}, 1},
        {"jump out of a longer pattern", {64, 128, 64}, {}, 1, {{'B', 2}}, {2, 0}, 0},
        {"jump back over a longer pattern", {128, 64, 64}, {}, 2, {{'B', 1}}, {1, 0}, 1},
        {"jump back to a longer pattern", {128, 64, 64}, {}, 1, {{'B', 0}}, {0, 0}, 1},
        {"jump back into a shorter pattern", {32, 128, 64}, {}, 2, {{'B', 1}}, {1, 0}, 1},
        {"break out of a shorter pattern", {32, 128, 64}, {}, 0, {{'D', 0x05}}, {1, 5}, 0},
        {"break out of a longer pattern", {64, 128, 32}, {}, 1, {{'D', 0x21}}, {2, 21}, 0},
        {"jump then break", {64, 128, 64}, {}, 0, {{'B', 2}, {'D', 0x05}}, {2, 5}, 0},
        {"break then jump", {64, 128, 64}, {}, 0, {{'D', 0x05}, {'B', 2}}, {2, 5}, 0},
        {"break then jump back", {128, 64, 64, 64}, {}, 2, {{'D', 0x07}, {'B', 1}}, {1, 7}, 1},
        {"jump beyond the end from a short pattern", {32, 128}, {}, 0, {{'B', 9}}, {0, 0}, 1},
        {"jump on a delayed row", {64, 128, 64}, {}, 0, {{'B', 2}, {'E', 0xE2}}, {2, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modwriter::XmSong song;
        song.Channels = 2;
        song.InitialSpeed = 3;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            if (c.orders.empty()) song.Orders.push_back(uint8_t(i));
            song.Patterns.emplace_back(c.rows[i]);
        }
        if (!c.orders.empty()) song.Orders = c.orders;
        for (size_t k = 0; k < c.commands.size(); ++k) {
            // The order list is consulted because `from` is an order, not a pattern: with orders
            // {1, 0} and from 0 the command goes into pattern 1. Each command takes the next
            // channel, so their listed order is the order of the channels.
            modwriter::XmCell& cell = song.Patterns[song.Orders[size_t(c.from)]].Cells[10][k];
            cell.Effect = modwriter::XmEffect(c.commands[k].effect);
            cell.Param = c.commands[k].param;
        }
        std::vector<uint8_t> file = modwriter::WriteXm(song);
        file.resize(std::max<size_t>(file.size(), player::kHeaderBytes));  // the header read takes 1084 bytes
        PlayRig rig;
        ASSERT_EQ(rig.LoadBytes(file, "song.xm"), 0);
        rig.Start();
        player::JumpToOrder(rig.P, rig.Machine, uint16_t(c.from));
        rig.Visits.clear();
        // Visits 0 to 10 are the rows up to the commands, and visit 11 is where they lead.
        rig.PlayRows(12);
        ASSERT_GE(rig.Visits.size(), 12u);
        EXPECT_EQ(rig.Positions()[10], Position(c.from, 10));
        EXPECT_EQ(rig.Positions()[11], c.next);
        EXPECT_EQ(rig.Visits[11].LoopCount, c.loopCount);
        player::StopPlayback(rig.P, rig.Machine);
    }
}

TEST(Sequencing, PatternLoopPlaysTheRowsThreeTimes) {
    PlayRig rig;
    auto song = SimpleSong({0, 1}, 2);
    song.Patterns[0].At(4, 0) = {0, 0, 0xE, 0x60};
    // E60 on row 4 marks the start of the loop and E62 on row 8 asks for two repeats, so rows 4 to
    // 8 play three times in all. That makes 4 + 15 + 2 = 21 visits.
    song.Patterns[0].At(8, 0) = {0, 0, 0xE, 0x62};
    ASSERT_EQ(rig.Load(song), 0);
    rig.Start();
    rig.PlayRows(4 + 5 * 3 + 2);
    auto expected = Straight(0, 0, 4);
    for (int i = 0; i < 3; ++i) Append(expected, Straight(0, 4, 5));
    Append(expected, Straight(0, 9, 2));
    EXPECT_EQ(rig.Positions(), expected);
}

TEST(Sequencing, PatternDelayLengthensTheRowAndTakesNoNotes) {
    PlayRig rig;
    auto song = SimpleSong({0}, 1);
    song.Patterns[0].At(5, 0) = {428, 1, 0xE, 0xE3};
    ASSERT_EQ(rig.Load(song), 0);
    rig.Start();
    rig.PlayRows(8);
    const auto pos = rig.Positions();
    EXPECT_EQ(pos[5], Position(0, 5));
    EXPECT_EQ(pos[6], Position(0, 6));
    const uint32_t rowLength = 150;  // 6 ticks of 25 card interrupts
    // EE3 adds three row lengths to the row's own: 4 x 150 = 600 interrupts. The observer reports
    // the row once, so row 6 is the next visit, and its normal length shows that the delay does
    // not carry over.
    EXPECT_EQ(rig.Visits[6].Interrupt - rig.Visits[5].Interrupt, 4 * rowLength);
    EXPECT_EQ(rig.Visits[7].Interrupt - rig.Visits[6].Interrupt, rowLength);
}

TEST(Sequencing, SpeedZeroStopsRowReading) {
    PlayRig rig;
    auto song = SimpleSong({0}, 1);
    song.Patterns[0].At(2, 0) = {0, 0, 0xF, 0x00};
    ASSERT_EQ(rig.Load(song), 0);
    rig.Start();
    // Ten rows would take about 1.2 s, so the 3 s limit is what ends this run. Rows 0, 1 and 2 are
    // seen, the last being the one with the command.
    rig.PlayRows(10, 3000);
    EXPECT_EQ(rig.Visits.size(), 3u);
    // 0xFF marks the stopped song here; it is not a number of wraps.
    EXPECT_EQ(rig.P.Engine.LoopCount, 0xFF);
    EXPECT_EQ(rig.P.Engine.Speed, 0);
    const uint32_t before = rig.P.Engine.InterruptCount;
    rig.RunMs(100);
    EXPECT_GT(rig.P.Engine.InterruptCount, before) << "the handler keeps running";
}

TEST(Sequencing, SpeedZeroIgnoredWhenNotStopping) {
    PlayRig rig;
    auto song = SimpleSong({0}, 1);
    song.Patterns[0].At(2, 0) = {0, 0, 0xF, 0x00};
    ASSERT_EQ(rig.Load(song), 0);
    player::SetSpeedZeroStops(rig.P, 0);
    rig.Start();
    rig.PlayRows(10);
    EXPECT_EQ(rig.Visits.size(), 10u);
    // The command leaves the speed as it was instead of setting it to 0.
    EXPECT_EQ(rig.P.Engine.Speed, 6);
}

TEST(JumpToOrder, BoundsAndTheRowItPlays) {
    PlayRig rig;
    ASSERT_EQ(rig.Load(SimpleSong({0, 1, 2}, 3)), 0);
    rig.Start();
    rig.PlayRows(2);
    player::JumpToOrder(rig.P, rig.Machine, 3);  // = OrderCount: ignored
    // Order 0 is still playing, so an unchanged next order of 1 shows that the call had no effect.
    EXPECT_EQ(rig.P.Engine.NextOrder, 1);
    player::JumpToOrder(rig.P, rig.Machine, 2);  // the last order position
    // Both order fields change within the call, before any further interrupt. NextOrder may equal
    // OrderCount, which is the position past the end.
    EXPECT_EQ(rig.P.Engine.CurrentOrder, 2);
    EXPECT_EQ(rig.P.Engine.NextOrder, 3);
    rig.Visits.clear();
    rig.PlayRows(2);
    EXPECT_EQ(rig.Positions(), (std::vector<Position>{{2, 0}, {2, 1}}));
}

TEST(StartPlayback, VolumeTableFollowsTheAmplification) {
    struct Case {
        uint8_t amplification;
        int channels;
        uint32_t factor;
    };
    // The factor depends on both inputs: amplification 255 gives 64 with 4 channels but 54 with
    // 32. At 4 channels 48 already reaches 64, while 0 still leaves 16.
    const Case cases[] = {{255, 4, 64}, {255, 32, 54}, {48, 4, 64}, {0, 4, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.amplification) << " with " << c.channels << " channels");
        PlayerRig rig;
        auto song = SimpleSong({0}, 1);
        song.Channels = c.channels;
        // The signature tells the MOD loader how many channels a row has, so it must change
        // together with the pattern's width.
        song.Signature = c.channels == 4 ? "M.K." : "32CH";
        song.Patterns[0] = modwriter::ModPattern(c.channels);
        // A note in the last channel makes the song use its full width; channels left empty at the
        // end need not count as used.
        song.Patterns[0].At(0, c.channels - 1) = {428, 1, 0, 0};
        ASSERT_EQ(rig.Load(song), 0);
        player::StartPlayback(rig.P, rig.Machine, c.amplification, 36, 1);
        const auto& curve = gus::VolumeCurve;
        for (int i : {0, 1, 128, 256}) {
            // Scales the curve's height above its first entry in 64ths: a factor of 64 gives the
            // curve itself, 16 a quarter of the height. Entry 0 stays the same for every factor.
            EXPECT_EQ(rig.P.Engine.VolumeTable[i], curve[0] + (uint32_t(curve[i] - curve[0]) * c.factor) / 64) << i;
        }
        player::StopPlayback(rig.P, rig.Machine);
    }
}

TEST(StartPlayback, ChannelPansFromTheirCodes) {
    PlayerRig rig;
    auto song = SimpleSong({0}, 1);
    song.Patterns[0].At(0, 3) = {428, 1, 0, 0};
    ASSERT_EQ(rig.Load(song), 0);
    // The low four bits give the position, scaled by 17 so that 0 to 15 span 0 to 255; 7 becomes
    // 119. The separation of 36 passed below has no effect on such a channel, while channels 0 and
    // 1 move 36 to either side of the centre at 128.
    rig.P.Song.ChannelPan[2] = 0x20 | 7;  // explicit position 7
    player::StartPlayback(rig.P, rig.Machine, 255, 36, 1);
    EXPECT_EQ(rig.P.Engine.Channels[0].Pan, 128 - 36);
    EXPECT_EQ(rig.P.Engine.Channels[1].Pan, 128 + 36);
    EXPECT_EQ(rig.P.Engine.Channels[2].Pan, 7 * 17);
    EXPECT_EQ(rig.P.Engine.Channels[0].Period, player::kDefaultPeriod);
    player::StopPlayback(rig.P, rig.Machine);
    EXPECT_EQ(rig.P.Engine.Playing, 0);
}

TEST(StopPlayback, RestoresTheVectorAndTheMask) {
    for (uint8_t cardTimer : {0, 1}) {
        SCOPED_TRACE(int(cardTimer));
        PlayerRig rig;
        ASSERT_EQ(rig.Load(SimpleSong({0}, 1)), 0);
        // IRQs 8 to 15 use vectors 0x70 to 0x77, so IRQ 11 arrives at 11 + 0x68 = 0x73. The PC
        // timer is IRQ 0 on vector 0x08.
        const uint8_t vector = cardTimer ? 11 + 0x68 : 0x08;
        // Vector and mask are read before playback starts, since both are compared with these
        // values after the stop.
        const pc::FarPtr before = rig.Machine.Processor.GetVector(vector);
        const uint16_t mask = rig.Machine.Pics.Mask();
        player::StartPlayback(rig.P, rig.Machine, 255, 36, cardTimer);
        EXPECT_NE(rig.Machine.Processor.GetVector(vector), before);
        rig.RunMs(50);
        // Shows that the installed handler was really being called; otherwise the unchanged count
        // after the stop would prove nothing.
        EXPECT_GT(player::GetInterruptCount(rig.P, rig.Machine), 0u);
        player::StopPlayback(rig.P, rig.Machine);
        EXPECT_EQ(rig.Machine.Processor.GetVector(vector), before);
        EXPECT_EQ(rig.Machine.Pics.Mask(), mask);
        const uint32_t count = rig.P.Engine.InterruptCount;
        rig.RunMs(50);
        EXPECT_EQ(rig.P.Engine.InterruptCount, count) << "no more interrupts reach the player";
    }
}

TEST(TickHandler, PcTimerChainsToTheBiosHandlerEvery55thInterruptAlsoWhileMuted) {
    PlayRig rig;
    ASSERT_EQ(rig.Load(SimpleSong({0}, 1)), 0);
    rig.Start(0);
    // The BIOS keeps its count of timer ticks as a 32-bit value at 0040:006C, and its own handler
    // advances it.
    auto biosTicks = [&] { return rig.Machine.Mem.Seg(0x40).Read32(0x6C); };
    const uint32_t before = biosTicks();
    // 1193 counts of 1.193182 MHz: 1100 interrupts take just under 1.1 s.
    rig.Machine.Clock.AdvanceBy(1'100'000'000);
    EXPECT_EQ(rig.P.Engine.InterruptCount, 1100u);
    // The player's timer runs about 55 times faster than the BIOS expects, so every 55th interrupt
    // is passed on: 1100 / 55 = 20.
    EXPECT_EQ(biosTicks() - before, 20u);
    player::ToggleMute(rig.P, rig.Machine);
    rig.Machine.Clock.AdvanceBy(1'100'000'000);
    EXPECT_EQ(rig.P.Engine.InterruptCount, 1100u);
    // Muting freezes the player's own count, but the BIOS clock gains another 20 ticks, so the
    // time of day does not fall behind.
    EXPECT_EQ(biosTicks() - before, 40u);
    player::StopPlayback(rig.P, rig.Machine);
}

TEST(TickHandler, ACardInterruptWithoutTheTimerBitChangesNothing) {
    PlayRig rig;
    ASSERT_EQ(rig.Load(SimpleSong({0}, 1)), 0);
    rig.Start(1);
    rig.RunMs(10);
    const uint32_t count = rig.P.Engine.InterruptCount;
    // The accumulator is compared as well as the count, because a stray interrupt that advanced it
    // would bring the next tick forward.
    const uint32_t phase = rig.P.Engine.TickAccumulator;
    // Straight after an interrupt was served the card shows no pending timer event.
    player::TickHandler(rig.P, rig.Machine);
    EXPECT_EQ(rig.P.Engine.InterruptCount, count);
    EXPECT_EQ(rig.P.Engine.TickAccumulator, phase);
    player::StopPlayback(rig.P, rig.Machine);
}

TEST(Muting, TheSongStandsStillWhileMuted) {
    PlayRig rig;
    ASSERT_EQ(rig.Load(SimpleSong({0}, 1)), 0);
    rig.Start();
    rig.PlayRows(2);
    EXPECT_EQ(player::ToggleMute(rig.P, rig.Machine), 1);
    const uint32_t count = rig.P.Engine.InterruptCount;
    const size_t rows = rig.Visits.size();
    // Half a second would normally bring about four more rows, so an unchanged list means that the
    // song is really held.
    rig.RunMs(500);
    EXPECT_EQ(rig.P.Engine.InterruptCount, count);
    EXPECT_EQ(rig.Visits.size(), rows);
    EXPECT_EQ(player::ToggleMute(rig.P, rig.Machine), 0);
    rig.PlayRows(rows + 1);
    // The song resumes with the row after the last one heard: none is skipped for the muted time
    // and none is repeated.
    EXPECT_EQ(rig.Positions().back(), Position(0, int(rows)));
}

}  // namespace
