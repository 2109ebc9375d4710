// Headless: the sound of the files one after the other (and of the subsongs picked) into one
// WAV, FLAC or raw stream (-o, --raw), or the rows as they start (--timeline), with a progress
// bar on a terminal.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "host/core/sound_shaper.h"
#include "host/core/stop_signals.h"
#include "host/core/wav_writer.h"
#include "host/files/flac_writer.h"
#include "host/terminal/progress.h"
#include "modplay/modes.h"
#include "modplay/song.h"
#include "modplay/terminal_view.h"

namespace modplay {

namespace {

constexpr int kProgressSteps = 100;          // the bar is redrawn every virtual second

std::string RenderTarget(const Options& o) { return o.Output.empty() ? std::string("-") : o.Output; }

// The sound's way out: the listener's settings, then the file (WAV, raw or FLAC). Made with the
// first module that loads, so a typo in a name leaves an old file alone; a FLAC file takes that
// module's title.
struct RenderOutput {
    std::unique_ptr<host::OutputWriter> Writer;
    pc::AudioSink* File = nullptr;
    std::unique_ptr<host::SoundShaper> Shaper;

    bool Open(const Options& o, const std::string& title) {
        const uint16_t channels = o.Mono ? 1 : 2;
        if (o.Type == SoundType::Flac) {
            auto flac = std::make_unique<host::FlacWriter>(RenderTarget(o), o.RateHz, channels, title);
            File = flac.get();
            Writer = std::move(flac);
        } else {
            auto wav = std::make_unique<host::WavWriter>(RenderTarget(o), o.RateHz, channels,
                                                         o.Type == SoundType::Raw ? host::PcmForm::Raw : host::PcmForm::Wav);
            File = wav.get();
            Writer = std::move(wav);
        }
        if (!Writer->Ok()) {
            std::fprintf(stderr, "modplay: %s\n", Writer->Error().c_str());
            return false;
        }
        Shaper = std::make_unique<host::SoundShaper>(*File, o.GainDb, o.Mono);
        return true;
    }
    bool Failed() const { return Writer && !Writer->Ok(); }
};

// Plays one stretch of a song to its end (its wrap, its stop, the time limit, a stop signal or a
// failed write); the virtual seconds it played.
double RenderPart(const Options& o, Song& song, const SongPart& part, RenderOutput& out, bool progress,
                  Saturation& saturation) {
    session::ModuleSession& s = song.Session;
    if (o.Timeline) std::printf("seconds,order,pattern,row\n");
    StartSong(song, o, out.Shaper.get(), o.Volume, &part);
    pc::Pc& machine = s.Machine;
    const pc::VTime from = machine.Clock.Now();  // after --start
    const double fromSeconds = s.Seconds();
    // To the song's end, or for --seconds from where it starts.
    double untilSeconds = o.Seconds >= 0 ? fromSeconds + o.Seconds : kMaxSongSeconds;
    if (o.Seconds < 0 && part.EndsInTime()) untilSeconds = std::min(untilSeconds, part.Seconds());
    const pc::VTime end = std::max(from, s.StartTime() + pc::VTime(untilSeconds * double(pc::kNanosPerSecond)));
    // What the bar counts towards: the time asked for, or what is left of the song.
    const double total = o.Seconds >= 0 ? o.Seconds : std::max(0.0, std::min(part.Seconds(), untilSeconds) - fromSeconds);
    host::Progress bar(total);
    const auto wallStart = std::chrono::steady_clock::now();
    auto showProgress = [&] {
        const double done = s.Seconds() - fromSeconds;
        double fraction = total > 0 ? done / total : 1;
        if (s.Wrapped() || machine.Clock.Now() >= end) fraction = 1;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        // The time left at the pace so far.
        const double left = done > 0 && fraction < 1 ? wall * (total - done) / done : 0;
        bar.Show(fraction, s.Seconds(), left);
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
    const double seconds = s.Seconds() - fromSeconds;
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
        std::vector<SongPart> parts;
        if (!OrderFits(o, *song, error) || !SongParts(o, *song, parts, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            if (out.Writer) out.Writer->Discard();
            return cli::kUsageError;
        }
        if (render && !out.Writer && !out.Open(o, PrintableTitle(player::GetSongTitle(song->Session.Player))))
            return 1;
        played = true;
        // Each stretch on a machine of its own, from a fresh load, as a start there plays it.
        for (size_t i = 0; i < parts.size() && !host::StopRequested() && !out.Failed(); ++i) {
            if (i > 0) {
                song.reset();  // one machine at a time
                song = LoadSong(o, file);
            }
            if (song->Status != 0) break;
            songSeconds += RenderPart(o, *song, parts[i], out, progress, saturation);
            if (o.Timeline && !StdoutOk()) return 1;
        }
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
