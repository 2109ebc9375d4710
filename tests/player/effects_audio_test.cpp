// The commands as they sound: a MOD fixture with a looped square wave is loaded, played on the
// emulated card in virtual time, and the pitch and level of what the card renders are measured
// tick by tick (from the rises of the square wave). What a listener hears must be there: the
// arpeggio's three notes in order, a slide by period steps, a tone portamento that stops on its
// note, a vibrato swinging below the note first, a cut note silent.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "player/rig.h"

namespace effects_test {
namespace {

using modwriter::ModCell;

constexpr int kSquarePeriod = 32;  // samples a cycle
constexpr uint16_t kNote = 214;    // ProTracker C-3: the sample's 8363 Hz x 2, 523 Hz

struct Capture : pc::AudioSink {
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override {
        Rate = double(rateNum) / rateDen;
        if (Samples.empty()) FirstTime = end - pc::VTime(double(frames) / Rate * 1e9);
        for (size_t i = 0; i < frames; ++i) Samples.push_back(int32_t(stereo[2 * i]) + stereo[2 * i + 1]);
    }
    // Frequency from the upward zero crossings in [t0, t1) (virtual ns); 0 when silent.
    double Frequency(pc::VTime t0, pc::VTime t1) const {
        const size_t a = Index(t0), b = Index(t1);
        size_t first = 0, last = 0, count = 0;
        for (size_t i = a + 1; i < b && i < Samples.size(); ++i) {
            if (Samples[i - 1] < 0 && Samples[i] >= 0) {
                if (count == 0) first = i;
                last = i;
                ++count;
            }
        }
        return count < 3 ? 0.0 : double(count - 1) * Rate / double(last - first);
    }
    int32_t Peak(pc::VTime t0, pc::VTime t1) const {
        int32_t peak = 0;
        for (size_t i = Index(t0); i < Index(t1) && i < Samples.size(); ++i) peak = std::max(peak, std::abs(Samples[i]));
        return peak;
    }
    size_t Index(pc::VTime t) const { return t <= FirstTime ? 0 : size_t(double(t - FirstTime) * 1e-9 * Rate); }
    std::vector<int32_t> Samples;
    pc::VTime FirstTime = 0;
    double Rate = 44100;
};

struct RowStarts {
    static void Observe(void* self, uint16_t, uint8_t, uint16_t) {
        auto* me = static_cast<RowStarts*>(self);
        me->Times.push_back(me->Clock->Now());
    }
    const pc::Scheduler* Clock = nullptr;
    std::vector<pc::VTime> Times;
};

// Plays the rows of channel 0 at speed 6 and gives the pitch of each tick of each row relative
// to the plain note of row 0, and each tick's peak level.
struct Played {
    std::vector<std::array<double, 6>> Ratio;
    std::vector<std::array<int32_t, 6>> Peak;
};

Played Play(const std::vector<ModCell>& rows) {
    player_test::PlayerRig rig;
    Capture capture;
    rig.Machine.Audio = &capture;
    modwriter::ModSong song = player_test::SimpleSong({0}, 1);
    song.Samples[0].Data = modwriter::SquareWaveSample(kSquarePeriod * 64, kSquarePeriod, 100);
    song.Samples[0].Volume = 64;
    song.Samples[0].LoopStartWords = 0;
    song.Samples[0].LoopLengthWords = uint16_t(kSquarePeriod * 64 / 2);
    song.Patterns[0].At(0, 0) = ModCell{kNote, 1, 0, 0};
    for (size_t r = 0; r < rows.size(); ++r) song.Patterns[0].At(int(r + 1), 0) = rows[r];
    EXPECT_EQ(rig.Load(song), 0);
    RowStarts starts;
    starts.Clock = &rig.Machine.Clock;
    rig.P.RowObserver = &RowStarts::Observe;
    rig.P.RowObserverContext = &starts;
    player::StartPlayback(rig.P, rig.Machine, 255, 36, 1);
    while (starts.Times.size() < rows.size() + 2) rig.RunMs(10);
    player::StopPlayback(rig.P, rig.Machine);
    pc::FlushAudio(rig.Machine);

    constexpr pc::VTime kTick = 20 * pc::kNanosPerMs;  // tempo 125
    // The voices take a tick's values 4 ms after it (the fifth card-timer interrupt): measure
    // from 6 ms into each tick to its end.
    constexpr pc::VTime kFrom = 6 * pc::kNanosPerMs, kTo = kTick - pc::kNanosPerMs / 2;
    const double base = capture.Frequency(starts.Times[0] + kFrom, starts.Times[0] + 6 * kTick);
    EXPECT_NEAR(base, 8363.0 * 2 / kSquarePeriod, 4.0) << "the plain note";
    Played out;
    for (size_t r = 0; r < rows.size(); ++r) {
        std::array<double, 6> ratio{};
        std::array<int32_t, 6> peak{};
        for (int t = 0; t < 6; ++t) {
            const pc::VTime at = starts.Times[r + 1] + t * kTick;
            ratio[t] = capture.Frequency(at + kFrom, at + kTo) / base;
            peak[t] = capture.Peak(at + kFrom, at + kTo);
        }
        out.Ratio.push_back(ratio);
        out.Peak.push_back(peak);
    }
    return out;
}

double Semitones(double n) { return std::pow(2.0, n / 12.0); }

TEST(CommandsAsHeard, PitchTickByTick) {
    // Engine periods are four times the tracker's: C-3 is 856.
    const double p = 856;
    struct Case {
        const char* name;
        std::vector<ModCell> rows;
        std::array<double, 6> last;  // pitch ratios of the last row's ticks
    };
    const Case cases[] = {
        {"arpeggio 047", {ModCell{0, 0, 0x0, 0x47}},
         {1, Semitones(7), Semitones(4), 1, Semitones(7), Semitones(4)}},
        {"portamento up 2", {ModCell{0, 0, 0x1, 0x02}},
         {1, p / (p - 8), p / (p - 16), p / (p - 24), p / (p - 32), p / (p - 40)}},
        {"portamento down 2", {ModCell{0, 0, 0x2, 0x02}},
         {1, p / (p + 8), p / (p + 16), p / (p + 24), p / (p + 32), p / (p + 40)}},
        // toward D-3 (762) at 16 engine units a tick: 776 after the first row, then the rest
        {"tone portamento", {ModCell{190, 1, 0x3, 0x04}, ModCell{0, 0, 0x3, 0x00}},
         {p / (p - 80), p / 762, p / 762, p / 762, p / 762, p / 762}},
        // depth 15 at speed 4: 45, 84, 111, 120, 111 engine units: lower first
        {"vibrato 4F", {ModCell{0, 0, 0x4, 0x4F}},
         {1, p / (p + 45), p / (p + 84), p / (p + 111), p / (p + 120), p / (p + 111)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played played = Play(c.rows);
        for (int t = 0; t < 6; ++t) {
            // Within the card's frequency resolution: values near 390 step by 2, about 0.5 %.
            EXPECT_NEAR(played.Ratio.back()[t], c.last[t], 0.007) << "tick " << t;
        }
    }
}

TEST(CommandsAsHeard, CutAndVolumeSlide) {
    {
        SCOPED_TRACE("note cut at 3");
        const Played played = Play({ModCell{0, 0, 0xE, 0xC3}});
        for (int t = 0; t < 3; ++t) EXPECT_GT(played.Peak[0][t], 10000) << "tick " << t;
        for (int t = 4; t < 6; ++t) EXPECT_LT(played.Peak[0][t], 500) << "tick " << t;
    }
    {
        SCOPED_TRACE("volume slide down 8");
        const Played played = Play({ModCell{0, 0, 0xA, 0x08}});
        for (int t = 2; t < 6; ++t) EXPECT_LT(played.Peak[0][t], played.Peak[0][t - 1]) << "tick " << t;
    }
}

}  // namespace
}  // namespace effects_test
