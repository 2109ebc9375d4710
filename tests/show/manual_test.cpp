// The first word "manual" opens the card dialogue, which the text screen shows as it is typed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "show/show.h"

namespace {

// The text page's rows when the first part starts: what the screen showed after the set-up.
struct PageAtFirstPart : pc::TraceSink {
    // Borrowed from ManualRun, which sets it before it installs this sink, because OnTrace
    // dereferences it without a test.
    pc::Pc* Machine = nullptr;
    std::vector<std::string> Rows;
    void OnTrace(pc::VTime, std::string_view event, std::string_view) override {
        // Once Rows is filled, later part events are ignored, so the rows stay as they were at the
        // first part.
        if (event != "part" || !Rows.empty()) return;
        const uint8_t* page = Machine->Mem.Linear(pc::kTextPage);
        for (int r = 0; r < pc::kTextRows; ++r) {
            std::string s;
            // A text cell is two bytes, the character and then its attribute, so the factor 2
            // steps over the attributes: column 3 of row 0 is byte 6.
            for (int c = 0; c < pc::kTextColumns; ++c) s.push_back(char(page[(r * pc::kTextColumns + c) * 2]));
            // On a blank row the search gives npos, and npos + 1 wraps to 0, so the row is stored
            // as an empty string. The "" entries in the expected page depend on this.
            Rows.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
        }
    }
};

struct ManualRun {
    std::unique_ptr<pc::Pc> Machine = std::make_unique<pc::Pc>();
    pc::ScriptedConsole Console;
    PageAtFirstPart Page;
    std::unique_ptr<show::Show> Show = std::make_unique<show::Show>();
    explicit ManualRun(const std::string& tail) {
        Machine->Screen.View = &Console;
        Page.Machine = Machine.get();
        Machine->Trace = &Page;
        Machine->DosServices.SetCurrentDirectory(KYV_ASSET_DIR);
        Machine->DosServices.SetCommandTail(tail);
        Machine->DosServices.SetEnvironment({"ULTRASND=220,1,1,11,11"});
        Show->OnlyPart = "title3";
        // One key answers the port question and the two lines answer IRQ and DMA, in that order.
        Console.Keys = {'6'};
        Console.Lines = {"7", "1"};
        try {
            // The show ends by throwing ProgramExit. It is swallowed here because the test looks
            // at the set-up values and the page, not at the exit code.
            show::ShowMain(*Show, *Machine);
        } catch (const pc::ProgramExit&) {
        }
    }
};

TEST(ShowMain, TheWordManualOpensTheDialogueOnTheTextScreen) {
    struct Case {
        const char* tail;
        bool dialogue;
    };
    const Case cases[] = {
        {" manual", true},
        {"   manual  second words", true},
        {" Manual", false},
        {" MANUAL", false},
        {" manuals", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("tail '") + c.tail + "'");
        ManualRun run(c.tail);
        if (!c.dialogue) {
            EXPECT_EQ(run.Show->Setup.PortKey, 0);
            EXPECT_EQ(run.Console.Keys.size(), 1u);  // nothing was read
            EXPECT_EQ(run.Console.Lines.size(), 2u);
            continue;
        }
        EXPECT_EQ(run.Show->Setup.PortKey, '6');
        // Key '1' stands for 210h and each further key adds 10h, so '6' gives 210h + 5 * 10h =
        // 260h.
        EXPECT_EQ(run.Show->Setup.SelectedPort, 0x260);
        EXPECT_EQ(run.Show->Setup.EnteredIrq, 7);
        EXPECT_EQ(run.Show->Setup.EnteredDma, 1);
        const std::vector<std::string> want = {std::string(show::kSetupTitle),
                                               "",
                                               "Gusport : (1) 210h (2) 220h (3) 230h (4) 240h (5) 250h (6) 260h",
                                               "",
                                               "",
                                               "IRQ : 7",
                                               "",
                                               "",
                                               "DMA : 1",
                                               ""};
        // This has to be an ASSERT: the next line builds a range of want.size() rows, which would
        // run past the end if fewer were captured, or none.
        ASSERT_GE(run.Page.Rows.size(), want.size());
        EXPECT_EQ(std::vector<std::string>(run.Page.Rows.begin(), run.Page.Rows.begin() + long(want.size())), want);
    }
}

}  // namespace
