// kyv: the show on the emulated PC, live in a window or headless into files.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "host/file_outputs.h"
#include "host/live.h"
#include "host/show_files.h"
#include "kyv/options.h"
#include "pc/pc.h"
#include "show/show.h"

namespace {

constexpr double kShowSeconds = 203.0;  // how long the whole show lasts in virtual time
constexpr size_t kKeyBufferSize = 15;     // the BIOS keyboard buffer's keys; more are dropped

// Hands the viewer's quit request from the window on to the machine, once, and what was typed
// in the window to the machine's keyboard.
class QuitRelay : public pc::FrameSink {
public:
    QuitRelay(host::LiveBackend& live, pc::Pc& pc) : Live(live), Machine(pc) {}
    void OnFrame(const pc::Frame& frame) override {
        Live.OnFrame(frame);
        for (char c : Live.Typed)
            if (Machine.KeyBuffer.size() < kKeyBufferSize) Machine.KeyBuffer.push_back(uint8_t(c));
        Live.Typed.clear();
        if (Live.QuitRequested && !Sent) {
            Sent = true;
            Machine.QuitPending = true;
        }
    }

private:
    host::LiveBackend& Live;
    pc::Pc& Machine;
    bool Sent = false;
};

// Ctrl-C or a termination request in a headless run: the show ends as Esc ends it in the
// window, so the files being written are closed properly.
volatile std::sig_atomic_t StopSignalled = 0;
extern "C" void OnStopSignal(int) { StopSignalled = 1; }

class SignalRelay : public pc::FrameSink {
public:
    explicit SignalRelay(pc::Pc& pc) : Machine(pc) {}
    void OnFrame(const pc::Frame&) override {
        if (StopSignalled && !Sent) {
            Sent = true;
            Machine.QuitPending = true;
        }
    }

private:
    pc::Pc& Machine;
    bool Sent = false;
};

// After the exit the machine runs on in text mode, so the farewell stays on the screen for
// `seconds` of virtual time or until `done` says so.
template <typename Done>
void HoldFarewell(pc::Pc& pc, double seconds, Done done) {
    const pc::VTime end = pc.Clock.Now() + pc::VTime(seconds * double(pc::kNanosPerSecond));
    while (pc.Clock.Now() < end && !done())
        pc.Clock.AdvanceTo(std::min(end, pc.Video.NextRetraceStart(pc.Clock.Now())));
}

bool MakeDir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return std::filesystem::is_directory(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
    kyv::Options o;
    const cli::ParseEnd parsed = kyv::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), o);
    if (!parsed.Run) {
        std::cout << parsed.Out;
        if (!parsed.Error.empty()) std::cerr << "kyv: " << parsed.Error << "\n";
        return parsed.ExitCode;
    }
    if (o.ListParts) {
        for (std::string_view name : show::kPartNames) std::cout << name << "\n";
        return 0;
    }

    const pc::CardSettings card = o.Card;
    auto machine = std::make_unique<pc::Pc>(card);
    pc::Pc& pc = *machine;
    pc::TerminalConsole console;
    pc.Screen.View = &console;

    std::string tail;
    for (const std::string& w : o.Words) tail += " " + w;
    pc.DosServices.SetCommandTail(tail);
    const char* hostUltrasnd = std::getenv("ULTRASND");
    // The host's ULTRASND if set; else the line the card's installer would have written.
    std::vector<std::string> environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};
    if (hostUltrasnd) environment.push_back("ULTRASND=" + std::string(hostUltrasnd));
    else if (card.Present) environment.push_back(pc::UltrasndSetting(card));
    pc.DosServices.SetEnvironment(environment);
    std::filesystem::path dir = o.Dir.empty() ? host::FindShowDir(host::ProgramDir(), ".") : std::filesystem::path(o.Dir);
    std::error_code dirError;
    if (!std::filesystem::is_directory(dir, dirError)) {
        std::cerr << "kyv: no such directory: " << dir.string() << "\n";
        return 2;
    }
    pc.DosServices.SetCurrentDirectory(dir);

    host::FrameFan frames;
    host::AudioFan audio;
    host::TraceFan traces;
    std::unique_ptr<host::LiveBackend> live;
    std::unique_ptr<QuitRelay> relay;
    std::unique_ptr<host::VideoWriter> video;
    std::unique_ptr<host::WavWriter> wav;
    std::vector<std::unique_ptr<host::FrameFiles>> frameFiles;
    std::unique_ptr<host::TraceFile> trace;
    std::unique_ptr<host::Progress> progress;

    if (!o.Headless) {
        live = std::make_unique<host::LiveBackend>();
        if (!live->Open("kyv", o.Card.Present)) {
            std::cerr << "kyv: cannot open a display (" << live->Error
                      << "); use --headless to run without one, e.g. kyv --headless --video kyv.mp4\n";
            return 1;
        }
        relay = std::make_unique<QuitRelay>(*live, pc);
        pc.KeyboardAttached = true;  // the dialogue takes its keys from the window
        frames.Sinks.push_back(relay.get());
        audio.Sinks.push_back(live.get());
    }
    if (!o.Video.empty()) {
        video = std::make_unique<host::VideoWriter>(o.Video, o.RateHz, o.EncoderPreset);
        if (!video->Ok()) {
            std::cerr << "kyv: " << video->Error << "\n";
            return 1;
        }
        frames.Sinks.push_back(video.get());
        audio.Sinks.push_back(video.get());
        if (o.Headless && o.Part.empty()) {
            progress = std::make_unique<host::Progress>(kShowSeconds);
            frames.Sinks.push_back(progress.get());
        }
    }
    if (!o.Wav.empty()) {
        wav = std::make_unique<host::WavWriter>(o.Wav, o.RateHz);
        if (!wav->Ok()) {
            std::cerr << "kyv: cannot write " << o.Wav << "\n";
            return 1;
        }
        audio.Sinks.push_back(wav.get());
    }
    for (const auto& [frameDir, format] : {std::pair{o.FramesDir, host::FrameFormat::Png},
                                           std::pair{o.RawFramesDir, host::FrameFormat::Raw}}) {
        if (frameDir.empty()) continue;
        if (!MakeDir(frameDir)) {
            std::cerr << "kyv: cannot make " << frameDir << "\n";
            return 1;
        }
        frameFiles.push_back(std::make_unique<host::FrameFiles>(frameDir, o.Range, format));
        frames.Sinks.push_back(frameFiles.back().get());
    }
    if (!o.Trace.empty()) {
        trace = std::make_unique<host::TraceFile>(o.Trace);
        if (!trace->Ok()) {
            std::cerr << "kyv: cannot write " << o.Trace << "\n";
            return 1;
        }
        traces.Sinks.push_back(trace.get());
    }
    if (progress) traces.Sinks.push_back(progress.get());
    if (!traces.Sinks.empty()) pc.Trace = &traces;
    SignalRelay signalRelay(pc);
    if (o.Headless) {
        // the live window's library turns these into a window-close request itself
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        frames.Sinks.push_back(&signalRelay);
    }
    if (!frames.Sinks.empty()) pc.Video.Sink = &frames;
    if (!audio.Sinks.empty()) pc.Audio = &audio;

    auto show = std::make_unique<show::Show>();
    if (!o.Part.empty()) show->OnlyPart = o.Part;
    int code = show::RunShow(*show, pc);
    pc::FlushAudio(pc);
    // The farewell screen: in the window until a key or 5 seconds, in a video and frame files for
    // 3 seconds of silence. The sound file ends at the exit.
    if (live) {
        live->KeyPressed = live->QuitRequested = false;  // Esc may have ended the show
        HoldFarewell(pc, 5.0, [&] { return live->KeyPressed || live->WindowClosed; });
    } else if (video || !frameFiles.empty()) {
        std::erase(audio.Sinks, static_cast<pc::AudioSink*>(wav.get()));
        HoldFarewell(pc, 3.0, [] { return StopSignalled != 0; });
    }
    pc::FlushAudio(pc);
    if (progress) progress->Done();
    if (video && !video->Finish()) {
        std::cerr << "kyv: " << video->Error << "\n";
        if (code == 0) code = 1;
    }
    if (wav) {
        wav->Finish();
        if (!wav->Ok()) {
            std::cerr << "kyv: writing " << o.Wav << " failed\n";
            if (code == 0) code = 1;
        }
    }
    if (trace && !trace->Finish()) {
        std::cerr << "kyv: writing " << o.Trace << " failed\n";
        if (code == 0) code = 1;
    }
    if (std::any_of(frameFiles.begin(), frameFiles.end(), [](const auto& f) { return f->Failed; })) {
        std::cerr << "kyv: writing frames failed\n";
        if (code == 0) code = 1;
    }
    return code;
}
