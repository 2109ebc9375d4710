// Titles and text: the built-in glyph sets, the three title pictures, the story and credits
// pages and the scroller between the sections.
#pragma once
#include <cstdint>
#include <string_view>

#include "pc/pc.h"
#include "screen/screen.h"

namespace titles {

struct Titles {};

void ShowStory(Titles& titles, screen::Screen& scr, pc::Pc& pc);
void ShowCredits(Titles& titles, screen::Screen& scr, pc::Pc& pc);
// picture 1 (196 x 177), 2 (255 x 187) or 3 (202 x 139)
void ShowTitlePicture(Titles& titles, screen::Screen& scr, pc::Pc& pc, int picture);
// name: "cubes", "dots" or "greeting"
void RunScroller(Titles& titles, screen::Screen& scr, pc::Pc& pc, std::string_view name);

}  // namespace titles
