// Show control: the entry routine with its start-up, the fixed order of its parts, the calls into
// the player and the farewell. The show owns every unit's data area.
#pragma once
#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "cubes/cubes.h"
#include "effects/effects.h"
#include "pc/pc.h"
#include "player/player.h"
#include "screen/screen.h"
#include "show/card_setup.h"
#include "titles/titles.h"

namespace show {

struct Show {
    screen::Screen Scr = {};
    titles::Titles Titles = {};
    cubes::Cubes Cubes = {};
    effects::Effects Effects = {};
    player::Player Player = {};
    CardSetup Setup = {};
    // Empty: the whole show; otherwise only this part between the start-up and the ending.
    std::string_view OnlyPart = {};
};

// One step of the show's sequence.
struct Part {
    std::string_view Name = {};     // as the trace and --part name it
    bool ModeSwitchBefore = false;  // mode 13h first: a cleared screen in the standard palette
    void (*Run)(Show& show, pc::Pc& pc) = nullptr;
    bool FlashAfter = false;        // FlashScreen once the part returns
    int16_t OrderAfter = -1;        // in the whole show, the song then jumps to this order
};

// The show's parts in the order the show runs them.
inline constexpr Part kParts[] = {
    {"story", true, [](Show& s, pc::Pc& pc) { titles::ShowStory(s.Titles, s.Scr, pc); }},
    {"title1", true, [](Show& s, pc::Pc& pc) { titles::ShowTitlePicture(s.Titles, pc, 1); }, false, 0},
    // the scrollers and the cube parts switch to mode 13h themselves
    {"scroller-cubes", false, [](Show& s, pc::Pc& pc) { titles::RunScroller(s.Titles, pc, "cubes"); }},
    {"texture-cubes", false, [](Show& s, pc::Pc& pc) { cubes::TextureCubesPart(s.Cubes, pc); }},
    {"gouraud-cubes", false, [](Show& s, pc::Pc& pc) { cubes::GouraudCubesPart(s.Cubes, pc); }},
    {"title2", true, [](Show& s, pc::Pc& pc) { titles::ShowTitlePicture(s.Titles, pc, 2); }},
    {"scroller-dots", false, [](Show& s, pc::Pc& pc) { titles::RunScroller(s.Titles, pc, "dots"); }},
    {"dots1", true, [](Show& s, pc::Pc& pc) { effects::DotsPartOne(s.Effects, pc); }, true},
    {"dots2", false, [](Show& s, pc::Pc& pc) { effects::DotsPartTwo(s.Effects, pc); }, true},
    {"dots3", true, [](Show& s, pc::Pc& pc) { effects::DotsPartThree(s.Effects, pc); }, true},
    {"dots4", false, [](Show& s, pc::Pc& pc) { effects::DotsPartFour(s.Effects, pc); }, true},
    {"dots5", false, [](Show& s, pc::Pc& pc) { effects::DotsPartFive(s.Effects, pc); }, true},
    {"dots6", false, [](Show& s, pc::Pc& pc) { effects::DotsPartSix(s.Effects, pc); }, true},
    {"dots7", false, [](Show& s, pc::Pc& pc) { effects::DotsPartSeven(s.Effects, pc); }, true},
    {"plasma", false, [](Show& s, pc::Pc& pc) { effects::PlasmaPart(s.Effects, pc); }},
    {"credits", true, [](Show& s, pc::Pc& pc) { titles::ShowCredits(s.Titles, pc); }},
    {"scroller-greeting", false, [](Show& s, pc::Pc& pc) { titles::RunScroller(s.Titles, pc, "greeting"); }},
    // over the scroller's last frame, which is all colour 0
    {"title3", false, [](Show& s, pc::Pc& pc) { titles::ShowTitlePicture(s.Titles, pc, 3); }},
};
inline constexpr size_t kPartCount = std::size(kParts);
inline constexpr std::array<std::string_view, kPartCount> kPartNames = [] {
    std::array<std::string_view, kPartCount> names = {};
    for (size_t i = 0; i < kPartCount; ++i) names[i] = kParts[i].Name;
    return names;
}();

// The part of that name; null when the show has none.
const Part* FindPart(std::string_view name);
bool IsPartName(std::string_view name);

// Runs the show on the machine; ends through DosExit (pc::ProgramExit) with the exit code. An
// OnlyPart that names no part is the caller's fault: std::invalid_argument, before anything runs.
[[noreturn]] void ShowMain(Show& show, pc::Pc& pc);
// Runs the show to its end for a back-end: the code it exits with (0 when the viewer ended it
// before the farewell could).
int RunShow(Show& show, pc::Pc& pc);
void FlashScreen(pc::Pc& pc);

// The first word of a command tail, as DOS separates words: by blanks and tabs. Empty when there
// is none; a view into `tail`.
std::string_view FirstWord(std::string_view tail);

// The three farewell lines.
inline constexpr std::string_view kFarewellFirst = "this was QUILLSTAR - thanks for watching ";
inline constexpr std::string_view kFarewellSecond = "see you at a party near you ";
inline constexpr std::string_view kFarewellThird = "email : quillstar@example.org";

}  // namespace show
