/*
 * Runs the whole show on a simulated machine and checks what can be seen from outside: trace
 * events, frames, console output and the exit code. ShowRun wires a console, a trace log and a
 * frame sink to the machine in its constructor, and Run then starts the show, so a test can script
 * input or swap the sink between the two steps. Trace lines give the order of parts, mode switches
 * and music jumps, while frames give the picture. The last test drives the screen flash alone,
 * without ShowMain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "show/show.h"

namespace {

// Lines and Times grow together, so the same index in both describes one event. The flash test
// relies on this to find the part that was running at a given time.
struct TraceLog : pc::TraceSink {
    std::vector<std::string> Lines;
    std::vector<pc::VTime> Times;
    void OnTrace(pc::VTime t, std::string_view event, std::string_view detail) override {
        Lines.push_back(std::string(event) + "," + std::string(detail));
        Times.push_back(t);
    }
};

// A digest of every frame: (number, FNV-1a of window, DAC and register 09h).
struct FrameDigest : pc::FrameSink {
    std::vector<std::pair<uint64_t, uint64_t>> Frames;
    void OnFrame(const pc::Frame& f) override {
        // The hash runs on through the three calls of mix, so the digest depends on the window,
        // the palette and the register together, and on their order.
        uint64_t h = 1469598103934665603ull;
        auto mix = [&](const uint8_t* p, size_t n) {
            for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
        };
        // The whole 64 KB window is hashed, not just the 64000 visible bytes, so a difference
        // behind the picture counts too. The palette is 256 entries of 3 bytes, which makes 768.
        mix(f.Window, 65536);
        mix(f.Dac, 768);
        mix(&f.MaxScanLine, 1);
        Frames.push_back({f.Number, h});
    }
};

struct ShowRun {
    std::unique_ptr<pc::Pc> Machine = std::make_unique<pc::Pc>();
    pc::ScriptedConsole Console;
    TraceLog Trace;
    FrameDigest Digest;
    std::unique_ptr<show::Show> Show = std::make_unique<show::Show>();
    // Stays -1 if no ProgramExit arrives, so a test that expects 0 also proves that the show ended
    // through the exit call.
    int ExitCode = -1;

    explicit ShowRun(std::string_view onlyPart = {}, std::string tail = "") {
        Machine->Screen.View = &Console;
        Machine->Trace = &Trace;
        Machine->Video.Sink = &Digest;
        Machine->DosServices.SetCurrentDirectory(KYV_ASSET_DIR);
        Machine->DosServices.SetCommandTail(tail);
        Machine->DosServices.SetEnvironment({"ULTRASND=220,1,1,11,11"});
        Show->OnlyPart = onlyPart;
    }
    void Run() {
        // ProgramExit alone is caught. Other exceptions, such as the invalid_argument for an
        // unknown part name, pass through to the test.
        try {
            show::ShowMain(*Show, *Machine);
        } catch (const pc::ProgramExit& e) {
            ExitCode = e.Code;
        }
    }
    std::vector<std::string> Parts() const {
        std::vector<std::string> parts;
        // rfind with position 0 can match at the start alone, so it is a prefix test. "part,dots3"
        // passes it, and dropping 5 characters leaves "dots3".
        for (const std::string& l : Trace.Lines)
            if (l.rfind("part,", 0) == 0) parts.push_back(l.substr(5));
        return parts;
    }
};

TEST(ShowMain, RunsEveryPartInOrderAndEndsWithTheFarewell) {
    ShowRun run;
    run.Run();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Parts(), std::vector<std::string>(show::kPartNames.begin(), show::kPartNames.end()));
    const std::string farewell = std::string(show::kFarewellFirst) + "\n" + std::string(show::kFarewellSecond) +
                                 "\n" + std::string(show::kFarewellThird) + "\n";
    // Without this check a short output would make the unsigned subtraction on the next line wrap
    // round, and substr would throw.
    ASSERT_GE(run.Console.Output.size(), farewell.size());
    EXPECT_EQ(run.Console.Output.substr(run.Console.Output.size() - farewell.size()), farewell);
    EXPECT_EQ(show::kFarewellSecond.size(), 28u);
    EXPECT_EQ(run.Machine->Video.Mode, 3);
    EXPECT_EQ(run.Trace.Lines.back(), "exit,0");
    // the music jumps to order 13 before the story and to 0 right after the first title
    auto at = [&](const std::string& line) {
        // Gives the index of the first matching line, or the number of lines if there is none. A
        // missing "jump,0" therefore fails the last comparison below, since nothing lies behind
        // the end.
        return std::find(run.Trace.Lines.begin(), run.Trace.Lines.end(), line) - run.Trace.Lines.begin();
    };
    EXPECT_LT(at("jump,13"), at("part,story"));
    EXPECT_LT(at("part,title1"), at("jump,0"));
    EXPECT_LT(at("jump,0"), at("part,scroller-cubes"));
}

TEST(ShowMain, TwoRunsShowTheSameFrames) {
    ShowRun a, b;
    a.Run();
    b.Run();
    // Two runs without frames would compare as equal, so an empty recording has to fail first.
    ASSERT_FALSE(a.Digest.Frames.empty());
    // The loop indexes both lists by the length of the first, so the lengths must agree before it
    // starts.
    ASSERT_EQ(a.Digest.Frames.size(), b.Digest.Frames.size());
    for (size_t i = 0; i < a.Digest.Frames.size(); ++i)
        ASSERT_EQ(a.Digest.Frames[i], b.Digest.Frames[i]) << "first difference at frame " << a.Digest.Frames[i].first;
}

TEST(ShowMain, AFailedFarewellWriteEndsWithItsErrorCode) {
    ShowRun run;
    // Set between construction and Run, so the first console write already fails. The write error
    // then becomes the exit code in place of 0.
    run.Console.FailWrites = true;
    run.Run();
    EXPECT_EQ(run.ExitCode, pc::kWriteFault);
}

TEST(ShowMain, OnePartRunsBetweenTheStartUpAndTheEnding) {
    ShowRun run("dots3");
    run.Run();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Parts(), std::vector<std::string>{"dots3"});
    EXPECT_EQ(run.Trace.Lines.back(), "exit,0");
}

TEST(ShowMain, APartNameTheShowDoesNotHaveIsRefusedBeforeAnythingRuns) {
    // Near misses: a number too high, a capital letter, a trailing blank and a missing last
    // letter. A name must match exactly.
    for (const char* name : {"dots8", "Story", "title1 ", "credit"}) {
        SCOPED_TRACE(name);
        ShowRun run(name);
        EXPECT_THROW(run.Run(), std::invalid_argument);
        EXPECT_EQ(run.Trace.Lines, std::vector<std::string>{}) << "no music, no part, no exit";
        EXPECT_EQ(run.Console.Output, "");
        EXPECT_FALSE(show::IsPartName(name));
    }
    for (std::string_view name : show::kPartNames) EXPECT_TRUE(show::IsPartName(name)) << name;
}

TEST(ShowMain, ModeSwitchesAndJumpsFollowTheSequence) {
    // What the trace shows between a part and the next: the mode switches the sequence puts
    // before a part (and those the part makes itself), and the flashes after the dots parts.
    ShowRun run;
    run.Run();
    std::vector<std::string> steps;
    // The exit line and the rest of the trace are dropped, so the list below pins the order of
    // these three kinds of event and nothing else.
    for (const std::string& l : run.Trace.Lines)
        if (l.rfind("part,", 0) == 0 || l == "mode,13h" || l.rfind("jump,", 0) == 0) steps.push_back(l);
    const std::vector<std::string> expected = {
        "jump,13",
        "part,story", "mode,13h",
        "part,title1", "mode,13h", "jump,0",
        "part,scroller-cubes", "mode,13h",
        "part,texture-cubes", "mode,13h",
        "part,gouraud-cubes", "mode,13h",
        "part,title2", "mode,13h",
        "part,scroller-dots", "mode,13h",
        "part,dots1", "mode,13h", "mode,13h",  // the sequence's switch, then the part's own
        "part,dots2",
        "part,dots3", "mode,13h",
        "part,dots4", "part,dots5", "part,dots6", "part,dots7",
        "part,plasma", "mode,13h", "mode,13h", "mode,13h",
        "part,credits", "mode,13h",
        "part,scroller-greeting", "mode,13h",
        "part,title3",
    };
    EXPECT_EQ(steps, expected);
}

TEST(ShowMain, EveryDotsPartEndsWithAFlash) {
    // A flash shows one frame all of colour 15: name the part each such frame falls in.
    struct Flashes : pc::FrameSink {
        std::vector<pc::VTime> Times;
        void OnFrame(const pc::Frame& f) override {
            // 64000 is 320 * 200, the visible picture. The bytes behind it are not looked at,
            // because a flash need not fill them.
            if (std::all_of(f.Window, f.Window + 64000, [](uint8_t c) { return c == 15; })) Times.push_back(f.Time);
        }
    } flashes;
    ShowRun run;
    // Takes the place of the FrameDigest that the constructor installed, as the machine holds one
    // sink.
    run.Machine->Video.Sink = &flashes;
    run.Run();
    std::vector<std::string> partOfFlash;
    for (pc::VTime t : flashes.Times) {
        std::string part;
        // Walks the trace up to the moment of the flash and keeps the last part name seen. An
        // event with the same time as the flash still counts, and the index is tested before Times
        // is read.
        for (size_t i = 0; i < run.Trace.Lines.size() && run.Trace.Times[i] <= t; ++i)
            if (run.Trace.Lines[i].rfind("part,", 0) == 0) part = run.Trace.Lines[i].substr(5);
        partOfFlash.push_back(part);
    }
    // The list has to match exactly, so a part that flashes twice, or a flash in another part,
    // fails as well.
    EXPECT_EQ(partOfFlash, (std::vector<std::string>{"dots1", "dots2", "dots3", "dots4", "dots5", "dots6", "dots7"}));
}

TEST(FirstWord, SplitsOnBlanksAndTabs) {
    struct Case { const char* tail; const char* word; };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"\t \t", ""},
        {"manual", "manual"},
        {" manual", "manual"},
        {"\tmanual", "manual"},
        {"manual\tsecond", "manual"},
        {" \t manual  second", "manual"},
        {"manual,x", "manual,x"},   // only blanks and tabs separate
        {"MANUAL", "MANUAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(show::FirstWord(c.tail), c.word);
    }
}

TEST(ShowMain, ATabBeforeTheWordStillOpensTheDialogue) {
    ShowRun run("title3", "\tmanual");
    // ShowRun scripts no input of its own, so the answers have to be set before Run: a port key,
    // then IRQ 11 and DMA 1.
    run.Console.Keys = {'2'};
    run.Console.Lines = {"11", "1"};
    run.Run();
    EXPECT_EQ(run.ExitCode, 0);
    // Position 0 makes this a prefix test: the dialogue's title must be the very first output.
    EXPECT_EQ(run.Console.Output.rfind(std::string(show::kSetupTitle), 0), 0u) << run.Console.Output;
}

TEST(ShowMain, AQuitRequestEndsTheShowAsIfItHadRunOut) {
    ShowRun run;
    // ask to quit at the tenth frame
    struct Quitter : pc::FrameSink {
        pc::Pc* M = nullptr;
        void OnFrame(const pc::Frame& f) override {
            // Sets the flag once, during a frame callback in the middle of a part. The show has to
            // notice it by itself and still go through the ending.
            if (f.Number == 10) M->QuitPending = true;
        }
    } quitter;
    quitter.M = run.Machine.get();
    run.Machine->Video.Sink = &quitter;
    run.Run();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_LT(run.Parts().size(), show::kPartCount);
    EXPECT_NE(run.Console.Output.find(std::string(show::kFarewellThird)), std::string::npos);
    EXPECT_EQ(run.Machine->Video.Mode, 3);
}

TEST(FlashScreen, ShowsColourFifteenForOneFrameThenClears) {
    pc::Pc m;
    struct Seen : pc::FrameSink {
        std::vector<uint8_t> FirstPixel;
        void OnFrame(const pc::Frame& f) override { FirstPixel.push_back(f.Window[0]); }
    } seen;
    // The sink is in place before the mode switch, so the two expected frames also show that the
    // switch itself adds none.
    m.Video.Sink = &seen;
    screen::SetVideoMode(m, 0x13);
    show::FlashScreen(m);
    EXPECT_EQ(seen.FirstPixel, (std::vector<uint8_t>{15, 0}));
    // Offset 63999 is 199 * 320 + 319, the last visible pixel, so the clearing must have reached
    // the end of the screen.
    EXPECT_EQ(pc::Seg(m, 0xA000)[63999], 0);
}

}  // namespace
