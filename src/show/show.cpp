#include "show/show.h"

#include <stdexcept>
#include <string>

namespace show {

namespace {

constexpr std::string_view kManualWord = "manual";
constexpr std::string_view kModuleName = "kyv.002";

constexpr std::string_view kWordSeparators = " \t";

// Runs one part with the mode switch or flash the sequence puts around it.
void RunPart(Show& s, pc::Pc& pc, const Part& part) {
    pc::TraceEvent(pc, "part", part.Name);
    if (part.ModeSwitchBefore) screen::SetVideoMode(pc, 0x13);
    part.Run(s, pc);
    if (part.FlashAfter) FlashScreen(pc);
}

void WriteFarewellLine(pc::Pc& pc, std::string_view text) {
    uint16_t error = pc.Con ? pc.Con->Write(text) : 0;
    if (!error && pc.Con) error = pc.Con->Write("\n");
    if (error) pc::DosExit(pc, uint8_t(error));
}

}  // namespace

std::string_view FirstWord(std::string_view tail) {
    const size_t start = tail.find_first_not_of(kWordSeparators);
    if (start == std::string_view::npos) return {};
    return tail.substr(start, tail.find_first_of(kWordSeparators, start) - start);
}

const Part* FindPart(std::string_view name) {
    for (const Part& part : kParts)
        if (part.Name == name) return &part;
    return nullptr;
}

bool IsPartName(std::string_view name) { return FindPart(name) != nullptr; }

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
    const Part* onlyPart = nullptr;
    if (!s.OnlyPart.empty()) {
        onlyPart = FindPart(s.OnlyPart);
        if (!onlyPart) throw std::invalid_argument("the show has no part named '" + std::string(s.OnlyPart) + "'");
    }

    // Start-up: the console is the machine's; then the triangle target and the angle tables.
    cubes::InitTriangleUnit(s.Cubes, pc);
    cubes::BuildAngleTables(s.Cubes);

    try {
        const std::string tail = pc.DosServices.CommandTail();
        if (FirstWord(tail) == kManualWord) {
            ManualCardSetup(s.Setup, s.Player, pc);
        } else {
            AutoConfigureCard(s.Player, pc);
        }
        player::LoadModule(s.Player, pc, kModuleName, 0, 1);
        player::StartPlayback(s.Player, pc, 255, 36, 1);
        player::JumpToOrder(s.Player, pc, 13);

        if (onlyPart) {
            screen::SetVideoMode(pc, 0x13);
            RunPart(s, pc, *onlyPart);
        } else {
            for (const Part& part : kParts) {
                RunPart(s, pc, part);
                if (part.OrderAfter >= 0) player::JumpToOrder(s.Player, pc, uint16_t(part.OrderAfter));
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
