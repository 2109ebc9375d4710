// The commands in real modules: every module of the shared folder is played through the engine
// tick by tick, and each row's command is held to what it must do to the sound: an arpeggio
// plays its two intervals above the note in order, a vibrato swings around a note that stays,
// slides move the right way by the right step, a tone portamento never passes its target,
// volumes stay within 0..64, a cut note is silent.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "modules_dir.h"
#include "pc/pc.h"
#include "player/engine.h"
#include "player/player.h"

namespace effects_test {
namespace {

using namespace player;
namespace fs = std::filesystem;

// Upper bound on the play loop, for a song whose LoopCount stays 0.
constexpr unsigned kMaxRows = 3000;

// Copy of one channel's state after one tick. The engine overwrites its channels in place, so
// comparing neighbouring ticks of a row needs such copies.
struct TickRecord {
    uint8_t Effect = 0, Param = 0, VibratoKind = 0, ArpActive = 0, TickInRow = 0, PortaActive = 0;
    uint8_t RowVolume = 0xFF, TriggerState = 0;
    uint8_t OctaveA = 0, OctaveB = 0;  // octaves of the arpeggio's two notes
    uint16_t Order = 0, Row = 0;
    uint32_t Period = 0, PortaTarget = 0;
    int32_t Note = 0;  // linear model: the note in 1/64 semitone
    int32_t PitchDelta = 0;
    uint16_t Written = 0, CurrentVolume = 0, FinalVolume = 0, VibratoDepth = 0;
};

struct Counts {
    unsigned arpeggio = 0, vibrato = 0, slide = 0, tonePorta = 0, volumeSlide = 0, cut = 0;
};

// The parameter is a file name inside the shared modules folder.
class RealModule : public ::testing::TestWithParam<const char*> {};

// Ratio check of two card frequency values against a number of semitones, within a quarter
// semitone (the integer frequency values of low notes are coarse).
::testing::AssertionResult Interval(uint16_t base, uint16_t note, int semitones) {
    // A zero would divide by zero or reach the logarithm, so it is refused before the ratio is
    // taken.
    if (base == 0 || note == 0) return ::testing::AssertionFailure() << "a zero frequency";
    const double ratio = double(note) / double(base);
    const double want = std::pow(2.0, semitones / 12.0);
    // The log of the error times 12 is the distance in semitones. Base 20 and note 25 against 4
    // semitones is about 0.14 off and passes; note 26 against 5 semitones is about 0.46 off and
    // fails.
    if (std::fabs(std::log2(ratio / want)) * 12.0 <= 0.25) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << note << " / " << base << " is not " << semitones << " semitones";
}

TEST_P(RealModule, CommandsActAsTheyMust) {
    const fs::path dir = kyvtest::ModulesDir();
    const fs::path file = dir / GetParam();
    if (!fs::exists(file)) GTEST_SKIP() << kyvtest::NotFound(file);
    pc::Pc machine;
    // LoadModule gets the bare file name below, so the DOS current directory has to point at the
    // folder first.
    machine.DosServices.SetCurrentDirectory(dir);
    Player p;
    SetCardPort(p, machine.CardConfig.Port);
    SetCardDma(p, 0);
    SetCardIrq(p, 0);  // the PC timer: the test calls the handler itself, tick by tick
    const uint8_t status = LoadModule(p, machine, file.filename().string(), 0, 0);
    // Tested ahead of the assertion on status, which would otherwise turn a format without a
    // loader into a failure.
    if (status == uint8_t(LoadStatus::UnknownFormat)) GTEST_SKIP() << "no loader for this format yet";
    ASSERT_EQ(status, 0);
    StartPlayback(p, machine, 255, 36, 0);
    const Engine& e = p.Engine;
    const unsigned used = p.Song.UsedChannels;

    // Per channel: the ticks of the current row.
    std::vector<std::vector<TickRecord>> row(used);
    // These tallies only feed the printed summary: a module that never uses a command still
    // passes.
    Counts seen;
    unsigned rows = 0;
    auto checkRow = [&](unsigned c, const std::vector<TickRecord>& ticks) {
        // The checks compare later ticks with earlier ones, so one tick proves nothing. This also
        // covers the first row start, when the vectors are still empty and ticks[0] would not
        // exist.
        if (ticks.size() < 2) return;
        const TickRecord& first = ticks[0];
        SCOPED_TRACE("channel " + std::to_string(c) + " order " + std::to_string(first.Order) + " row " +
                     std::to_string(first.Row) + " effect " + std::to_string(first.Effect) + " param " +
                     std::to_string(first.Param));
        // Volume-column commands of XM songs move pitch and volume too: such rows are left out.
        const bool column = first.RowVolume > 0x40 && first.RowVolume < 0xF0;
        // The volume limits hold for every effect, so they are tested before the switch. A failed
        // ASSERT leaves only this lambda; the play loop has to look for it itself.
        for (const TickRecord& t : ticks) {
            ASSERT_LE(t.CurrentVolume, 64);
            ASSERT_LE(t.FinalVolume, 256);
        }
        const bool linear = p.Song.LinearFrequencies != 0;
        switch (first.Effect) {
        case EffectCode::kArpeggio:
            // Three ticks are needed to hear the note and both intervals. Vibrato, an active
            // portamento or a volume-column command could move the pitch as well, and the plain
            // ratios would no longer apply.
            if (first.Param == 0 || ticks.size() < 3 || first.VibratoKind || first.PortaActive || column) break;
            // Notes that would climb past octave 9 are held at the top note.
            if (first.OctaveA > 9 || first.OctaveB > 9) break;
            ++seen.arpeggio;
            for (size_t t = 0; t < ticks.size(); ++t) {
                // The low nibble sounds before the high one: parameter 47h gives 0, 7, 4, 0, 7, 4
                // semitones over six ticks.
                const int step = int(t % 3);
                const int interval = step == 0 ? 0 : step == 1 ? (first.Param & 0x0F) : (first.Param >> 4);
                EXPECT_TRUE(Interval(ticks[0].Written, ticks[t].Written, interval)) << "tick " << t;
            }
            break;
        case EffectCode::kVibrato:
        case EffectCode::kVibratoVolumeSlide:
        case EffectCode::kFineVibrato: {
            if (column) break;
            ++seen.vibrato;
            // The swing is kept in PitchDelta, apart from Period, and its bound scales with the
            // depth: at depth 8 it is 2048 >> 5 = 64, or 2048 >> 7 = 16 for the fine form.
            const int shift = first.Effect == EffectCode::kFineVibrato ? 7 : 5;
            for (size_t t = 1; t < ticks.size(); ++t) {
                EXPECT_EQ(ticks[t].Period, ticks[0].Period) << "tick " << t << ": the note stays";
                EXPECT_LE(std::abs(ticks[t].PitchDelta), (256 * ticks[t].VibratoDepth) >> shift) << "tick " << t;
            }
            break;
        }
        case EffectCode::kPortamentoUp:
        case EffectCode::kPortamentoDown: {
            if (first.VibratoKind || column) break;
            ++seen.slide;
            // Up: a smaller period, or a higher note number.
            const int sign = (first.Effect == EffectCode::kPortamentoUp ? -1 : 1) * (linear ? -1 : 1);
            for (size_t t = 1; t < ticks.size(); ++t) {
                if (linear) {
                    if (ticks[t].Note == 0) continue;  // held at the bottom
                    // Parameter 10h moves the note by 64, one semitone, per tick. The parameter is
                    // read from the tick itself.
                    EXPECT_EQ(ticks[t].Note - ticks[t - 1].Note, sign * 4 * ticks[t].Param) << "tick " << t;
                    continue;
                }
                // Periods are unsigned, so both are widened first: 3424 to 3360 must give -64, not
                // a huge positive number.
                const int64_t moved = int64_t(ticks[t].Period) - int64_t(ticks[t - 1].Period);
                // At either limit the last step may be cut short, so its size is not compared.
                const bool clamped = ticks[t].Period == p.Song.PeriodMin || ticks[t].Period == p.Song.PeriodMax;
                if (!clamped) {
                    EXPECT_EQ(moved, sign * 4 * ticks[t].Param) << "tick " << t;
                }
            }
            break;
        }
        case EffectCode::kTonePortamento:
        case EffectCode::kTonePortaVolumeSlide: {
            if (first.VibratoKind || column) break;
            ++seen.tonePorta;
            // In the linear model only the low 16 bits of PortaTarget are compared with the note.
            const int64_t target = linear ? int64_t(ticks.back().PortaTarget & 0xFFFF) : int64_t(ticks.back().PortaTarget);
            for (size_t t = 1; t < ticks.size(); ++t) {
                // Signed distances to the target, before and after the tick. With target 3000,
                // going from 3050 to 2990 shrinks the distance from 50 to 10 and passes the first
                // check; only the change of sign shows the overshoot. Landing exactly on the
                // target gives 0 and passes both.
                const int64_t before = (linear ? int64_t(ticks[t - 1].Note) : int64_t(ticks[t - 1].Period)) - target;
                const int64_t after = (linear ? int64_t(ticks[t].Note) : int64_t(ticks[t].Period)) - target;
                EXPECT_LE(std::abs(after), std::abs(before)) << "tick " << t << ": toward the target";
                EXPECT_FALSE((before > 0 && after < 0) || (before < 0 && after > 0)) << "tick " << t << ": never past it";
            }
            break;
        }
        case EffectCode::kVolumeSlide: {
            if (column) break;
            ++seen.volumeSlide;
            const uint8_t param = ticks.back().Param;
            // A nonzero low nibble wins and slides down, so 23h counts as down; the high nibble
            // slides up only when the low one is 0.
            const int dir = (param & 0x0F) ? -1 : ((param >> 4) ? 1 : 0);
            for (size_t t = 1; t < ticks.size(); ++t) {
                const int moved = int(ticks[t].CurrentVolume) - int(ticks[t - 1].CurrentVolume);
                // No movement is accepted too, as when the volume already sits at 0 or 64.
                EXPECT_TRUE(moved == 0 || (moved > 0) == (dir > 0)) << "tick " << t;
            }
            break;
        }
        case EffectCode::kNoteCut:
            if (first.Param == 0) break;
            ++seen.cut;
            // With parameter 3 at speed 6, ticks 3, 4 and 5 must be silent. A parameter beyond the
            // row's last tick leaves nothing to check.
            for (size_t t = first.Param; t < ticks.size(); ++t) EXPECT_EQ(ticks[t].CurrentVolume, 0) << "tick " << t;
            break;
        default:
            break;
        }
    };

    auto record = [&](unsigned c) {
        const Channel& ch = e.Channels[c];
        TickRecord r;
        r.Effect = ch.Effect;
        r.Param = ch.Param;
        r.VibratoKind = ch.VibratoKind;
        r.ArpActive = ch.ArpActive;
        r.TickInRow = ch.TickInRow;
        r.PortaActive = ch.PortaActive;
        r.RowVolume = ch.RowVolume;
        r.TriggerState = ch.TriggerState;
        r.Period = ch.Period;
        // Octave 4, semitone 0 and no fine step give 48 x 64 = 3072.
        r.Note = (ch.EffOctave * 12 + ch.EffSemitone) * 64 + ch.FineStep;
        r.PortaTarget = ch.PortaTarget;
        r.PitchDelta = ch.PitchDelta;
        r.CurrentVolume = ch.CurrentVolume;
        r.FinalVolume = ch.FinalVolume;
        r.VibratoDepth = ch.VibratoDepth;
        // Semitones past 11 carry into the octave: octave 9, semitone 10 plus 4 gives 9 + 14 / 12
        // = 10, which makes checkRow skip the arpeggio.
        r.OctaveA = uint8_t(ch.EffOctave + (ch.EffSemitone + (ch.Param & 0x0F)) / 12);
        r.OctaveB = uint8_t(ch.EffOctave + (ch.EffSemitone + (ch.Param >> 4)) / 12);
        // The frequency value the tick's voice write sends for an arpeggio step.
        r.Written = ch.ArpFrequency[ch.ArpStep < 3 ? ch.ArpStep : 0];
        r.Order = e.CurrentOrder;
        r.Row = e.CurrentRow;
        return r;
    };

    while (rows < kMaxRows && e.LoopCount == 0 && e.Speed != 0) {
        // Calls the handler until SubTickCount is back at 0, where a new tick has been processed.
        // The body must run at least once, because the previous pass ends with the count at 5 or
        // more.
        do {
            TickHandler(p, machine);
        } while (e.SubTickCount != 0);
        // A countdown equal to the speed marks the first tick of a row.
        const bool rowStart = e.TickCountdown == e.Speed;
        if (rowStart) {
            // Only now is the previous row complete. It is checked and cleared before the current
            // tick is stored, since that tick already belongs to the new row.
            for (unsigned c = 0; c < used; ++c) checkRow(c, row[c]);
            // Ends the test if an ASSERT inside checkRow failed.
            if (HasFatalFailure()) return;
            for (auto& r : row) r.clear();
            ++rows;
        }
        std::vector<TickRecord> now(used);
        // Taken right after the tick, before the handler calls that carry SubTickCount on to 5.
        for (unsigned c = 0; c < used; ++c) now[c] = record(c);
        while (e.SubTickCount < 5) TickHandler(p, machine);
        for (unsigned c = 0; c < used; ++c) {
            // Ticks ahead of the first row start are dropped: their row would lack its first tick,
            // which the checks use as the reference.
            if (rows > 0) row[c].push_back(now[c]);
        }
    }
    StopPlayback(p, machine);
    FreeModule(p, machine);
    std::printf("  %s: %u rows; rows checked: %u arpeggio, %u vibrato, %u slide, %u tone portamento, %u volume slide, "
                "%u note cut\n",
                GetParam(), rows, seen.arpeggio, seen.vibrato, seen.slide, seen.tonePorta, seen.volumeSlide, seen.cut);
    // Guards against an empty pass: a song that stopped or looped at once would have had hardly
    // any rows to check.
    EXPECT_GE(rows, 8u);
}

// Each file becomes its own test, so a missing one skips alone.
INSTANTIATE_TEST_SUITE_P(SharedModules, RealModule,
                         ::testing::Values("CV_BOSS.MOD", "condom_corruption.mod", "misimprm.mod", "rudi-hunden.mod",
                                           "s0d.mod", "soap_bubble.mod", "bb2.s3m", "icefront.s3m", "inside_out.s3m",
                                           "bit_loader.xm", "heroes01.xm", "villgust.xm", "xyce-dans_la_rue.xm",
                                           "SamplePortaInInstrument.xm"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // CV_BOSS.MOD becomes CV_BOSS_MOD. The names must stay distinct after
                             // this replacement.
                             std::string name = info.param;
                             for (char& ch : name) {
                                 // The cast matters because isalnum is undefined for negative char
                                 // values.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace effects_test
