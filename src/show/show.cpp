#include "show/show.h"

#include <algorithm>

namespace show {

namespace {

constexpr std::string_view kManualWord = "manual";
constexpr std::string_view kModuleName = "kyv.002";

std::string_view FirstWord(const std::string& tail) {
    size_t start = tail.find_first_not_of(' ');
    if (start == std::string::npos) return {};
    size_t end = tail.find(' ', start);
    return std::string_view(tail).substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Runs one part by its name, with the mode switch or flashes the sequence puts around it.
void RunPart(Show& s, pc::Pc& pc, std::string_view name) {
    pc::TraceEvent(pc, "part", name);
    screen::Screen& scr = s.Scr;
    if (name == "story") {
        screen::SetVideoMode(pc, 0x13);
        titles::ShowStory(s.Titles, scr, pc);
    } else if (name == "title1") {
        screen::SetVideoMode(pc, 0x13);
        titles::ShowTitlePicture(s.Titles, scr, pc, 1);
    } else if (name == "scroller-cubes") {
        titles::RunScroller(s.Titles, scr, pc, "cubes");
    } else if (name == "texture-cubes") {
        cubes::TextureCubesPart(s.Cubes, scr, pc);
    } else if (name == "gouraud-cubes") {
        cubes::GouraudCubesPart(s.Cubes, scr, pc);
    } else if (name == "title2") {
        screen::SetVideoMode(pc, 0x13);
        titles::ShowTitlePicture(s.Titles, scr, pc, 2);
    } else if (name == "scroller-dots") {
        titles::RunScroller(s.Titles, scr, pc, "dots");
    } else if (name == "dots1") {
        screen::SetVideoMode(pc, 0x13);
        effects::DotsPartOne(s.Effects, scr, pc);
        FlashScreen(pc);
    } else if (name == "dots2") {
        effects::DotsPartTwo(s.Effects, scr, pc);
        FlashScreen(pc);
    } else if (name == "dots3") {
        screen::SetVideoMode(pc, 0x13);
        effects::DotsPartThree(s.Effects, scr, pc);
        FlashScreen(pc);
    } else if (name == "dots4") {
        effects::DotsPartFour(s.Effects, scr, pc);
        FlashScreen(pc);
    } else if (name == "dots5") {
        effects::DotsPartFive(s.Effects, scr, pc);
        FlashScreen(pc);
    } else if (name == "dots6") {
        effects::DotsPartSix(s.Effects, scr, pc);
        FlashScreen(pc);
    } else if (name == "dots7") {
        effects::DotsPartSeven(s.Effects, scr, pc);
        FlashScreen(pc);
    } else if (name == "plasma") {
        effects::PlasmaPart(s.Effects, scr, pc);
    } else if (name == "credits") {
        screen::SetVideoMode(pc, 0x13);
        titles::ShowCredits(s.Titles, scr, pc);
    } else if (name == "scroller-greeting") {
        titles::RunScroller(s.Titles, scr, pc, "greeting");
    } else if (name == "title3") {
        titles::ShowTitlePicture(s.Titles, scr, pc, 3);
    }
}

void WriteFarewellLine(pc::Pc& pc, std::string_view text) {
    uint16_t error = pc.Con ? pc.Con->Write(text) : 0;
    if (!error && pc.Con) error = pc.Con->Write("\n");
    if (error) pc::DosExit(pc, uint8_t(error));
}

}  // namespace

bool IsPartName(std::string_view name) {
    return std::find(kPartNames.begin(), kPartNames.end(), name) != kPartNames.end();
}

void FlashScreen(pc::Pc& pc) {
    screen::FillScreen(pc, 15, screen::kVgaSegment);
    screen::WaitRetrace(pc);
    screen::FillScreen(pc, 0, screen::kVgaSegment);
    screen::WaitRetrace(pc);
}

int RunShow(Show& s, pc::Pc& pc) {
    try {
        ShowMain(s, pc);
    } catch (const pc::ProgramExit& e) {
        return e.Code;
    } catch (const pc::QuitRequest&) {
    }
    return 0;
}

void ShowMain(Show& s, pc::Pc& pc) {
    // Start-up: the console is the machine's; then the triangle target and the angle tables.
    cubes::InitTriangleUnit(s.Cubes, pc);
    cubes::BuildAngleTables(s.Cubes);

    try {
        if (FirstWord(pc.DosServices.CommandTail()) == kManualWord) {
            ManualCardSetup(s.Setup, s.Player, pc);
        } else {
            AutoConfigureCard(s.Player, pc);
        }
        player::LoadModule(s.Player, pc, kModuleName, 0, 1);
        player::StartPlayback(s.Player, pc, 255, 36, 1);
        player::JumpToOrder(s.Player, pc, 13);

        if (!s.OnlyPart.empty()) {
            screen::SetVideoMode(pc, 0x13);
            RunPart(s, pc, s.OnlyPart);
        } else {
            for (std::string_view name : kPartNames) {
                RunPart(s, pc, name);
                if (name == "title1") player::JumpToOrder(s.Player, pc, 0);
            }
        }
    } catch (const pc::QuitRequest&) {
        // the viewer ended the show: it ends as if it had run out
    }

    player::StopPlayback(s.Player, pc);
    player::FreeModule(s.Player, pc);
    screen::SetVideoMode(pc, 3);
    if (pc.Con) pc.Con->SetTextColor(7);
    WriteFarewellLine(pc, kFarewellFirst);
    WriteFarewellLine(pc, kFarewellSecond);
    WriteFarewellLine(pc, kFarewellThird);
    pc::DosExit(pc, 0);
}

}  // namespace show
