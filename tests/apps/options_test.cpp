#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kyv/options.h"
#include "modplay/options.h"
#include "modplay/pattern_text.h"

namespace {

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A case: an argument list and either what it sets (checked by `Sets`) or the error line.
template <class Options>
struct Case {
    const char* Args;
    std::function<bool(const Options&)> Sets;
    std::string Error;  // empty: the parse goes on to run
};

template <class Options, class Parse>
void RunCases(const std::vector<Case<Options>>& cases, Parse parse) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args);
        Options o;
        const cli::ParseEnd end = parse(Words(c.Args), o);
        if (c.Error.empty()) {
            EXPECT_TRUE(end.Run) << end.Error;
            EXPECT_EQ(end.Error, "");
            if (c.Sets) {
                EXPECT_TRUE(c.Sets(o));
            }
        } else {
            EXPECT_FALSE(end.Run);
            EXPECT_EQ(end.ExitCode, 2);
            EXPECT_EQ(end.Error, c.Error);
            EXPECT_EQ(end.Out, "");
        }
    }
}

using M = modplay::Options;

TEST(ModplayOptions, SettingsAndRefusals) {
    const std::vector<Case<M>> cases = {
        // what each option sets, in both spellings
        {"a.mod", [](const M& o) { return o.Inputs == std::vector<std::string>{"a.mod"} && !o.Headless(); }, ""},
        {"a.mod b.s3m dir", [](const M& o) { return o.Inputs.size() == 3 && o.Inputs[2] == "dir"; }, ""},
        {"a.mod -o out.wav", [](const M& o) { return o.Output == "out.wav" && o.Rendering() && !o.Raw; }, ""},
        {"a.mod --wav=out.wav", [](const M& o) { return o.Output == "out.wav"; }, ""},
        {"a.mod -o -", [](const M& o) { return o.Output == "-"; }, ""},
        {"a.mod --raw", [](const M& o) { return o.Raw && o.Output.empty() && o.Rendering(); }, ""},
        {"a.mod -i", [](const M& o) { return o.Info && o.Headless(); }, ""},
        {"a.mod --timeline", [](const M& o) { return o.Timeline && o.Headless() && !o.Rendering(); }, ""},
        {"a.mod -r 8000 -m", [](const M& o) { return o.RateHz == 8000 && o.Mono; }, ""},
        {"a.mod --rate=192000", [](const M& o) { return o.RateHz == 192000; }, ""},
        {"a.mod -g -6.5", [](const M& o) { return o.GainDb == -6.5; }, ""},
        {"a.mod --gain=30", [](const M& o) { return o.GainDb == 30; }, ""},
        {"a.mod --separation 128", [](const M& o) { return o.Separation == 128; }, ""},
        {"a.mod", [](const M& o) { return o.Separation == 36 && o.RateHz == 44100 && o.GainDb == 0; }, ""},
        {"a.mod --mute 1,3,5-8", [](const M& o) { return o.Muted == 0xF5u; }, ""},
        {"a.mod --solo 32", [](const M& o) { return o.Solo == 0x80000000u; }, ""},
        {"a.mod -s 2.5 --order 3", [](const M& o) { return o.Seconds == 2.5 && o.Order == 3; }, ""},
        {"a.mod -s 0", [](const M& o) { return o.Seconds == 0; }, ""},
        {"a.mod -l --loop-all --shuffle --pattern",
         [](const M& o) { return o.Loop && o.LoopAll && o.Shuffle && o.Pattern; }, ""},
        {"a.mod --gus 240,5,3,7,15",
         [](const M& o) {
             return o.Card.Port == 0x240 && o.Card.Dma == 5 && o.Card.Dma2 == 3 && o.Card.Irq == 7 && o.Card.Irq2 == 15;
         }, ""},
        {"a.mod --pc-timer --no-dma -q", [](const M& o) { return o.PcTimer && o.NoDma && o.Quiet; }, ""},
        // refused, by name, with exit 2
        {"", nullptr, "no module named (modplay [OPTIONS] FILE...; --help lists the options)"},
        {"a.mod --bogus", nullptr, "unknown option --bogus (--help lists the options)"},
        {"a.mod -x", nullptr, "unknown option -x (--help lists the options)"},
        {"a.mod -o", nullptr, "--wav needs a value"},
        {"a.mod --seconds abc", nullptr, "--seconds: abc is not a number from 0 to 86400"},
        {"a.mod --seconds nan", nullptr, "--seconds: nan is not a number from 0 to 86400"},
        {"a.mod --seconds inf", nullptr, "--seconds: inf is not a number from 0 to 86400"},
        {"a.mod --seconds -1", nullptr, "--seconds: -1 is not a number from 0 to 86400"},
        {"a.mod --seconds 5s", nullptr, "--seconds: 5s is not a number from 0 to 86400"},
        {"a.mod --order -1", nullptr, "--order: -1 is not a whole number from 0 to 255"},
        {"a.mod --order 9999", nullptr, "--order: 9999 is not a whole number from 0 to 255"},
        {"a.mod --order 1.5", nullptr, "--order: 1.5 is not a whole number from 0 to 255"},
        {"a.mod --rate 7999", nullptr, "--rate: 7999 is not a whole number from 8000 to 192000"},
        {"a.mod --rate 192001", nullptr, "--rate: 192001 is not a whole number from 8000 to 192000"},
        {"a.mod --gain 31", nullptr, "--gain: 31 is not a number from -60 to 30"},
        {"a.mod --separation 129", nullptr, "--separation: 129 is not a whole number from 0 to 128"},
        {"a.mod --mute 0", nullptr, "--mute: wants channel numbers 1..32 such as 1,3,5-8, not 0"},
        {"a.mod --mute 33", nullptr, "--mute: wants channel numbers 1..32 such as 1,3,5-8, not 33"},
        {"a.mod --solo 5-3", nullptr, "--solo: wants channel numbers 1..32 such as 1,3,5-8, not 5-3"},
        {"a.mod --solo 1,", nullptr, "--solo: wants channel numbers 1..32 such as 1,3,5-8, not 1,"},
        {"a.mod --gus 999", nullptr, std::string("--gus: ") + cli::kCardSettingRule},
        {"a.mod --gus fffff,1,1,11,11", nullptr, std::string("--gus: ") + cli::kCardSettingRule},
        {"a.mod --gus 225,1,1,11,11", nullptr, std::string("--gus: ") + cli::kCardSettingRule},
        {"a.mod --gus 220,2,1,11,11", nullptr, std::string("--gus: ") + cli::kCardSettingRule},
        {"a.mod --gus 220,1,1,4,11", nullptr, std::string("--gus: ") + cli::kCardSettingRule},
        {"a.mod --gus 220,1,1,11,11,", nullptr, std::string("--gus: ") + cli::kCardSettingRule},
    };
    RunCases(cases, modplay::ParseOptions);
}

using K = kyv::Options;

TEST(KyvOptions, SettingsAndRefusals) {
    const std::vector<Case<K>> cases = {
        {"", [](const K& o) { return !o.Headless && o.Card.Present && o.RateHz == 44100 && o.Words.empty(); }, ""},
        {"manual", [](const K& o) { return o.Words == std::vector<std::string>{"manual"}; }, ""},
        {"--headless --video show.mp4 --wav=s.wav --rate 48000",
         [](const K& o) { return o.Headless && o.Video == "show.mp4" && o.Wav == "s.wav" && o.RateHz == 48000; }, ""},
        {"--frames f --raw-frames r --frame-range 3-9",
         [](const K& o) { return o.FramesDir == "f" && o.RawFramesDir == "r" && o.Range.First == 3 && o.Range.Last == 9; },
         ""},
        {"--trace - --dir d --list-parts", [](const K& o) { return o.Trace == "-" && o.Dir == "d" && o.ListParts; }, ""},
        {"--part scroller-greeting", [](const K& o) { return o.Part == "scroller-greeting"; }, ""},
        {"--no-gus", [](const K& o) { return !o.Card.Present; }, ""},
        {"--video s.mp4", [](const K& o) { return o.EncoderPreset == "veryfast"; }, ""},
        {"--video s.mp4 --encoder-preset ultrafast", [](const K& o) { return o.EncoderPreset == "ultrafast"; }, ""},
        {"--encoder-preset=veryslow", [](const K& o) { return o.EncoderPreset == "veryslow"; }, ""},
        {"--encoder-preset quick", nullptr, "--encoder-preset: unknown preset 'quick'"},
        {"--gus 260,7,6,12,2", [](const K& o) { return o.Card.Port == 0x260 && o.Card.Irq2 == 2; }, ""},
        {"--headless --video out", nullptr, "--video: wants a file name ending in .y4m, .mp4, .mkv, .mov or .webm"},
        {"--part nothing", nullptr, "--part: unknown part 'nothing' (--list-parts lists them)"},
        {"--gus 220,1,1,11", nullptr, std::string("--gus: ") + cli::kCardSettingRule},
        {"--frame-range 9-3", nullptr, "--frame-range: wants A-B, frame numbers from 1, A not after B"},
        {"--frame-range 0-5", nullptr, "--frame-range: wants A-B, frame numbers from 1, A not after B"},
        {"--frame-range=99999999999999999999-", nullptr,
         "--frame-range: wants A-B, frame numbers from 1, A not after B"},
        {"--rate 100", nullptr, "--rate: 100 is not a whole number from 8000 to 192000"},
        {"--rate 44100.5", nullptr, "--rate: 44100.5 is not a whole number from 8000 to 192000"},
        {"--bogus", nullptr, "unknown option --bogus (--help lists the options)"},
        {"--wav", nullptr, "--wav needs a value"},
    };
    RunCases(cases, kyv::ParseOptions);
}

// Arguments as a shell hands them over, blanks and empty words included: one rule for every
// number of both programs (decimal, no blanks, no hex), no empty file names, and one stream at
// most on standard output.
TEST(CommandLines, NumbersNamesAndStandardOutputAsGiven) {
    struct Line {
        std::vector<std::string> Args;
        std::string Error;  // empty: accepted
    };
    const std::string longValue(60, '7');
    const Line modplayLines[] = {
        {{"a.mod", "--seconds", " 44100"}, "--seconds:  44100 is not a number from 0 to 86400"},
        {{"a.mod", "--seconds", "44100 "}, "--seconds: 44100  is not a number from 0 to 86400"},
        {{"a.mod", "--seconds", "0x10"}, "--seconds: 0x10 is not a number from 0 to 86400"},
        {{"a.mod", "--seconds", "1e3"}, "--seconds: 1e3 is not a number from 0 to 86400"},
        {{"a.mod", "--gain", "0x10"}, "--gain: 0x10 is not a number from -60 to 30"},
        {{"a.mod", "--rate", " 44100"}, "--rate:  44100 is not a whole number from 8000 to 192000"},
        {{"a.mod", "--rate", "0x2000"}, "--rate: 0x2000 is not a whole number from 8000 to 192000"},
        {{"a.mod", "--order", "+3"}, ""},
        {{"a.mod", "--seconds", "-0.5"}, "--seconds: -0.5 is not a number from 0 to 86400"},
        {{"a.mod", "--seconds", ".5"}, ""},
        {{"a.mod", "--seconds", longValue},
         "--seconds: " + longValue.substr(0, 40) + "... is not a number from 0 to 86400"},
        {{"a.mod", "-o", ""}, "--wav: the name is empty"},
        {{"a.mod", "--wav="}, "--wav needs a value"},
    };
    for (const Line& l : modplayLines) {
        SCOPED_TRACE(l.Args.back());
        modplay::Options o;
        const cli::ParseEnd end = modplay::ParseOptions(l.Args, o);
        EXPECT_EQ(end.Run, l.Error.empty());
        EXPECT_EQ(end.Error, l.Error);
        if (!l.Error.empty()) {
            EXPECT_EQ(end.ExitCode, 2);
        }
    }
    const Line kyvLines[] = {
        {{"--rate", " 44100"}, "--rate:  44100 is not a whole number from 8000 to 192000"},
        {{"--rate", "0x10"}, "--rate: 0x10 is not a whole number from 8000 to 192000"},
        {{"--headless", "--wav", ""}, "--wav: the name is empty"},
        {{"--headless", "--trace", ""}, "--trace: the name is empty"},
        {{"--headless", "--frames", ""}, "--frames: the name is empty"},
        {{"--headless", "--raw-frames", ""}, "--raw-frames: the name is empty"},
        {{"--headless", "--video", ""}, "--video: the name is empty"},
        {{"--dir", ""}, "--dir: the name is empty"},
        {{"--headless", "--trace", "-", "--wav", "-"}, "--wav and --trace cannot both go to standard output"},
        {{"--headless", "--wav", "-", "--trace", "t.csv"}, ""},
    };
    for (const Line& l : kyvLines) {
        SCOPED_TRACE(l.Args.back());
        kyv::Options o;
        const cli::ParseEnd end = kyv::ParseOptions(l.Args, o);
        EXPECT_EQ(end.Run, l.Error.empty());
        EXPECT_EQ(end.Error, l.Error);
        if (!l.Error.empty()) {
            EXPECT_EQ(end.ExitCode, 2);
        }
    }
}

// Help and version end at once with exit 0 and their text for standard output.
TEST(CommandLines, HelpAndVersion) {
    for (const char* flag : {"-h", "--help", "-V", "--version"}) {
        SCOPED_TRACE(flag);
        const bool help = flag[1] == 'h' || flag[2] == 'h';
        modplay::Options m;
        const cli::ParseEnd pm = modplay::ParseOptions({flag}, m);
        kyv::Options k;
        const cli::ParseEnd pk = kyv::ParseOptions({flag}, k);
        for (const cli::ParseEnd* end : {&pm, &pk}) {
            EXPECT_FALSE(end->Run);
            EXPECT_EQ(end->ExitCode, 0);
            EXPECT_EQ(end->Error, "");
        }
        if (help) {
            // What a manual page is made from: the usage line and every option with its text.
            EXPECT_EQ(pm.Out.find("Usage: modplay [OPTIONS]") != std::string::npos, true) << pm.Out;
            for (const char* word : {"--wav FILE", "--raw", "--rate HZ", "--mono", "--gain DB", "--separation N",
                                     "--mute LIST", "--solo LIST", "--loop-all", "--shuffle", "--pattern", "n/p"})
                EXPECT_NE(pm.Out.find(word), std::string::npos) << word;
            EXPECT_NE(pk.Out.find("Usage: kyv [OPTIONS]"), std::string::npos) << pk.Out;
            EXPECT_NE(pk.Out.find("--headless"), std::string::npos);
        } else {
            // The version, then the copyright line of LICENSE and the licence's name.
            std::ifstream licence(KYV_SOURCE_DIR "/LICENSE");
            std::string copyright;
            while (std::getline(licence, copyright) && copyright.rfind("Copyright (c) ", 0) != 0) {}
            ASSERT_FALSE(copyright.empty()) << "LICENSE has no copyright line";
            EXPECT_EQ(pm.Out.rfind("modplay " KYV_VERSION "\n" + copyright + "\n\nMIT licence", 0), 0u) << pm.Out;
            EXPECT_EQ(pk.Out.rfind("kyv " KYV_VERSION "\n" + copyright + "\n\nMIT licence", 0), 0u) << pk.Out;
            EXPECT_EQ(pk.Out.substr(pk.Out.find('\n')), pm.Out.substr(pm.Out.find('\n')));
        }
    }
}

// The pattern view's cells in each format's notation.
TEST(PatternText, CellsInTrackerNotation) {
    namespace Fx = player::EffectCode;
    struct Cell {
        player::RowCell Cell;
        uint8_t Format;
        const char* Text;
    };
    const Cell cases[] = {
        {{}, player::kFormatMod, "... .. ..."},
        {{0x34, 0, Fx::kVolumeSlide, 0x0F, player::kNoVolume}, player::kFormatMod, "E-3 01 A0F"},
        // a MOD's set volume, which the loader puts in the volume column, as the file's C command
        {{0x34, 0, Fx::kNone, 0, 0x20}, player::kFormatMod, "E-3 01 C20"},
        {{player::NoteByte::kNoNote, player::kNoInstrument, Fx::kNone, 0, 0}, player::kFormatMod, "... .. C00"},
        // a break's row in the decimal digits the file holds
        {{0x34, 0, Fx::kPatternBreak, 32, player::kNoVolume}, player::kFormatMod, "E-3 01 D32"},
        {{0x34, 0, Fx::kPatternBreak, 9, 10}, player::kFormatXm, "E-3 01 v10 D09"},
        {{0x34, 0, Fx::kPatternBreak, 63, player::kNoVolume}, player::kFormatS3m, "E-3 01 ... C63"},
        {{0x40, 11, Fx::kSetSpeed, 6, 64}, player::kFormatXm, "C-4 12 v64 F06"},
        {{player::NoteByte::kNoteOff, player::kNoInstrument, Fx::kNone, 0, 0x55}, player::kFormatXm, "=== .. d05 ..."},
        {{0x4B, 127, Fx::kFinePortamentoUp, 0x03, player::kNoVolume}, player::kFormatXm, "B-4 C8 ... E13"},
        {{0x51, 0, Fx::kSetSpeed, 6, 32}, player::kFormatS3m, "C#5 01 v32 A06"},
        {{0x20, 2, Fx::kPatternLoop, 0x02, player::kNoVolume}, player::kFormatS3m, "C-2 03 ... SB2"},
        {{0x20, 2, Fx::kTremor, 0x21, player::kNoVolume}, player::kFormatS3m, "C-2 03 ... I21"},
    };
    for (const Cell& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(modplay::CellText(c.Cell, c.Format), c.Text);
    }
}

}  // namespace
