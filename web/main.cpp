// The show in the page: the same machine and show as kyv's, with the web back-end for picture,
// sound and text. The page calls kyv_show_run once the data files are in /show.
#include <emscripten.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "pc/pc.h"
#include "show/show.h"

namespace {

constexpr const char* kShowDir = "/show";
// The running show's sound and screen, for the page's refreshes and its look at the heard time.
web::Sound* RunningSound = nullptr;
web::Screen* RunningScreen = nullptr;
// The last run's counts, kept after it ends.
web::Screen::Counts LastCounts;

}  // namespace

// Runs the whole show, or one part when `part` names one ("" for the whole show). Returns the
// show's exit code, or -1 when `part` names no part. Waits hand control back to the browser, so
// the page calls this asynchronously.
extern "C" EMSCRIPTEN_KEEPALIVE int kyv_show_run(const char* part) {
    static std::string onlyPart;  // the show keeps a view of it
    onlyPart = part ? part : "";
    if (!onlyPart.empty() && !show::IsPartName(onlyPart)) return -1;

    // the page's outputs outlive the machine that sends to them
    web::PageConsole console;
    web::Sound sound;
    web::PageTrace trace;
    pc::CardSettings card;
    auto machine = std::make_unique<pc::Pc>(card);
    pc::Pc& pc = *machine;
    pc.Screen.View = &console;  // the text goes to the text page and on to the page
    pc.DosServices.SetCommandTail("");
    pc.DosServices.SetEnvironment({"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\", pc::UltrasndSetting(card)});
    pc.DosServices.SetCurrentDirectory(kShowDir);

    web::Screen screen(sound, pc);
    pc.Video.Sink = &screen;
    pc.Audio = &sound;
    pc.Trace = &trace;
    RunningSound = &sound;
    RunningScreen = &screen;

    auto show = std::make_unique<show::Show>();
    show->OnlyPart = onlyPart;
    const int code = show::RunShow(*show, pc);
    // The screen the program left behind (the farewell): one more retrace shows it.
    pc.Clock.AdvanceTo(pc.Video.NextRetraceStart(pc.Clock.Now()));
    pc::FlushAudio(pc);
    sound.Flush();
    screen.PresentAll();
    LastCounts = screen.Counted();
    RunningSound = nullptr;
    RunningScreen = nullptr;
    return code;
}

// The names of the show's parts, comma-separated, in the show's order.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kyv_part_names() {
    static std::string names;
    names.clear();
    for (std::string_view name : show::kPartNames) {
        if (!names.empty()) names += ',';
        names += name;
    }
    return names.c_str();
}

// The virtual seconds being heard in the running show; below 0 when no show runs or its sound
// has not started.
extern "C" EMSCRIPTEN_KEEPALIVE double kyv_show_heard() {
    return RunningSound && RunningSound->Running() ? RunningScreen->Heard() : -1;
}

// A screen refresh whose picture appears when the browser's clock reads `atMs`: presents the
// frame due then. Returns 1 when a new frame shows, 0 when the picture stays because the next
// frame is not due, 2 when it stays because the machine has not made it yet, -1 when no show
// runs.
extern "C" EMSCRIPTEN_KEEPALIVE int kyv_show_present(double atMs) {
    return RunningScreen ? int(RunningScreen->PresentAt(atMs)) : -1;
}

// The frames of the running (or last) show: shown at refreshes, passed over unseen, and drawn
// (converted to the canvas's pixels) at all, as JSON.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kyv_show_counts() {
    static char text[160];
    const web::Screen::Counts& c = RunningScreen ? RunningScreen->Counted() : LastCounts;
    std::snprintf(text, sizeof text, "{\"framesShown\":%llu,\"framesSkipped\":%llu,\"framesDrawn\":%llu}",
                  static_cast<unsigned long long>(c.FramesShown), static_cast<unsigned long long>(c.FramesSkipped),
                  static_cast<unsigned long long>(c.FramesDrawn));
    return text;
}
