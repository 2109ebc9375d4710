/*
 * Turns a text score into XM patterns and an order list. ParseScore reads the text line by line
 * into grooves, figures, melodies and sections; BuildSong then lays out each section as one
 * pattern and turns the section names of the play order into pattern numbers. The track builders
 * write into a shared PatternBuild, which also carries the error text back when one returns false.
 * A cell holds a single command, so speed, tempo and global volume go in first and a later clash
 * fails the section. The releases for channels that start silent come last, once the notes are
 * known.
 */
#include "musicgen/score.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "musicgen/synth.h"

namespace musicgen {
namespace {

// One step is one pattern row, so the 16 bars a section may have fill the 256 rows an XM pattern
// can hold.
constexpr int kStepsPerBar = 16;
constexpr uint8_t kKeyOff = 97;
// XM effect numbers.
constexpr uint8_t kArpeggio = 0x0, kTonePorta = 0x3, kVibrato = 0x4, kPositionJump = 0xB;
// Command F sets the speed for parameters below 20h and the tempo from 20h up, which is why the
// same number serves for both on the first row.
constexpr uint8_t kExtended = 0xE, kSetSpeed = 0xF, kRetrigger = 27;
constexpr uint8_t kSetGlobalVolume = 16, kGlobalVolumeSlide = 17;
constexpr uint8_t kFadeSlide = 0x01;       // global volume down by one a tick: silent in 64 ticks
// The low four bits take the amount, 1 to 15: up by 3 is A3h.
constexpr uint8_t kFineVolumeUp = 0xA0, kFineVolumeDown = 0xB0;  // E-command sub-numbers
constexpr uint8_t kLeadVibrato = 0x52;     // speed 5 (about 4 Hz), depth 2 (a quarter semitone)
constexpr int kEchoDelayRows = 3;          // a dotted eighth
constexpr uint8_t kDrumNote = 49;          // C-4: drums play at their own rate
constexpr uint8_t kHighTomNote = 54;       // F-4: the tom a fourth up
constexpr int kPadLow = 43, kPadHigh = 65;   // G-3 .. F-5 (C-0 = 0)
constexpr double kPadCentre = 53;            // F-4: where the first chord of a section sits
// The pad's three voices stand left, in the middle and right: each note sets its voice's
// panning (08h), which a note with an instrument would otherwise take from the sample.
constexpr uint8_t kSetPanning = 0x8;
constexpr uint8_t kPadPans[3] = {56, 128, 200};

// Splits at runs of white space; a blank line gives an empty list, which ParseScore skips.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// Joins the words from index `from` on without spaces, so a 16-step line may be written in groups
// such as "x... o... x... o...".
std::string Join(const std::vector<std::string>& w, size_t from) {
    std::string s;
    for (size_t i = from; i < w.size(); ++i) s += w[i];
    return s;
}

// Accepts a decimal number with an optional sign only when it takes up the whole word: "12x" and
// an empty string fail, and v then keeps its old value.
bool ToInt(const std::string& s, int& v) {
    char* end = nullptr;
    const long x = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != 0) return false;
    v = static_cast<int>(x);
    return true;
}

// A chord: root pitch class and its tones as semitones above the root.
struct Chord {
    int Root = 0;
    // The builders read entries 0 to 2 without a check, so every quality in the table needs at
    // least three tones; a fourth is optional.
    std::vector<int> Tones;
};

// Splits the name after the letter and an optional # or b: "F#m7" gives "F#" and "m7", "Am7" gives
// "A" and "m7". The added octave 4 only completes a note name for NoteNumber, and the remainder by
// 12 drops it again.
bool ParseChord(const std::string& name, Chord& c) {
    const int n = NoteNumber(name.substr(0, name.size() > 1 && (name[1] == '#' || name[1] == 'b') ? 2 : 1) + "4");
    if (n < 0) return false;
    c.Root = n % 12;
    const std::string q = name.substr(name.size() > 1 && (name[1] == '#' || name[1] == 'b') ? 2 : 1);
    static const std::map<std::string, std::vector<int>> kQualities = {
        {"", {0, 4, 7}},         {"m", {0, 3, 7}},         {"7", {0, 4, 7, 10}}, {"m7", {0, 3, 7, 10}},
        {"maj7", {0, 4, 7, 11}}, {"sus4", {0, 5, 7}},      {"sus2", {0, 2, 7}},  {"dim", {0, 3, 6}},
        {"add9", {0, 4, 7, 14}}, {"madd9", {0, 3, 7, 14}},
    };
    // The rest of the name must match a quality exactly; an empty rest is the major triad.
    const auto it = kQualities.find(q);
    if (it == kQualities.end()) return false;
    c.Tones = it->second;
    return true;
}

// Places the root pitch class in [low, low + 11].
int RootIn(int pitchClass, int low) { return low + ((pitchClass - low) % 12 + 12) % 12; }

// Reads "KEY FIGURE... [vol FROM TO [over BARS]]". The figure names run up to the word vol, so no
// figure can have that name. On failure the track may already be partly changed.
bool ParseTrack(const std::vector<std::string>& w, int bars, Track& t, std::string& error) {
    size_t end = w.size();
    for (size_t i = 1; i < w.size(); ++i) {
        if (w[i] != "vol") continue;
        end = i;
        if (i + 2 >= w.size() || !ToInt(w[i + 1], t.VolumeFrom) || !ToInt(w[i + 2], t.VolumeTo)) {
            error = "vol needs two numbers";
            return false;
        }
        // The over part may be left out, but another word in its place is an error. Without it
        // RampBars keeps its value and RampVolume decides the length.
        if (i + 3 < w.size() && (w[i + 3] != "over" || i + 4 >= w.size() || !ToInt(w[i + 4], t.RampBars))) {
            error = "expected 'over BARS' after vol";
            return false;
        }
        break;
    }
    t.Figures.assign(w.begin() + 1, w.begin() + static_cast<long>(end));
    // A single name stands for the whole section: "bass A" in a four-bar section becomes A A A A.
    if (t.Figures.size() == 1) t.Figures.assign(static_cast<size_t>(bars), t.Figures[0]);
    if (static_cast<int>(t.Figures.size()) != bars) {
        error = "a track needs one figure or one per bar";
        return false;
    }
    return true;
}

// Reads [~]NOTE:STEPS, where r as the note is a rest. "~G#5:6" is a slide to G#5 lasting six
// steps; "r:4" leaves Note at its default.
bool ParseMelodyToken(const std::string& tok, MelodyNote& m) {
    std::string s = tok;
    m = MelodyNote{};
    if (!s.empty() && s[0] == '~') {
        m.Slide = true;
        s.erase(0, 1);
    }
    const size_t colon = s.find(':');
    // The length must be given and be above zero, so each note moves BuildLead's row forward.
    if (colon == std::string::npos || !ToInt(s.substr(colon + 1), m.Steps) || m.Steps <= 0) return false;
    const std::string note = s.substr(0, colon);
    if (note == "r") return true;
    m.Note = NoteNumber(note);
    return m.Note >= 0;
}

// ---- pattern building ----

struct PatternBuild {
    modwriter::XmPattern Pattern;
    int Rows = 0;
    // Set by the function that fails; BuildSong puts the section's name in front.
    std::string Error;
};

// Callers must keep the row below the pattern's row count and the channel below 32, because the
// indexes are used as they come.
modwriter::XmCell& Cell(PatternBuild& p, int row, int channel) {
    return p.Pattern.Cells[static_cast<size_t>(row)][static_cast<size_t>(channel)];
}

// Writes note, instrument and volume but leaves the command alone, so it can run before or after
// PutEffect. Volumes 0..64 are stored as 10h..50h in the volume column; a negative volume leaves
// the column untouched. Instrument 0 writes none.
void PutNote(PatternBuild& p, int row, int ch, uint8_t note, uint8_t inst, int volume) {
    modwriter::XmCell& c = Cell(p, row, ch);
    c.Note = note;
    c.Instrument = inst;
    if (volume >= 0) c.Volume = static_cast<uint8_t>(0x10 + std::clamp(volume, 0, 64));
}

// One command per cell: a second one on the same cell is a fault of the score.
bool PutEffect(PatternBuild& p, int row, int ch, uint8_t effect, uint8_t param) {
    modwriter::XmCell& c = Cell(p, row, ch);
    // Arpeggio is command 0, so the command number alone can't show that a cell is taken; the
    // parameter has to be looked at as well.
    if (c.Effect != 0 || c.Param != 0) {
        p.Error = "two commands on row " + std::to_string(row) + " channel " + std::to_string(ch);
        return false;
    }
    c.Effect = effect;
    c.Param = param;
    return true;
}

// Gives the track's volume at a row of the section, or -1 when the track has no vol part, which
// PutNote takes as no volume. The ramp runs over RampBars, or over the whole section when that is
// not above zero.
int RampVolume(const Track& t, int row, int rows) {
    if (t.VolumeFrom < 0) return -1;
    const int span = t.RampBars > 0 ? t.RampBars * kStepsPerBar : rows;
    // Dividing by span - 1 makes the last row of the ramp reach VolumeTo exactly, and the minimum
    // holds it there afterwards. From 20 to 64 over one bar, row 5 gives 20 + 44 x 5/15 = 34.67,
    // rounded to 35, and row 15 gives 64.
    const double f = span > 1 ? std::min(1.0, static_cast<double>(row) / (span - 1)) : 1.0;
    return static_cast<int>(std::lround(t.VolumeFrom + (t.VolumeTo - t.VolumeFrom) * f));
}

// Counts from C-0 = 0 to the file's C-0 = 1, so 48 becomes 49 (C-4). The clamp keeps a note from
// turning into 0 (no note) or 97 (key off).
uint8_t XmNote(int semitone) { return static_cast<uint8_t>(std::clamp(semitone + 1, 1, 96)); }

// Reads the bar's groove as three strings of 16 steps, one for each drum channel. Toms share the
// kick's channel and claps the snare's, so such a pair can't sound on the same step. Letters
// outside the lists write nothing.
bool BuildDrums(const Score& s, const Section& sec, const InstrumentNumbers& in, PatternBuild& p) {
    for (int bar = 0; bar < sec.Bars; ++bar) {
        const std::string& name = sec.Drums.Figures[static_cast<size_t>(bar)];
        if (name == "-") continue;
        const auto g = s.Grooves.find(name);
        if (g == s.Grooves.end()) {
            p.Error = "unknown groove " + name;
            return false;
        }
        for (int step = 0; step < kStepsPerBar; ++step) {
            const int row = bar * kStepsPerBar + step;
            // Steps beyond the end of a string count as '.', so a groove that leaves out a line is
            // silent on that channel.
            const auto at = [&](const std::string& steps) { return step < static_cast<int>(steps.size()) ? steps[static_cast<size_t>(step)] : '.'; };
            switch (at(g->second.Kick)) {
            case 'x': PutNote(p, row, kKickChannel, kDrumNote, in.Kick, 64); break;
            case 'o': PutNote(p, row, kKickChannel, kDrumNote, in.Kick, 44); break;
            case 't': PutNote(p, row, kKickChannel, kDrumNote, in.Tom, 52); break;
            case 'T': PutNote(p, row, kKickChannel, kHighTomNote, in.Tom, 48); break;
            default: break;
            }
            switch (at(g->second.Snare)) {
            case 'x': PutNote(p, row, kSnareChannel, kDrumNote, in.Snare, 64); break;
            case 's': PutNote(p, row, kSnareChannel, kDrumNote, in.Snare, 46); break;
            case 'g': PutNote(p, row, kSnareChannel, kDrumNote, in.Snare, 18); break;
            case 'c': PutNote(p, row, kSnareChannel, kDrumNote, in.Clap, 60); break;
            case 'r':  // a roll: two strokes a row
                // The roll swells with its place in the bar: step 12 plays at 54, step 15 at 60.
                PutNote(p, row, kSnareChannel, kDrumNote, in.Snare, 30 + step * 2);
                // The section's first row already has the tempo command on this channel, so a roll
                // on step 0 of the first bar fails the section.
                if (!PutEffect(p, row, kSnareChannel, kRetrigger, 0x03)) return false;
                break;
            default: break;
            }
            switch (at(g->second.Hat)) {
            case 'h': PutNote(p, row, kHatChannel, kDrumNote, in.Hat, 30); break;
            case 'H': PutNote(p, row, kHatChannel, kDrumNote, in.Hat, 46); break;
            case 'o': PutNote(p, row, kHatChannel, kDrumNote, in.OpenHat, 40); break;
            case 'y': PutNote(p, row, kHatChannel, kDrumNote, in.Crash, 52); break;
            default: break;
            }
        }
    }
    return true;
}

// A figure over the bar's chord: a digit starts the chord tone it counts (0 the root, upwards over
// three octaves), b the seventh below the root, '-' holds, '.' releases. A chord-arpeggio track
// starts its root with x (X an octave up) and puts the chord's arpeggio command on every
// sounding row.
bool BuildFigureTrack(const Section& sec, const Track& t,
                      const std::map<std::string, std::string>& figures, int channel, uint8_t inst,
                      PatternBuild& p, int low, bool chordArp) {
    const int rows = sec.Bars * kStepsPerBar;
    // Kept across bars, so a figure that begins with '-' holds the note of the bar before, and
    // only the first '.' after a note writes a release.
    bool sounding = false;
    for (int bar = 0; bar < sec.Bars; ++bar) {
        const std::string& name = t.Figures[static_cast<size_t>(bar)];
        Chord chord;
        if (!ParseChord(sec.Chords[static_cast<size_t>(bar)], chord)) {
            p.Error = "bad chord " + sec.Chords[static_cast<size_t>(bar)];
            return false;
        }
        // A bar named "-" keeps these sixteen dots, which release a note still sounding from the
        // bar before on its first step.
        std::string steps(kStepsPerBar, '.');
        if (name != "-") {
            const auto f = figures.find(name);
            if (f == figures.end()) {
                p.Error = "unknown figure " + name;
                return false;
            }
            steps = f->second;
        }
        // RootIn picks the one octave that starts at low: for pitch class 7 and low 21 the
        // remainder of -14 is -2, raised to 10, so the root is 31.
        const int root = RootIn(chord.Root, low);
        // Notes a digit can name: the chord tones upwards over three octaves.
        std::vector<int> notes;
        for (int octave = 0; octave < 3; ++octave)
            for (int tone : chord.Tones) notes.push_back(root + tone + 12 * octave);
        // Sorting matters for chords with a ninth: tones 0, 4, 7, 14 over the octaves become 0, 4,
        // 7, 12, 14, 16 and so on, so digit 3 is the upper root and digit 4 the ninth.
        std::sort(notes.begin(), notes.end());
        notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
        const int third = chord.Tones[1], fifth = chord.Tones[2];
        // The arpeggio parameter holds two offsets of four bits each, hence the limit of 15: a
        // minor triad gives 37h. A fourth chord tone has no room in it.
        const uint8_t arpParam = static_cast<uint8_t>((std::min(third, 15) << 4) | std::min(fifth, 15));
        for (int step = 0; step < kStepsPerBar; ++step) {
            const int row = bar * kStepsPerBar + step;
            const char c = step < static_cast<int>(steps.size()) ? steps[static_cast<size_t>(step)] : '.';
            // Stays -1 for a hold or an unlisted letter, so the cell gets no note and a sounding
            // note runs on.
            int note = -1;
            if (chordArp) {
                if (c == 'x') note = root;
                if (c == 'X') note = root + 12;
            } else if (c == 'b') {
                // A triad has no fourth tone, so b takes 10 semitones, the minor seventh: root 33
                // gives 31.
                note = root - 12 + (chord.Tones.size() > 3 ? chord.Tones[3] : 10);  // low seventh
            } else if (c >= '0' && c <= '9') {
                // Digits past the end take the highest note: a triad has nine notes, 0 to 8, so 9
                // plays the same as 8.
                note = notes[std::min(static_cast<size_t>(c - '0'), notes.size() - 1)];
            }
            if (note >= 0) {
                PutNote(p, row, channel, XmNote(note), inst, RampVolume(t, row, rows));
                sounding = true;
            } else if (c == '.' && sounding) {
                PutNote(p, row, channel, kKeyOff, 0, -1);
                sounding = false;
            }
            // Comes after the release test, so a key-off row gets no arpeggio while held rows do.
            if (chordArp && sounding && !PutEffect(p, row, channel, kArpeggio, arpParam)) return false;
        }
    }
    return true;
}

// Three pad voices in close position, each moving as little as it can from chord to chord;
// voices whose note stays keep sounding. Fine volume slides carry the ramp between notes.
bool BuildPads(const Section& sec, const InstrumentNumbers& in, PatternBuild& p) {
    const int rows = sec.Bars * kStepsPerBar;
    // The last bar's voicing from low to high. It is empty after a silent bar, which makes the
    // next chord start near the centre and strike all three voices.
    std::vector<int> prev;
    // The volume each voice has reached through its last note and the slides since; later slides
    // are worked out from it.
    std::vector<int> modelled(3, 0);
    bool sounding = false;
    for (int bar = 0; bar < sec.Bars; ++bar) {
        const int row0 = bar * kStepsPerBar;
        if (sec.Pad.Figures[static_cast<size_t>(bar)] == "-") {
            if (sounding)
                for (int v = 0; v < 3; ++v) PutNote(p, row0, kPadChannel + v, kKeyOff, 0, -1);
            sounding = false;
            prev.clear();
            continue;
        }
        Chord chord;
        if (!ParseChord(sec.Chords[static_cast<size_t>(bar)], chord)) {
            p.Error = "bad chord " + sec.Chords[static_cast<size_t>(bar)];
            return false;
        }
        // Three voices can't carry four tones, so a four-tone chord gives up its third entry: Am7
        // is played as A, C and G.
        std::vector<int> pcs = {chord.Tones[0], chord.Tones[1], chord.Tones.size() > 3 ? chord.Tones[3] : chord.Tones[2]};
        for (int& t : pcs) t = (chord.Root + t) % 12;
        // Every close voicing within G3..F5 (one note per tone, a span of at most an octave).
        std::vector<int> best;
        double bestCost = 1e9;
        // Tries every rising triple in range. Because a < b < c, comparing by position below
        // matches low voice with low voice. Three different pitch classes always fit, since some
        // tone lies in 43..54 and the other two at most 11 above it; a range narrower than 23
        // notes would lose that.
        for (int a = kPadLow; a <= kPadHigh; ++a)
            for (int b = a + 1; b <= kPadHigh; ++b)
                for (int c = b + 1; c <= std::min(kPadHigh, a + 12); ++c) {
                    std::vector<int> v = {a % 12, b % 12, c % 12};
                    std::vector<int> want = pcs;
                    std::sort(v.begin(), v.end());
                    std::sort(want.begin(), want.end());
                    if (v != want) continue;
                    double cost = 0;
                    // The first C major chord has mean 51.67 as 48, 52, 55, which is 1.33 from the
                    // centre and beats the other inversions. From there F major costs 0 + 1 + 2 =
                    // 3 as 48, 53, 57, so the low voice stays.
                    if (prev.empty()) cost = std::fabs((a + b + c) / 3.0 - kPadCentre);
                    else cost = std::abs(a - prev[0]) + std::abs(b - prev[1]) + std::abs(c - prev[2]);
                    // The strict comparison keeps the first of equal costs, the one with the
                    // lowest bottom note.
                    if (cost < bestCost) {
                        bestCost = cost;
                        best = {a, b, c};
                    }
                }
        if (best.empty()) {
            p.Error = "no pad voicing for " + sec.Chords[static_cast<size_t>(bar)];
            return false;
        }
        for (int v = 0; v < 3; ++v) {
            // A voice that keeps its note is not struck again; its volume goes on from the
            // modelled value.
            if (!prev.empty() && prev[static_cast<size_t>(v)] == best[static_cast<size_t>(v)]) continue;
            const int vol = RampVolume(sec.Pad, row0, rows);
            PutNote(p, row0, kPadChannel + v, XmNote(best[static_cast<size_t>(v)]), in.Pad, vol);
            if (!PutEffect(p, row0, kPadChannel + v, kSetPanning, kPadPans[v])) return false;
            modelled[static_cast<size_t>(v)] = vol;
        }
        prev = best;
        sounding = true;
        if (sec.Pad.VolumeFrom < 0) continue;
        for (int step = 0; step < kStepsPerBar; ++step) {
            const int row = row0 + step;
            const int want = RampVolume(sec.Pad, row, rows);
            for (int v = 0; v < 3; ++v) {
                int& have = modelled[static_cast<size_t>(v)];
                // A row with a note already has the ramp's volume, and its command place is taken
                // by the panning.
                if (Cell(p, row, kPadChannel + v).Note != 0) continue;
                // A fine slide moves 15 at most, and the rest waits for the next row: from 20
                // towards 40, this row adds 15 and have becomes 35, leaving the difference to the
                // rows after.
                const int d = std::clamp(want - have, -15, 15);
                if (d > 0 && !PutEffect(p, row, kPadChannel + v, kExtended, static_cast<uint8_t>(kFineVolumeUp | d))) return false;
                if (d < 0 && !PutEffect(p, row, kPadChannel + v, kExtended, static_cast<uint8_t>(kFineVolumeDown | -d))) return false;
                have += d;
            }
        }
    }
    return true;
}

// Joins the section's melodies into one line of notes for the lead channel, then copies that
// channel to the echo when asked. A section without a lead writes no echo either.
bool BuildLead(const Score& s, const Section& sec, const InstrumentNumbers& in, PatternBuild& p) {
    if (sec.Leads.empty()) return true;
    std::vector<MelodyNote> notes;
    std::string names;
    for (const std::string& name : sec.Leads) {
        const auto m = s.Melodies.find(name);
        if (m == s.Melodies.end()) {
            p.Error = "unknown melody " + name;
            return false;
        }
        notes.insert(notes.end(), m->second.begin(), m->second.end());
        names += (names.empty() ? "" : " ") + name;
    }
    int total = 0;
    for (const MelodyNote& n : notes) total += n.Steps;
    // The exact match also keeps the row arithmetic below inside the pattern, as the notes are
    // placed without further range checks.
    if (total != p.Rows) {
        p.Error = "melody " + names + " has " + std::to_string(total) + " steps, the section " + std::to_string(p.Rows);
        return false;
    }
    // last is the sounding note, or -1 after a rest and at the start; a slide then has nothing to
    // glide from and is struck as a normal note.
    int row = 0, last = -1;
    for (const MelodyNote& n : notes) {
        if (n.Note < 0) {
            if (last >= 0) PutNote(p, row, kLeadChannel, kKeyOff, 0, -1);
            last = -1;
        } else if (n.Slide && last >= 0) {
            // Glide in about a row and a half, then hold.
            const int interval = std::abs(n.Note - last);
            // Rounds interval x 64 / 30 up. With linear frequencies a semitone is 64 units and the
            // parameter moves four units a tick: two semitones give speed 5, so 20 units on each
            // of the five sliding ticks of a speed-6 row, and the 128 units are done in the second
            // row.
            const uint8_t speed = static_cast<uint8_t>(std::clamp((interval * 64 + 29) / 30, 4, 0x60));
            // Without an instrument number the note only sets the glide's target and the volume
            // stays as it is.
            PutNote(p, row, kLeadChannel, XmNote(n.Note), 0, -1);
            if (!PutEffect(p, row, kLeadChannel, kTonePorta, speed)) return false;
            // The glide needs its command on a second row, but only if that row still belongs to
            // this note. Vibrato starts on the fourth row, so the two commands don't meet.
            if (n.Steps > 1 && !PutEffect(p, row + 1, kLeadChannel, kTonePorta, speed)) return false;
            last = n.Note;
        } else {
            PutNote(p, row, kLeadChannel, XmNote(n.Note), in.Lead, -1);
            last = n.Note;
        }
        // Long notes sing: vibrato from their fourth row on.
        if (n.Note >= 0 && n.Steps >= 6)
            for (int r = row + 3; r < row + n.Steps; ++r)
                if (!PutEffect(p, r, kLeadChannel, kVibrato, kLeadVibrato)) return false;
        row += n.Steps;
    }
    if (!sec.Echo) return true;
    // Runs once the lead is complete and copies whole cells, commands included. What would fall
    // past the pattern's end is dropped, so the lead's last three rows have no echo.
    for (int r = 0; r + kEchoDelayRows < p.Rows; ++r) {
        const modwriter::XmCell src = Cell(p, r, kLeadChannel);
        modwriter::XmCell& dst = Cell(p, r + kEchoDelayRows, kEchoChannel);
        dst = src;
        // Key-offs and slides carry no instrument and must stay that way in the copy.
        if (src.Instrument != 0) dst.Instrument = in.Echo;
    }
    return true;
}

bool Fail(std::string& why, const std::string& text) {
    why = text;
    return false;
}

// One line of a section block; false with `why` set when it is not one.
bool ParseSectionLine(const std::vector<std::string>& w, Section& sec, std::string& why) {
    const std::string& key = w[0];
    if (key == "bars" && w.size() == 2) {
        // A section's own length comes first, before anything is laid over its bars.
        int bars = 0;
        if (!sec.Chords.empty() || sec.Drums.Figures != std::vector<std::string>(static_cast<size_t>(sec.Bars), "-") ||
            !sec.Leads.empty())
            return Fail(why, "a section's bars line comes first");
        if (!ToInt(w[1], bars) || bars < 1 || bars > 16) return Fail(why, "a section has 1 to 16 bars");
        sec.Bars = bars;
        // Every track gets one silent figure a bar, so a section may leave tracks out and still
        // pass BuildSong's length check.
        const std::vector<std::string> silent(static_cast<size_t>(bars), "-");
        sec.Drums.Figures = sec.Bass.Figures = sec.Arp.Figures = sec.Chip.Figures = sec.Pad.Figures = silent;
    } else if (key == "chords") {
        sec.Chords.assign(w.begin() + 1, w.end());
        if (static_cast<int>(sec.Chords.size()) != sec.Bars) return Fail(why, "one chord per bar");
        // The parsed chord is thrown away; parsing it here reports a bad name with its line number
        // instead of later in the build.
        for (const std::string& c : sec.Chords) {
            Chord chord;
            if (!ParseChord(c, chord)) return Fail(why, "bad chord " + c);
        }
    } else if (key == "drums" || key == "bass" || key == "arp" || key == "chip" || key == "pad") {
        Track& t = key == "drums" ? sec.Drums : key == "bass" ? sec.Bass : key == "arp" ? sec.Arp
                   : key == "chip" ? sec.Chip : sec.Pad;
        if (!ParseTrack(w, sec.Bars, t, why)) return false;
    } else if (key == "lead" && w.size() >= 2) {
        sec.Leads.assign(w.begin() + 1, w.end());
    } else if (key == "echo" && w.size() == 1) {
        sec.Echo = true;
    } else if (key == "jump" && w.size() == 2) {
        if (!ToInt(w[1], sec.Jump)) return Fail(why, "jump needs an order");
    } else if (key == "fade" && w.size() == 3) {
        // Bar and step count from 0. Bar 0, step 0 passes here but clashes in BuildSong with the
        // global volume command on the hat channel.
        if (!ToInt(w[1], sec.FadeBar) || !ToInt(w[2], sec.FadeStep) || sec.FadeBar < 0 ||
            sec.FadeBar >= sec.Bars || sec.FadeStep < 0 || sec.FadeStep >= kStepsPerBar)
            return Fail(why, "fade needs a bar of the section and a step 0..15");
    } else {
        return Fail(why, "unknown section line " + key);
    }
    return true;
}

}  // namespace

// A small state machine: groove, melody and section lines open a block, end closes it, and the
// other keys are read only between blocks. On failure the score keeps what was read so far.
bool ParseScore(const std::string& text, Score& score, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    enum class Block { None, Groove, Melody, Section } block = Block::None;
    std::string blockName;
    const auto fail = [&](const std::string& why) {
        error = "score line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // A comment starts with '#' at the start of a word; inside a word it is a sharp (G#5).
        for (size_t i = 0; i < line.size(); ++i)
            if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
                line.resize(i);
                break;
            }
        const std::vector<std::string> w = Words(line);
        if (w.empty()) continue;
        const std::string& key = w[0];
        if (key == "end") {
            if (block == Block::None) return fail("end without a block");
            block = Block::None;
            continue;
        }
        if (block == Block::Groove) {
            Groove& g = score.Grooves[blockName];
            const std::string steps = Join(w, 1);
            if (key == "kick") g.Kick = steps;
            else if (key == "snare") g.Snare = steps;
            else if (key == "hat") g.Hat = steps;
            else return fail("a groove has kick, snare and hat lines");
            // Only the length is checked here, not the letters.
            if (steps.size() != kStepsPerBar) return fail("a groove line has 16 steps");
            continue;
        }
        if (block == Block::Melody) {
            std::vector<MelodyNote>& mel = score.Melodies[blockName];
            for (const std::string& tok : w) {
                if (tok == "|") continue;
                MelodyNote m;
                if (!ParseMelodyToken(tok, m)) return fail("bad melody note " + tok);
                // Notes add up over the lines of the block, and a lone | is just a bar mark for
                // the reader.
                mel.push_back(m);
            }
            continue;
        }
        if (block == Block::Section) {
            std::string why;
            if (!ParseSectionLine(w, score.Sections.back(), why)) return fail(why);
            continue;
        }
        // Filled inside the condition below, so a setting whose value is not a number falls
        // through to the unknown line error.
        int v = 0;
        if (key == "title") {
            // Taken from the raw line rather than the words, so spaces inside the title survive.
            score.Title = line.substr(line.find("title") + 6);
        } else if ((key == "tempo" || key == "speed" || key == "bars" || key == "restart") && w.size() == 2 && ToInt(w[1], v)) {
            (key == "tempo" ? score.Tempo : key == "speed" ? score.Speed : key == "bars" ? score.Bars : score.Restart) = v;
        } else if (key == "groove" && w.size() == 2) {
            block = Block::Groove;
            blockName = w[1];
        } else if (key == "melody" && w.size() == 2) {
            block = Block::Melody;
            blockName = w[1];
            score.Melodies[blockName].clear();
        } else if (key == "section" && w.size() == 2) {
            block = Block::Section;
            Section sec;
            sec.Name = w[1];
            // Copies the general bar count as it stands now, so a general bars line affects only
            // the sections after it.
            sec.Bars = score.Bars;
            const std::vector<std::string> silent(static_cast<size_t>(score.Bars), "-");
            sec.Drums.Figures = sec.Bass.Figures = sec.Arp.Figures = sec.Chip.Figures = sec.Pad.Figures = silent;
            score.Sections.push_back(sec);
        } else if ((key == "bassfigure" || key == "arpfigure" || key == "chipfigure") && w.size() >= 3) {
            const std::string steps = Join(w, 2);
            if (steps.size() != kStepsPerBar) return fail("a figure has 16 steps");
            (key == "bassfigure" ? score.BassFigures : key == "arpfigure" ? score.ArpFigures : score.ChipFigures)[w[1]] = steps;
        } else if (key == "main" || key == "intro") {
            std::vector<std::string>& list = key == "main" ? score.Main : score.Intro;
            // Appends, so a long order list can be spread over several lines.
            list.insert(list.end(), w.begin() + 1, w.end());
        } else {
            return fail("unknown line " + key);
        }
    }
    if (block != Block::None) return fail("block not closed");
    // Catches sections with no chords line at all, which the check made while reading that line
    // can't see.
    for (const Section& sec : score.Sections)
        if (static_cast<int>(sec.Chords.size()) != sec.Bars) {
            error = "section " + sec.Name + " does not have " + std::to_string(sec.Bars) + " bars of chords";
            return false;
        }
    return true;
}

// Expects song.Patterns and song.Orders to be empty on entry, because a section's index serves as
// its pattern number. Instruments are left alone; only their numbers are used.
bool BuildSong(const Score& s, const InstrumentNumbers& in, modwriter::XmSong& song, std::string& error) {
    song.Title = s.Title;
    song.TrackerName = "kyv musicgen";
    song.Channels = kChannelCount;
    song.InitialSpeed = static_cast<uint16_t>(s.Speed);
    song.InitialTempo = static_cast<uint16_t>(s.Tempo);
    song.RestartOrder = static_cast<uint16_t>(s.Restart);
    song.Flags = 1;  // linear frequencies
    for (const Section& sec : s.Sections) {
        const int rows = sec.Bars * kStepsPerBar;
        if (rows < 1 || rows > 256) {
            error = "section " + sec.Name + ": a section must have 1 to 256 rows";
            return false;
        }
        // The builders index figures and chords by bar without checking, so the lengths are tested
        // here first.
        const size_t bars = static_cast<size_t>(sec.Bars);
        for (const Track* t : {&sec.Drums, &sec.Bass, &sec.Arp, &sec.Chip, &sec.Pad})
            if (t->Figures.size() != bars || sec.Chords.size() != bars) {
                error = "section " + sec.Name + " does not have " + std::to_string(bars) + " bars";
                return false;
            }
        PatternBuild p;
        p.Pattern = modwriter::XmPattern(static_cast<uint16_t>(rows));
        p.Rows = rows;
        // Every pattern sets speed, tempo and full global volume on its first row, so a jump into
        // any order plays in time and at its level, after a fade-out too.
        bool ok = PutEffect(p, 0, kKickChannel, kSetSpeed, static_cast<uint8_t>(s.Speed)) &&
                  PutEffect(p, 0, kSnareChannel, kSetSpeed, static_cast<uint8_t>(s.Tempo)) &&
                  PutEffect(p, 0, kHatChannel, kSetGlobalVolume, 64) &&
                  BuildDrums(s, sec, in, p) &&
                  BuildFigureTrack(sec, sec.Bass, s.BassFigures, kBassChannel, in.Bass, p, 21, false) &&
                  BuildFigureTrack(sec, sec.Arp, s.ArpFigures, kArpChannel, in.Arp, p, 52, false) &&
                  BuildFigureTrack(sec, sec.Chip, s.ChipFigures, kChipChannel, in.Chip, p, 60, true) &&
                  BuildPads(sec, in, p) && BuildLead(s, sec, in, p);
        // A fade takes the global volume down one step a tick from its row until silence.
        if (sec.FadeBar >= 0)
            for (int row = sec.FadeBar * kStepsPerBar + sec.FadeStep, ticks = 0; ok && row < rows && ticks < 64;
                 ++row, ticks += std::max(1, s.Speed - 1))
                ok = PutEffect(p, row, kHatChannel, kGlobalVolumeSlide, kFadeSlide);
        // Whatever sounds on from the order before is released where this pattern starts silent.
        for (int ch = kBassChannel; ok && ch < kChannelCount; ++ch)
            if (Cell(p, 0, ch).Note == 0) Cell(p, 0, ch).Note = kKeyOff;
        // The jump shares the hat channel with the fade, so a fade still running on the last row
        // fails the section. At speed 6 a fade takes 13 rows (five ticks each until 64), so it
        // must start at least 14 rows before the pattern's end.
        if (ok && sec.Jump >= 0) ok = PutEffect(p, rows - 1, kHatChannel, kPositionJump, static_cast<uint8_t>(sec.Jump));
        if (!ok) {
            error = "section " + sec.Name + ": " + p.Error;
            return false;
        }
        song.Patterns.push_back(p.Pattern);
    }
    // Searches in score order, so of two sections with the same name the first is played.
    const auto patternOf = [&](const std::string& name, uint8_t& index) {
        for (size_t i = 0; i < s.Sections.size(); ++i)
            if (s.Sections[i].Name == name) {
                index = static_cast<uint8_t>(i);
                return true;
            }
        error = "order names unknown section " + name;
        return false;
    };
    // The main part comes first, at order 0, and the intro behind it. Jump and restart numbers
    // count along this joined list.
    for (const auto* list : {&s.Main, &s.Intro})
        for (const std::string& name : *list) {
            uint8_t index = 0;
            if (!patternOf(name, index)) return false;
            song.Orders.push_back(index);
        }
    return true;
}

}  // namespace musicgen
