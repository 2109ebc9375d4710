// The text page at B800h: the console writes it through the BIOS teletype with its text colour
// as the attribute, clears it, echoes line input there, and hands the same text to its view.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace {

struct TextRig {
    pc::Pc Pc;
    pc::ScriptedConsole View;
    TextRig() {
        Pc.Screen.View = &View;
        pc::BiosSetMode(Pc, 3);
    }
    const uint8_t* Page() { return Pc.Mem.Linear(pc::kTextPage); }
    // The characters of one row, trailing blanks dropped.
    std::string Row(int row) {
        std::string s;
        for (int c = 0; c < pc::kTextColumns; ++c) s.push_back(char(Page()[(row * pc::kTextColumns + c) * 2]));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    uint8_t Attr(int row, int column) { return Page()[(row * pc::kTextColumns + column) * 2 + 1]; }
};

TEST(TextMode, TheTeletypeWrapsScrollsAndKeepsTheAttribute) {
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::vector<std::string> rows;  // rows 0.. as they read afterwards
        int cursorRow, cursorColumn;
    };
    const std::string eighty(80, 'x');
    std::vector<std::string> fullPage;
    for (int i = 0; i < 25; ++i) fullPage.push_back("line " + std::to_string(i) + "\n");
    const Case cases[] = {
        {"line end is CR LF", {"ab\ncd"}, {"ab", "cd"}, 1, 2},
        {"CR goes to column 0", {"abc\rX"}, {"Xbc"}, 0, 1},
        {"BS moves back, not past 0", {"\b\bab\b\b\bZ"}, {"Zb"}, 0, 1},
        {"BEL writes nothing", {"a\ab"}, {"ab"}, 0, 2},
        {"column 80 wraps", {eighty + "yz"}, {eighty, "yz"}, 1, 2},
        {"80 characters leave the cursor on the next line", {eighty}, {eighty, ""}, 1, 0},
        {"past row 24 the page scrolls up", fullPage, {"line 1", "line 2"}, 24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextRig rig;
        for (const std::string& w : c.writes) EXPECT_EQ(rig.Pc.Con->Write(w), 0);
        for (size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(rig.Row(int(r)), c.rows[r]) << "row " << r;
        EXPECT_EQ(rig.Pc.Video.CursorRow(), c.cursorRow);
        EXPECT_EQ(rig.Pc.Video.CursorColumn(), c.cursorColumn);
        // the cursor the CRT shows is the BIOS's
        EXPECT_EQ(rig.Pc.Video.Crtc[0x0E] << 8 | rig.Pc.Video.Crtc[0x0F], c.cursorRow * 80 + c.cursorColumn);
    }
    // after a scroll the last row is blank in the text colour
    TextRig rig;
    rig.Pc.Con->SetTextColor(0x1E);  // yellow; the blue background bit of 1Eh is not the colour's
    for (const std::string& w : fullPage) rig.Pc.Con->Write(w);
    EXPECT_EQ(rig.Row(23), "line 24");
    EXPECT_EQ(rig.Row(24), "");
    EXPECT_EQ(rig.Attr(24, 79), 0x0E);
}

TEST(TextMode, TheTextColourIsTheAttributeAndTheBackgroundBitsStay) {
    TextRig rig;
    pc::Console& con = *rig.Pc.Con;
    con.Write("a");
    rig.Pc.Screen.TextAttr = 0x17;  // grey on blue, as a program may leave it
    con.Write("b");
    con.SetTextColor(0x0C);  // light red: the blue background stays
    con.Write("c");
    con.SetTextColor(0x8A);  // bit 7 is the blink bit
    con.Write("d");
    EXPECT_EQ(rig.Row(0), "abcd");
    EXPECT_EQ(rig.Attr(0, 0), 0x07);
    EXPECT_EQ(rig.Attr(0, 1), 0x17);
    EXPECT_EQ(rig.Attr(0, 2), 0x1C);
    EXPECT_EQ(rig.Attr(0, 3), 0x9A);
    // clear: blanks in the text colour, the cursor home
    con.Clear();
    EXPECT_EQ(rig.Row(0), "");
    EXPECT_EQ(rig.Attr(12, 40), 0x9A);
    EXPECT_EQ(rig.Pc.Video.CursorRow(), 0);
    EXPECT_EQ(rig.Pc.Video.CursorColumn(), 0);
    EXPECT_EQ(rig.View.Clears, 1);
    // mode 3 itself: grey blanks over the whole 32 KiB
    pc::BiosSetMode(rig.Pc, 3);
    EXPECT_EQ(rig.Attr(24, 79), 0x07);
    EXPECT_EQ(rig.Pc.Mem.Linear(pc::kTextPage)[0x7FFF], 0x07);
}

TEST(TextMode, TheViewGetsTheTextAndOnlyColoursThatTextFollows) {
    TextRig rig;
    pc::Console& con = *rig.Pc.Con;
    con.SetTextColor(0);  // no text follows: not sent
    con.SetTextColor(3);
    EXPECT_EQ(rig.View.TextColor, 7);
    con.Write("hi\n");
    EXPECT_EQ(rig.View.TextColor, 3);
    EXPECT_EQ(rig.View.Output, "hi\n");
    con.SetTextColor(0);
    con.Clear();
    EXPECT_EQ(rig.View.TextColor, 3);
}

TEST(TextMode, EchoedLineInputGoesIntoTheTextPageWithBackspace) {
    struct Case {
        const char* name;
        std::string typed;  // as the view hands it over, or as keys in the window
        std::string line, shown;
    };
    const Case cases[] = {
        {"plain", "12", "12", "IRQ : 12"},
        {"backspace takes the last back", "13\b2", "12", "IRQ : 12"},
        {"delete does the same", "13\x7f" "2", "12", "IRQ : 12"},
        {"backspace on an empty line does nothing", "\b\b7", "7", "IRQ : 7"},
        {"back over everything", "99\b\b$B", "$B", "IRQ : $B"},
    };
    for (const bool window : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (window ? " (window keys)" : " (terminal line)"));
            TextRig rig;
            if (window) {
                rig.Pc.KeyboardAttached = true;
                rig.Pc.KeyBuffer.assign(c.typed.begin(), c.typed.end());
                rig.Pc.KeyBuffer.push_back('\r');
            } else {
                rig.View.Lines = {c.typed};
            }
            rig.Pc.Con->Write("IRQ : ");
            std::string line;
            ASSERT_TRUE(rig.Pc.Con->ReadLine(line));
            EXPECT_EQ(line, c.line);
            EXPECT_EQ(rig.Row(0), c.shown);
            EXPECT_EQ(rig.Pc.Video.CursorRow(), 1);  // Enter ends the line
            EXPECT_EQ(rig.Pc.Video.CursorColumn(), 0);
        }
    }
}

TEST(TextMode, AWindowKeyIsWaitedForFrameByFrame) {
    TextRig rig;
    rig.Pc.KeyboardAttached = true;
    struct Typist : pc::FrameSink {
        pc::Pc* Machine = nullptr;
        int Frames = 0;
        void OnFrame(const pc::Frame&) override {
            if (++Frames == 10) Machine->KeyBuffer.push_back('6');
        }
    } typist;
    typist.Machine = &rig.Pc;
    rig.Pc.Video.Sink = &typist;
    EXPECT_EQ(rig.Pc.Con->ReadKey(), '6');
    EXPECT_EQ(typist.Frames, 10);
    rig.Pc.Video.Sink = nullptr;
    // a window closed while waiting ends the wait as the end of the show
    rig.Pc.QuitPending = true;
    EXPECT_THROW(rig.Pc.Con->ReadKey(), pc::QuitRequest);
}

}  // namespace
