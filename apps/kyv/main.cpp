// kyv: the show on the emulated PC, live in a window or headless into files.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "host/file_outputs.h"
#include "host/live.h"
#include "host/output_file.h"
#include "host/show_files.h"
#include "host/stop_signals.h"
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

// Ends the show as Esc ends it in the window, once, when a stop signal came (Ctrl-C, SIGTERM) or
// an output can no longer be written, so the files are closed properly and nothing more is
// rendered for an output that has failed.
class StopRelay : public pc::FrameSink {
public:
    StopRelay(pc::Pc& pc, std::function<bool()> outputFailed) : Machine(pc), OutputFailed(std::move(outputFailed)) {}
    void OnFrame(const pc::Frame&) override {
        if (!Sent && (host::StopRequested() || OutputFailed())) {
            Sent = true;
            Machine.QuitPending = true;
        }
    }

private:
    pc::Pc& Machine;
    std::function<bool()> OutputFailed;
    bool Sent = false;
};

// The show's own files in its directory (kyv.001, kyv.002, in any case), which no output may name.
std::vector<std::filesystem::path> ShowFiles(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = char(std::tolower(uint8_t(c)));
        if (name == "kyv.001" || name == "kyv.002") files.push_back(entry.path());
    }
    return files;
}

// One file under two names, or one name twice (a file not made yet).
bool SameTarget(const std::string& a, const std::string& b) {
    if (host::SameFile(a, b)) return true;
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ea);
    const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), eb);
    return !ea && !eb && ca == cb;
}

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
    console.StopRequested = host::StopRequested;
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

    // No output may write over the show's files or over another output.
    std::vector<std::pair<std::string, std::string>> outputs;
    for (const auto& [option, path] : {std::pair{"--video", o.Video}, std::pair{"--wav", o.Wav}, std::pair{"--trace", o.Trace}})
        if (!path.empty() && path != "-") outputs.emplace_back(option, path);
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (const auto& input : ShowFiles(dir)) {
            if (host::SameFile(outputs[i].second, input.string())) {
                std::cerr << "kyv: " << outputs[i].first << " " << outputs[i].second << " is the show's own file "
                          << input.string() << "; it is not written over\n";
                return 2;
            }
        }
        for (size_t k = 0; k < i; ++k) {
            if (SameTarget(outputs[i].second, outputs[k].second)) {
                std::cerr << "kyv: " << outputs[k].first << " and " << outputs[i].first << " name the same file "
                          << outputs[i].second << "\n";
                return 2;
            }
        }
    }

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

    // Ctrl-C and SIGTERM end the show as Esc does, live or headless; the exit code then says so.
    host::InstallStopSignals();
    if (!o.Headless) {
        live = std::make_unique<host::LiveBackend>();
        if (!live->Open("kyv", o.Card.Present)) {
            std::cerr << "kyv: cannot open a display (" << live->Error
                      << "); use --headless to run without one, e.g. kyv --headless --video kyv.mp4\n";
            return 1;
        }
        if (!live->SoundError.empty())
            std::cerr << "kyv: no sound device could be opened (" << live->SoundError << "); the show plays silent\n";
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
            std::cerr << "kyv: " << wav->Error() << "\n";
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
            std::cerr << "kyv: " << trace->Error() << "\n";
            return 1;
        }
        traces.Sinks.push_back(trace.get());
    }
    if (progress) traces.Sinks.push_back(progress.get());
    if (!traces.Sinks.empty()) pc.Trace = &traces;
    auto outputFailed = [&] {
        return (video && !video->Ok()) || (wav && !wav->Ok()) || (trace && !trace->Ok()) ||
               std::any_of(frameFiles.begin(), frameFiles.end(), [](const auto& f) { return f->Failed; });
    };
    StopRelay stopRelay(pc, outputFailed);
    frames.Sinks.push_back(&stopRelay);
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
        HoldFarewell(pc, 5.0, [&] { return live->KeyPressed || live->WindowClosed || host::StopRequested(); });
    } else if (video || !frameFiles.empty()) {
        std::erase(audio.Sinks, static_cast<pc::AudioSink*>(wav.get()));
        HoldFarewell(pc, 3.0, [] { return host::StopRequested(); });
    }
    pc::FlushAudio(pc);
    if (progress) progress->Done();

    // A run whose outputs all held puts them in place, also when it was stopped on purpose
    // (they hold what was rendered); once one has failed, none replaces what was there.
    std::vector<std::string> errors;
    if (!outputFailed()) {
        if (video && !video->Finish()) errors.push_back(video->Error);
        if (wav && !wav->Finish()) errors.push_back(wav->Error());
        if (trace && !trace->Finish()) errors.push_back(trace->Error());
    } else {
        if (video) {
            if (!video->Ok()) errors.push_back(video->Error);
            video->Discard();
        }
        if (wav) {
            if (!wav->Ok()) errors.push_back(wav->Error());
            wav->Discard();
        }
        if (trace) {
            if (!trace->Ok()) errors.push_back(trace->Error());
            trace->Discard();
        }
    }
    for (const auto& f : frameFiles)
        if (f->Failed) errors.push_back(f->Error);
    for (const std::string& e : errors) std::cerr << "kyv: " << e << "\n";
    if (!errors.empty()) return 1;
    if (host::StopRequested()) return host::StopExitCode();
    return code;
}
