// Headless: the sound of the files one after the other into one WAV or raw stream (-o, --raw),
// or the rows as they start (--timeline), with a progress bar on a terminal.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "host/core/sound_shaper.h"
#include "host/core/stop_signals.h"
#include "host/core/wav_writer.h"
#include "host/terminal/progress.h"
#include "modplay/modes.h"
#include "modplay/song.h"

namespace modplay {

namespace {

constexpr double kMaxRenderSeconds = 600.0;  // a song that never wraps, rendered headless
constexpr int kProgressSteps = 100;          // the bar is redrawn every virtual second

std::string RenderTarget(const Options& o) { return o.Output.empty() ? std::string("-") : o.Output; }

// The sound's way out: the listener's settings, then the file. Made with the first module that
// loads, so a typo in a name leaves an old file alone.
struct RenderOutput {
    std::unique_ptr<host::WavWriter> Writer;
    std::unique_ptr<host::SoundShaper> Shaper;

    bool Open(const Options& o) {
        Writer = std::make_unique<host::WavWriter>(RenderTarget(o), o.RateHz, o.Mono ? 1 : 2,
                                                   o.Raw ? host::PcmForm::Raw : host::PcmForm::Wav);
        if (!Writer->Ok()) {
            std::fprintf(stderr, "modplay: %s\n", Writer->Error().c_str());
            return false;
        }
        Shaper = std::make_unique<host::SoundShaper>(*Writer, o.GainDb, o.Mono);
        return true;
    }
    bool Failed() const { return Writer && !Writer->Ok(); }
};

// Plays one song to its end (its wrap, the time limit, a stop signal or a failed write); the
// virtual seconds it played.
double RenderSong(const Options& o, Song& song, RenderOutput& out, bool progress, Saturation& saturation) {
    session::ModuleSession& s = song.Session;
    if (o.Timeline) std::printf("seconds,order,pattern,row\n");
    StartSong(song, o, out.Shaper.get(), o.Volume);
    pc::Pc& machine = s.Machine;
    const double limit = o.Seconds >= 0 ? o.Seconds : kMaxRenderSeconds;
    const pc::VTime end = s.StartTime() + pc::VTime(limit * double(pc::kNanosPerSecond));
    host::Progress bar(limit);
    auto showProgress = [&] {
        const player::Player& p = s.Player;
        // Until the song wraps, the way through its orders tells how far it is.
        double fraction = o.Seconds >= 0 ? s.Seconds() / limit
                                         : double(player::GetCurrentOrder(p)) /
                                               std::max<double>(1, player::GetOrderCount(p));
        if (s.Wrapped() || machine.Clock.Now() >= end) fraction = 1;
        bar.Show(fraction, s.Seconds());
    };
    for (int step = 0; machine.Clock.Now() < end && !s.Wrapped() && !host::StopRequested(); ++step) {
        s.Step(std::min(kStepNs, end - machine.Clock.Now()));
        if (progress && step % kProgressSteps == 0) showProgress();
        if (out.Failed()) break;  // a full disk: one error, at the end
    }
    if (progress) {
        showProgress();
        bar.Done();
    }
    const double seconds = s.Seconds();
    s.Stop();
    saturation.Add(song, o.Volume);
    return seconds;
}

}  // namespace

int RunRender(const Options& o, const std::vector<std::string>& files) {
    const bool render = o.Rendering();
    if (render && o.Timeline && RenderTarget(o) == "-") {
        std::fprintf(stderr, "modplay: --timeline and the sound cannot both go to standard output\n");
        return cli::kUsageError;
    }
    host::InstallStopSignals();
    RenderOutput out;
    Saturation saturation;
    const bool progress = render && !o.Quiet && isatty(STDERR_FILENO);
    bool failed = false;
    bool played = false;
    double songSeconds = 0;
    const auto wallStart = std::chrono::steady_clock::now();
    for (const std::string& file : files) {
        if (host::StopRequested()) break;
        auto song = LoadSong(o, file);
        if (song->Status != 0) {
            std::fprintf(stderr, "%s\n", LoadFailure(*song).c_str());
            failed = true;
            continue;
        }
        std::string error;
        if (!OrderFits(o, *song, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            if (out.Writer) out.Writer->Discard();
            return cli::kUsageError;
        }
        if (render && !out.Writer && !out.Open(o)) return 1;
        played = true;
        songSeconds += RenderSong(o, *song, out, progress, saturation);
        if (o.Timeline && !StdoutOk()) return 1;
        if (out.Failed()) break;
    }
    // Ended on purpose (Ctrl-C, SIGTERM): what was rendered stays, as a whole file.
    if (out.Writer && !out.Writer->Finish()) {
        std::fprintf(stderr, "modplay: %s\n", out.Writer->Error().c_str());
        return 1;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    if (!o.Quiet && played) {
        const std::string clipped = out.Shaper ? ClippedText(o, *out.Shaper) : "";
        std::fprintf(stderr, "modplay: %.3f song seconds in %.3f s (%.0f song-seconds per second)%s%s%s\n",
                     songSeconds, wall, wall > 0 ? songSeconds / wall : 0.0, clipped.c_str(),
                     saturation.Text().c_str(), host::StopRequested() ? "; interrupted" : "");
    }
    if (host::StopRequested()) return host::StopExitCode();
    return failed ? 1 : 0;
}

}  // namespace modplay
