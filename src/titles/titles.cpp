#include "titles/titles.h"

namespace titles {

// Placeholders until the glyph sets and pictures exist: each part returns at once.
void ShowStory(Titles&, screen::Screen&, pc::Pc&) {}
void ShowCredits(Titles&, screen::Screen&, pc::Pc&) {}
void ShowTitlePicture(Titles&, screen::Screen&, pc::Pc&, int) {}
void RunScroller(Titles&, screen::Screen&, pc::Pc&, std::string_view) {}

}  // namespace titles
