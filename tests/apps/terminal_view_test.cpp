/*
 * Checks the player's terminal screen as plain data, without opening a terminal: key bytes go in
 * and key presses come out, a view state becomes lines of text, and two sets of lines become the
 * bytes of a redraw. Most layout tests start from the state that Song() builds and change their
 * own copy of it. Line numbers and spacing are compared exactly in many places, so a change to the
 * layout shows up in several tests at once. The test of HeardStates differs in that its calls
 * share state and depend on their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "host/terminal/terminal.h"
#include "modplay/terminal_view.h"

namespace {

using modplay::Key;
using modplay::KeyPress;

// The byte Esc is both a key of its own and the start of the arrow sequences, so the decoder has
// to look at what follows it: [ or O opens a sequence, while the end of the input or another byte
// makes it Quit.
TEST(DecodeKeys, MapsTheKeysAndDropsOtherSequencesWhole) {
    struct Case {
        const char* Name;
        std::string Bytes;
        std::vector<KeyPress> Keys;
    };
    // Channels are counted from 0 in the key press, so 1 gives 0 and the key 0, which follows 9,
    // gives 9. A dropped sequence must go down to its final byte: if \x1b[15~ were dropped only in
    // part, the digits 1 and 5 left over would toggle channels.
    const std::vector<Case> cases = {
        {"q and Q", "qQ", {Key::Quit, Key::Quit}},
        {"Esc alone", "\x1b", {Key::Quit}},
        {"Ctrl-C and Ctrl-\\ arrive as bytes in raw mode", "\x03\x1c", {Key::Quit, Key::Quit}},
        {"space", " ", {Key::Pause}},
        {"volume keys with and without shift",
         "+=-_",
         {Key::VolumeUp, Key::VolumeUp, Key::VolumeDown, Key::VolumeDown}},
        {"arrows in normal cursor mode", "\x1b[D\x1b[C", {Key::PreviousOrder, Key::NextOrder}},
        {"arrows in application cursor mode", "\x1bOD\x1bOC", {Key::PreviousOrder, Key::NextOrder}},
        {"up and down move the cursor", "\x1b[A\x1b[B\x1bOA", {Key::CursorUp, Key::CursorDown, Key::CursorUp}},
        {"n and p change the file", "npNP", {Key::NextFile, Key::PreviousFile, Key::NextFile, Key::PreviousFile}},
        {"1..9 and 0 are channels 1..10",
         "190",
         {{Key::ToggleChannel, 0}, {Key::ToggleChannel, 8}, {Key::ToggleChannel, 9}}},
        {"shifted digits are channels 11..20",
         "!()",
         {{Key::ToggleChannel, 10}, {Key::ToggleChannel, 18}, {Key::ToggleChannel, 19}}},
        {"mute and solo at the cursor, the pattern view", "msv", {Key::ToggleCursor, Key::SoloCursor, Key::TogglePattern}},
        {"a modified arrow is another key", "\x1b[1;5C", {}},
        {"a function key ending in ~ is dropped whole", "\x1b[15~q", {Key::Quit}},
        {"a sequence cut short is dropped", "\x1b[", {}},
        {"keys around a sequence keep their order", "x\x1b[Cq ", {Key::NextOrder, Key::Quit, Key::Pause}},
        {"Esc then a letter is Esc and the letter", "\x1bq", {Key::Quit, Key::Quit}},
        {"other bytes are nothing", "abc\r\n\x7f\xff", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(modplay::DecodeKeys(c.Bytes), c.Keys);
    }
}

TEST(TerminalView, TimesNotesAndTitles) {
    struct Time {
        double Seconds;
        const char* Text;
    };
    // Tenths are cut, not rounded: 61.25 reads 1:01.2. NaN needs a case of its own because it
    // compares false with everything, so a plain test for less than zero would let it through.
    for (const Time& t : std::vector<Time>{{0, "0:00.0"},
                                           {59.99, "0:59.9"},
                                           {61.25, "1:01.2"},
                                           {3600, "60:00.0"},
                                           {-3, "0:00.0"},
                                           {std::nan(""), "0:00.0"}}) {
        SCOPED_TRACE(t.Seconds);
        EXPECT_EQ(modplay::FormatElapsed(t.Seconds), t.Text);
    }
    EXPECT_EQ(modplay::FormatNote(0, 4), "C-4");
    EXPECT_EQ(modplay::FormatNote(1, 4), "C#4");
    EXPECT_EQ(modplay::FormatNote(11, 9), "B-9");
    // Bytes outside printable ASCII become dots one for one, and the padding at the end goes.
    EXPECT_EQ(modplay::PrintableTitle(std::string("ab\x01\xe9z   ")), "ab..z");
    // The length 9 is given because a string made from the bare literal would stop at the zero
    // byte, and the cut under test would never be reached.
    EXPECT_EQ(modplay::PrintableTitle(std::string("song\0junk", 9)), "song");
}

TEST(TerminalView, ChannelLineShowsMeterNoteAndInstrument) {
    struct Case {
        const char* Name;
        modplay::ChannelView Channel;
        size_t Meter;
        std::string Line;
    };
    // The meter is scaled so that 64 fills it: level 32 in 8 cells is 32 * 8 / 64 = 4 marks. Level
    // 1 works out below one cell yet still gets a mark, and 200 is held to the full width.
    // Instruments are stored from 0 and shown from 1; without one the note is dashes too, whatever
    // its value.
    const std::vector<Case> cases = {
        {"silent, no instrument yet", {0, 0, 0, modplay::kNoInstrument, false}, 8, " 3 |        | --- --"},
        {"full level", {64, 0, 4, 0, false}, 8, " 3 |########| C-4 01"},
        {"the faintest level still shows", {1, 1, 3, 9, false}, 8, " 3 |#       | C#3 10"},
        {"half", {32, 11, 2, 1, true}, 8, " 3 |####    | B-2 02 *"},
        {"a level past the top is the top", {200, 9, 5, 30, false}, 4, " 3 |####| A-5 31"},
        {"no room for a meter", {64, 0, 4, 0, false}, 0, " 3 || C-4 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(modplay::FormatChannel(3, c.Channel, c.Meter), c.Line);
    }
}

// A song in mid-play with a chosen number of channels, each field with a value that is easy to
// tell apart in the output.
modplay::ViewState Song(size_t channels) {
    modplay::ViewState s;
    s.File = "SONG.MOD";
    s.Format = "MOD";
    s.Title = "tune";
    s.ElapsedSeconds = 83.47;
    s.Order = 12;
    s.OrderCount = 40;
    s.Pattern = 17;
    s.Row = 33;
    s.Rows = 64;
    s.Speed = 6;
    s.Tempo = 125;
    s.MasterVolume = 60;
    // Levels rise by 16 a channel, which gives meters of 0, 8, 16 and 24 marks in 32 cells. From
    // channel index 16 the cast wraps the level to 0 again, which does no harm where only the
    // lines are counted. The second channel alone has the flag that shows as a star.
    for (size_t i = 0; i < channels; ++i) s.Channels.push_back({uint8_t(i * 16), 0, 4, uint16_t(i), i == 1});
    return s;
}

TEST(TerminalView, WholeViewOfAFourChannelSong) {
    const std::vector<std::string> expected = {
        "SONG.MOD  MOD  \"tune\"",
        "1:23.4  order 12/40  pattern 17  row 33/64  speed 6  tempo 125  volume 60/64",
        "",
        " 1 |                                | C-4 01",
        " 2 |########                        | C-4 02 *",
        " 3 |################                | C-4 03",
        " 4 |########################        | C-4 04",
        "",
        "q quit  space pause  n/p file  left/right order  +/- volume",
        "1..0 !..) mute 1-20  up/down cursor  m mute  s solo  v pattern",
    };
    EXPECT_EQ(modplay::FormatView(Song(4), 80, 24), expected);
}

TEST(TerminalView, ModesHaveALineOfTheirOwnAndAMissingVolumeIsLeftOut) {
    modplay::ViewState s = Song(2);
    s.MasterVolume = -1;
    s.Paused = true;
    s.Looping = true;
    // A width and height of 0 mean no limit, so nothing is wrapped or cut.
    const std::vector<std::string> lines = modplay::FormatView(s, 0, 0);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "1:23.4  order 12/40  pattern 17  row 33/64  speed 6  tempo 125");
    EXPECT_EQ(lines[2], "PAUSED  looping");
    // The help leaves out the volume keys as well when there is no volume to show.
    EXPECT_EQ(lines[lines.size() - 2], "q quit  space pause  n/p file  left/right order");
    s.Paused = false;
    EXPECT_EQ(modplay::FormatView(s, 0, 0)[2], "looping");
    s.Looping = false;
    // The line for the modes stays, empty, when none is on, so the channels below do not move when
    // the song is paused.
    EXPECT_EQ(modplay::FormatView(s, 0, 0)[2], "");
}

// A small terminal must not scroll: the view stays within its width and height.
TEST(TerminalView, FitsTheTerminal) {
    struct Case {
        size_t Channels, Width, Height;
        size_t ChannelLines;  // lines that start with a channel number
        bool More;
    };
    // The height left after the fixed lines goes to the channels, and one line of it to the count
    // of hidden ones if they do not all fit. In 30x12 the fixed lines are 7, which leaves 5: four
    // channels and the "more" line. With 6 rows nothing is left, and the "more" line goes too.
    const std::vector<Case> cases = {
        {32, 80, 40, 32, false},
        {32, 80, 24, 17, true},  // 24 - 6 fixed lines - 1 "more" line
        {8, 30, 12, 4, true},  // the status takes two lines here
        {4, 10, 3, 0, false},
        {4, 80, 5, 0, false},  // no room for channels at all
        {4, 80, 6, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Channels << " channels in " << c.Width << "x" << c.Height);
        const std::vector<std::string> lines = modplay::FormatView(Song(c.Channels), c.Width, c.Height);
        EXPECT_LE(lines.size(), c.Height);
        size_t channelLines = 0;
        bool more = false;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), c.Width) << line;
            // Channel numbers are right-aligned in two columns, so column 1 is a digit for 3 as
            // well as for 12, and the first bar is in column 3. The cast is needed because isdigit
            // is undefined for negative char values.
            const bool channel = line.size() > 3 && std::isdigit(static_cast<unsigned char>(line[1]));
            if (channel && line.find('|') == 3) ++channelLines;
            if (line.find("more") != std::string::npos) more = true;
        }
        EXPECT_EQ(channelLines, c.ChannelLines);
        EXPECT_EQ(more, c.More);
        if (c.More) {
            // The count must be that of the channels left out: 32 with 17 shown gives "   +15
            // more".
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "   +" + std::to_string(c.Channels - c.ChannelLines) + " more"),
                      lines.end());
        }
    }
}

TEST(TerminalView, ANarrowTerminalGetsTheStatusOnTwoLines) {
    // Up to the row the status takes 42 columns; "  speed 6" would make it 51, one too many for
    // 50, so the line breaks between these two fields.
    const std::vector<std::string> lines = modplay::FormatView(Song(1), 50, 24);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "1:23.4  order 12/40  pattern 17  row 33/64");
    EXPECT_EQ(lines[2], "speed 6  tempo 125  volume 60/64");
    EXPECT_EQ(lines[3], "");
}

// The view shows the state being heard, not the one the machine has reached ahead of it.
TEST(TerminalView, HeardStatesGiveTheMomentBeingHeard) {
    modplay::HeardStates states;
    EXPECT_EQ(states.At(1.0).Row, 0) << "nothing yet: an empty state";
    for (uint16_t row = 0; row < 10; ++row) {
        modplay::ViewState s;
        s.Row = row;
        states.Push(0.5 + row * 0.02, s);  // a row every 20 ms from half a second
    }
    struct Case {
        double Heard;
        uint16_t Row;
    };
    // The order of these cases matters, since At drops the states older than the one it returns. A
    // time picks the latest state not after it: 0.565 lies between row 3 at 0.56 and row 4 at
    // 0.58. After 0.6 has been asked for, 0.59 still gives row 5 because row 4 is gone. A time
    // before the first state gives the first.
    for (const Case& c : std::vector<Case>{{0.0, 0}, {0.5, 0}, {0.519, 0}, {0.52, 1}, {0.565, 3}, {0.6, 5}, {0.59, 5}, {9.0, 9}}) {
        SCOPED_TRACE(c.Heard);
        EXPECT_EQ(states.At(c.Heard).Row, c.Row);
    }
    // The newest state has to stay, so that there is still something to show when no more are
    // pushed.
    EXPECT_EQ(states.Size(), 1u) << "what was heard is let go";
}

TEST(TerminalView, FinalLineTellsWhereAndWhy) {
    EXPECT_EQ(modplay::FormatFinalLine(Song(4), "end of song"),
              "SONG.MOD: 1:23.4 played, order 12/40, row 33; end of song");
}

// A redraw writes only the lines that changed, each over its old line with the old line's tail
// cleared, and clears below the view when it got shorter: no clear of the whole screen, which
// flickers.
TEST(TerminalView, RedrawWritesOnlyWhatChanged) {
    struct Case {
        const char* Name;
        std::vector<std::string> Before, After;
        std::string Bytes;
    };
    const std::vector<Case> cases = {
        {"first draw", {}, {"ab", "", "c"}, "\x1b[1Hab\x1b[K\x1b[2H\x1b[K\x1b[3Hc\x1b[K"},
        {"nothing changed", {"ab", "c"}, {"ab", "c"}, ""},
        {"one line changed", {"ab", "c", "d"}, {"ab", "x", "d"}, "\x1b[2Hx\x1b[K"},
        {"shorter", {"ab", "c", "d"}, {"ab"}, "\x1b[2H\x1b[J"},
        {"longer", {"ab"}, {"ab", "c"}, "\x1b[2Hc\x1b[K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(host::RedrawSequence(c.Before, c.After), c.Bytes);
    }
}

TEST(TerminalView, MarksTheCursorMutedChannelsAndThePlaceInTheList) {
    modplay::ViewState s = Song(3);
    s.Channels[1].Muted = true;
    // The cursor counts from 0, so 2 marks channel 3.
    s.Cursor = 2;
    s.FileNumber = 2;
    s.FileCount = 5;
    const std::vector<std::string> lines = modplay::FormatView(s, 80, 24);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "[2/5]  SONG.MOD  MOD  \"tune\"");
    EXPECT_EQ(lines[4], " 2 |########                        | C-4 02 * muted");
    EXPECT_EQ(lines[5], " 3>|################                | C-4 03");
    // FileNumber is still 2 here: the count alone decides whether the place in the list is shown.
    s.FileCount = 1;
    EXPECT_EQ(modplay::FormatView(s, 80, 24)[0], "SONG.MOD  MOD  \"tune\"");
}

// Rows around the current one, the current one marked and in the middle; what does not fit the
// width is cut with a marker; the heading names the channels, the muted ones and the cursor.
TEST(TerminalView, PatternViewCentresTheRowAndCutsWhatDoesNotFit) {
    modplay::ViewState s = Song(3);
    s.ShowPattern = true;
    s.Row = 1;
    s.Channels[1].Muted = true;
    s.Cursor = 0;
    for (int r = 0; r < 4; ++r) {
        std::vector<std::string> cells;
        // Each cell names its own row and column, so a wrong row or a swapped channel can be read
        // off the output.
        for (int c = 0; c < 3; ++c) cells.push_back("r" + std::to_string(r) + "c" + std::to_string(c));
        s.PatternRows.push_back(cells);
    }
    struct Case {
        const char* Name;
        size_t Width, Rows;
        std::vector<std::string> Lines;
    };
    // The number of rows includes the heading. With 5 there are four lines for the pattern, two
    // above the current row and one below, and the place before row 0 is blank. A channel takes 5
    // columns after the 3 of the row number, so width 14 holds two and the marker: 3 + 2 * 5 + 1.
    const std::vector<Case> cases = {
        {"all channels fit",
         0,
         5,
         {"   |>1  |2 mu|3   ", "   ", "  0|r0c0|r0c1|r0c2", "  1>r1c0>r1c1>r1c2", "  2|r2c0|r2c1|r2c2"}},
        {"two channels and the marker", 14, 3, {"   |>1  |2 mu>", "  0|r0c0|r0c1>", "  1>r1c0>r1c1>"}},
        {"none fit", 5, 2, {"   >", "  1>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> lines = modplay::FormatPattern(s, c.Width, c.Rows);
        // Padding at the end is taken off both sides and so not tested. For a line of nothing but
        // spaces find_last_not_of gives npos, which plus 1 is 0, and the whole line is erased.
        for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
        std::vector<std::string> expected = c.Lines;
        for (std::string& line : expected) line.erase(line.find_last_not_of(' ') + 1);
        EXPECT_EQ(lines, expected);
    }
    // In the whole view the pattern takes the channels' place.
    const std::vector<std::string> view = modplay::FormatView(s, 80, 24);
    // A channel line of this song has "| C-4" after its meter, so a count of zero means that none
    // was drawn.
    EXPECT_EQ(std::count_if(view.begin(), view.end(), [](const std::string& l) { return l.find(" |#") != std::string::npos || l.find("| C-4") != std::string::npos; }), 0);
    EXPECT_NE(std::find(view.begin(), view.end(), "  1>r1c0>r1c1>r1c2"), view.end());
}

}  // namespace
