// The music generator's parts: the synthesised samples of the show's instrument definitions
// (loops that close without a click, tuning that puts C-4 on middle C, one-shots that end in
// silence) and the score's error reports.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "musicgen/instruments.h"
#include "musicgen/score.h"
#include "musicgen/synth.h"

namespace {

// Binary mode hands the bytes over without line-end conversion. A file that cannot be opened gives
// an empty string; no error is raised here.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ASSERT macros need a function that returns void, hence EXPECT: a failed parse is recorded, but
// the caller still gets whatever defs holds. The counts at the end of the two tests that call this
// keep an empty list from passing them.
std::vector<musicgen::InstrumentDef> ShowInstruments() {
    std::vector<musicgen::InstrumentDef> defs;
    std::string error;
    EXPECT_TRUE(musicgen::ParseInstrumentDefs(ReadText(std::string(KYV_SOURCE_DIR) + "/assets/music/instruments.txt"), defs, error))
        << error;
    return defs;
}

// Twice the distance of the middle point b from the straight line between a and c: 10, 20, 30
// gives 0, and 10, 20, 10 gives 20. The indices are separate so that a triple can run over the
// loop's end back to its start.
double SecondDifference(const std::vector<int32_t>& x, size_t a, size_t b, size_t c) {
    return std::fabs(static_cast<double>(x[c]) - 2.0 * x[b] + x[a]);
}

TEST(MusicSynth, LoopsCloseAndNotesAreInTune) {
    int tones = 0;
    for (const musicgen::InstrumentDef& d : ShowInstruments()) {
        if (musicgen::Text(d, "kind", "") != "tone") continue;
        SCOPED_TRACE(d.Name);
        ++tones;
        musicgen::SynthSample s;
        std::string error;
        ASSERT_TRUE(musicgen::Synthesize(d, s, error)) << error;
        ASSERT_GT(s.LoopLength, 64u);
        // The loop must reach the last point: the code below takes x.size() as the loop's end and
        // x[a] as the successor of x[e - 1].
        ASSERT_EQ(s.LoopStart + s.LoopLength, s.Pcm.size());
        EXPECT_LE(s.PeakLevel, 1.0);
        // Across the seam the wave goes on as it does inside the loop: the bend there is no
        // larger than the largest bend within the loop.
        const std::vector<int32_t>& x = s.Pcm;
        const size_t a = s.LoopStart, e = x.size();
        double inside = 0;
        for (size_t i = a + 1; i + 1 < e; ++i) inside = std::max(inside, SecondDifference(x, i - 1, i, i + 1));
        // Two triples span the seam, one with a single point past it and one with two. The slack
        // is 5 percent plus 2 units, so a largest bend of 1000 inside allows 1052.
        EXPECT_LE(SecondDifference(x, e - 2, e - 1, a), inside * 1.05 + 2);
        EXPECT_LE(SecondDifference(x, e - 1, a, a + 1), inside * 1.05 + 2);
        // The loop's fundamental period, found by circular autocorrelation near the period of the
        // note the definition names, gives the pitch that note C-4 plays with the tuning.
        const double rate = musicgen::Number(d, "rate", 22050);
        const double named = musicgen::NoteHz(musicgen::Text(d, "note", ""));
        ASSERT_GT(named, 0);
        // A sub-octave makes the whole wave repeat only every second period of the note.
        const double periods = musicgen::Number(d, "sub", 0) > 0 ? 2.0 : 1.0;
        // Counted in sample points: 441 Hz at a rate of 22050 has a period of 50, and with a
        // sub-octave the search centres on 100.
        const double expect = periods * rate / named;
        const auto corr = [&](int lag) {
            double sum = 0;
            // Wrapping the index gives each lag the same number of products, so the sums compare
            // without scaling.
            for (size_t i = 0; i < s.LoopLength; ++i)
                sum += static_cast<double>(x[a + i]) * x[a + (i + static_cast<size_t>(lag)) % s.LoopLength];
            return sum;
        };
        int best = 0;
        double bestValue = -1e300;
        // The window stays within about 10 percent of the expected lag, because multiples of the
        // true period can correlate just as well.
        for (int lag = static_cast<int>(expect * 0.9); lag <= static_cast<int>(expect * 1.1) + 1; ++lag) {
            const double v = corr(lag);
            if (v > bestValue) {
                bestValue = v;
                best = lag;
            }
        }
        const double y0 = corr(best - 1), y1 = bestValue, y2 = corr(best + 1);
        const double den = y0 - 2 * y1 + y2;
        // A parabola through the best lag and its two neighbours places the peak between whole
        // lags: sums of 8, 10 and 9 move it by 0.5 * (8 - 9) / (8 - 20 + 9), about +0.17. A flat
        // top (den of 0) keeps the whole lag. Dividing by periods returns to one period of the
        // note.
        const double period = (best + (den != 0 ? 0.5 * (y0 - y2) / den : 0.0)) / periods;
        // An untuned sample plays C-4 at 8363 points a second. RelativeNote counts semitones and
        // Finetune 128ths of one, so a RelativeNote of 12 doubles the rate to 16726.
        const double c4Rate = 8363.0 * std::pow(2.0, (s.RelativeNote + s.Finetune / 128.0) / 12.0);
        const double c4Hz = c4Rate / period;
        // The difference is in cents, 1200 to the octave; 15 cents at middle C are about 2.3 Hz.
        EXPECT_NEAR(1200.0 * std::log2(c4Hz / 261.6256), 0.0, 15.0) << "C-4 plays at " << c4Hz << " Hz";
    }
    EXPECT_GE(tones, 4);
}

// A drum starts and ends at 0: no click where it starts or stops, and none from the card's idle
// voices, which rest on the first sample's first point while the show starts up.
TEST(MusicSynth, DrumsStartAndEndInSilence) {
    int drums = 0;
    for (const musicgen::InstrumentDef& d : ShowInstruments()) {
        const std::string kind = musicgen::Text(d, "kind", "");
        if (kind != "kick" && kind != "snare" && kind != "metal" && kind != "clap") continue;
        SCOPED_TRACE(d.Name);
        ++drums;
        musicgen::SynthSample s;
        std::string error;
        ASSERT_TRUE(musicgen::Synthesize(d, s, error)) << error;
        EXPECT_EQ(s.LoopLength, 0u);
        // front() and back() below are undefined on an empty vector, so this has to stop the test.
        ASSERT_FALSE(s.Pcm.empty());
        EXPECT_EQ(s.Pcm.front(), 0);
        EXPECT_EQ(s.Pcm.back(), 0);
        // A buffer of nothing but zeros would pass the two end checks; the lower bound on the peak
        // rules it out.
        EXPECT_GT(s.PeakLevel, 0.3);
        EXPECT_LE(s.PeakLevel, 1.0);
    }
    EXPECT_GE(drums, 5);
}

TEST(MusicScore, FaultsOfTheScoreAreReported) {
    // Put before each case's body. Groove g is harmless, while rollfirst has its roll on the first
    // step, the row where the tempo command also goes. The length of one bar holds for sections
    // without a bars line of their own.
    const std::string head =
        "tempo 125\nspeed 6\nbars 1\n"
        "groove g\n kick x...............\n snare ................\n hat ................\nend\n"
        "groove rollfirst\n kick ................\n snare r...............\n hat ................\nend\n";
    struct Case {
        const char* name;
        std::string body;
        const char* error;  // part of the message; empty = no error
    };
    const Case cases[] = {
        {"a good section", "section a\n chords Am\n drums g\nend\nmain a\n", ""},
        {"a melody of the wrong length", "melody m\n A4:8\nend\nsection a\n chords Am\n lead m\nend\nmain a\n", "steps"},
        {"an unknown groove", "section a\n chords Am\n drums nope\nend\nmain a\n", "unknown groove"},
        {"a roll where the tempo is set", "section a\n chords Am\n drums rollfirst\nend\nmain a\n", "two commands"},
        {"a bad chord", "section a\n chords Hm\nend\nmain a\n", "bad chord"},
        {"an order of no section", "section a\n chords Am\nend\nmain b\n", "unknown section"},
        {"a short groove line", "groove s\n kick x.x\nend\n", "16 steps"},
        {"an open block", "section a\n chords Am\n", "not closed"},
        {"a section of its own length", "section a\n bars 2\n chords Am F\n drums g - \nend\nmain a\n", ""},
        {"chords for the score's length in a longer section", "section a\n bars 2\n chords Am\nend\nmain a\n", "one chord per bar"},
        {"a section's length after its chords", "section a\n chords Am\n bars 2\nend\nmain a\n", "bars line comes first"},
        {"a section longer than a pattern", "section a\n bars 17\nend\nmain a\n", "1 to 16 bars"},
        {"a fade outside the section", "section a\n chords Am\n fade 1 0\nend\nmain a\n", "fade needs"},
        {"a fade that runs into the jump", "section a\n chords Am\n fade 0 8\n jump 0\nend\nmain a\n", "two commands"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        musicgen::Score score;
        modwriter::XmSong song;
        std::string error;
        // Distinct made-up numbers let BuildSong run without any instrument definitions.
        musicgen::InstrumentNumbers numbers{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
        // BuildSong runs only on a score that parsed, and both stages report through the same
        // string, so a case need not say which of them finds its fault.
        const bool ok = musicgen::ParseScore(head + c.body, score, error) && musicgen::BuildSong(score, numbers, song, error);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(song.Orders.size(), 1u);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(MusicInstruments, FaultsOfTheDefinitionsAreReported) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // Each text is cut down to the fault it shows. The sustain case has one point and asks for
    // point 1, so points count from 0; the envelope going back steps from tick 10 to tick 5.
    const Case cases[] = {
        {"no rate", "[kick]\nkind = kick\nrate = 0\n", "rate must lie"},
        {"a zero time constant", "[kick]\nkind = kick\npitch_time = 0\n", "pitch_time must lie"},
        {"an unknown kind", "[kick]\nkind = tuba\n", "unknown kind"},
        {"an envelope going back", "[kick]\nkind = kick\nenvelope = 0:64 10:32 5:0\n", "bad envelope"},
        {"an envelope value above 64", "[kick]\nkind = kick\nenvelope = 0:65\n", "bad envelope"},
        {"a sustain beyond the points", "[kick]\nkind = kick\nenvelope = 0:64\nsustain = 1\n", "sustain point"},
        {"a copy of nothing", "[echo]\ncopy = lead\n", "not defined before"},
        {"a role left out", "[kick]\nkind = kick\n", "no instrument named"},
        {"a line outside a section", "rate = 1\n", "expected [name]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modwriter::XmSong song;
        musicgen::InstrumentNumbers numbers;
        std::string error;
        EXPECT_FALSE(musicgen::BuildInstruments(c.text, song, numbers, "", error));
        // The message matters more than the false result: a lone kick without faults is refused
        // too, for the roles it leaves out, so a missed fault would still return false.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

}  // namespace
