// Show control: the entry routine with its start-up, the fixed order of its parts, the calls into
// the player and the farewell. The show owns every unit's data area.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "cubes/cubes.h"
#include "effects/effects.h"
#include "pc/pc.h"
#include "player/player.h"
#include "screen/screen.h"
#include "show/card_setup.h"
#include "titles/titles.h"

namespace show {

// The show's parts in the order the show runs them, by the names the trace and --part use.
inline constexpr std::array<std::string_view, 18> kPartNames = {
    "story",  "title1", "scroller-cubes", "texture-cubes", "gouraud-cubes", "title2", "scroller-dots",
    "dots1",  "dots2",  "dots3",          "dots4",         "dots5",         "dots6",  "dots7",
    "plasma", "credits", "scroller-greeting", "title3"};
constexpr size_t kPartCount = 18;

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

// Runs the show on the machine; ends through DosExit (pc::ProgramExit) with the exit code.
[[noreturn]] void ShowMain(Show& show, pc::Pc& pc);
// Runs the show to its end for a back-end: the code it exits with (0 when the viewer ended it
// before the farewell could).
int RunShow(Show& show, pc::Pc& pc);
void FlashScreen(pc::Pc& pc);

// The three farewell lines.
inline constexpr std::string_view kFarewellFirst = "this was QUILLSTAR - thanks for watching ";
inline constexpr std::string_view kFarewellSecond = "see you at a party near you ";
inline constexpr std::string_view kFarewellThird = "email : quillstar@example.org";

bool IsPartName(std::string_view name);

}  // namespace show
