#include "kyv/show_run.h"

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <tuple>
#include <utility>

#include "host/core/file_names.h"
#include "host/core/output_file.h"
#include "host/core/stop_signals.h"
#include "kyv/show_files.h"
#include "show/show.h"

namespace kyv {

namespace {

constexpr double kShowSeconds = 203.0;  // how long the whole show lasts in virtual time
constexpr size_t kKeyBufferSize = 15;   // the BIOS keyboard buffer's keys; more are dropped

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
    StopRelay(pc::Pc& pc, const host::Outputs& outputs) : Machine(pc), Outputs(outputs) {}
    void OnFrame(const pc::Frame&) override {
        if (!Sent && (host::StopRequested() || Outputs.Failed())) {
            Sent = true;
            Machine.QuitPending = true;
        }
    }

private:
    pc::Pc& Machine;
    const host::Outputs& Outputs;
    bool Sent = false;
};

// The show's own files in its directory (kyv.001, kyv.002, in any case), which no output may name.
std::vector<std::filesystem::path> ShowFiles(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = host::Lowercase(entry.path().filename().string());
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
void HoldFarewell(pc::Pc& pc, double seconds, const std::function<bool()>& done) {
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

ShowRun::~ShowRun() = default;

int ShowRun::MakeMachine() {
    Machine = std::make_unique<pc::Pc>(O.Card);
    pc::Pc& pc = *Machine;
    Console.StopRequested = host::StopRequested;
    pc.Screen.View = &Console;
    std::string tail;
    for (const std::string& w : O.Words) tail += " " + w;
    pc.DosServices.SetCommandTail(tail);
    // The host's ULTRASND if set; else the line the card's installer would have written.
    const char* hostUltrasnd = std::getenv("ULTRASND");
    std::vector<std::string> environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};
    if (hostUltrasnd) environment.push_back("ULTRASND=" + std::string(hostUltrasnd));
    else if (O.Card.Present) environment.push_back(pc::UltrasndSetting(O.Card));
    pc.DosServices.SetEnvironment(environment);
    Dir = O.Dir.empty() ? FindShowDir(ProgramDir(), ".") : std::filesystem::path(O.Dir);
    std::error_code dirError;
    if (!std::filesystem::is_directory(Dir, dirError)) {
        std::cerr << "kyv: no such directory: " << Dir.string() << "\n";
        return 2;
    }
    pc.DosServices.SetCurrentDirectory(Dir);
    return 0;
}

// No output may write over the show's files or over another output.
int ShowRun::CheckOutputNames() const {
    std::vector<std::pair<std::string, std::string>> outputs;
    for (const auto& [option, path] : {std::pair{"--video", O.Video}, std::pair{"--wav", O.Wav}, std::pair{"--trace", O.Trace}})
        if (!path.empty() && path != "-") outputs.emplace_back(option, path);
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (const auto& input : ShowFiles(Dir)) {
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
    return 0;
}

int ShowRun::OpenLive() {
    Live = std::make_unique<host::LiveBackend>();
    if (!Live->Open("kyv", O.Card.Present)) {
        std::cerr << "kyv: cannot open a display (" << Live->Error
                  << "); use --headless to run without one, e.g. kyv --headless --video kyv.mp4\n";
        return 1;
    }
    if (!Live->SoundError.empty())
        std::cerr << "kyv: no sound device could be opened (" << Live->SoundError << "); the show plays silent\n";
    Machine->KeyboardAttached = true;  // the dialogue takes its keys from the window
    Outputs.Attach(*Relays.emplace_back(std::make_unique<QuitRelay>(*Live, *Machine)));
    Outputs.Attach(static_cast<pc::AudioSink&>(*Live));
    return 0;
}

// Keeps a writer that opened and attaches it; a writer that did not open ends the run.
template <typename Writer>
int ShowRun::Keep(std::unique_ptr<Writer> writer, std::vector<std::unique_ptr<host::OutputWriter>>& into) {
    if (!writer->Ok()) {
        std::cerr << "kyv: " << writer->Error() << "\n";
        return 1;
    }
    Outputs.Attach(*writer);
    into.push_back(std::move(writer));
    return 0;
}

int ShowRun::MakeOutputs() {
    if (int code = CheckOutputNames()) return code;
    // Ctrl-C and SIGTERM end the show as Esc does, live or headless; the exit code then says so.
    host::InstallStopSignals();
    if (!O.Headless)
        if (int code = OpenLive()) return code;
    if (!O.Video.empty()) {
        if (int code = Keep(std::make_unique<host::VideoWriter>(O.Video, O.RateHz, O.EncoderPreset), Writers))
            return code;
        FramesAfterExit = true;
        if (O.Headless && O.Part.empty()) Outputs.Attach(*(Bar = std::make_unique<host::Progress>(kShowSeconds)));
    }
    if (!O.Wav.empty()) {
        auto wav = std::make_unique<host::WavWriter>(O.Wav, O.RateHz);
        Wav = wav.get();
        if (int code = Keep(std::move(wav), Writers)) return code;
    }
    for (const auto& [option, frameDir, format] : {std::tuple{"--frames", O.FramesDir, host::FrameFormat::Png},
                                                   std::tuple{"--raw-frames", O.RawFramesDir, host::FrameFormat::Raw}}) {
        if (frameDir.empty()) continue;
        if (!MakeDir(frameDir)) {
            std::cerr << "kyv: cannot make " << frameDir << "\n";
            return 1;
        }
        auto files = std::make_unique<host::FrameFiles>(frameDir, O.Range, format);
        FrameFolders.emplace_back(option, files.get());
        Keep(std::move(files), Writers);
        FramesAfterExit = true;
    }
    if (!O.Trace.empty())
        if (int code = Keep(std::make_unique<host::TraceFile>(O.Trace), Writers)) return code;
    Outputs.Attach(*Relays.emplace_back(std::make_unique<StopRelay>(*Machine, Outputs)));
    Outputs.Connect(*Machine);
    return 0;
}

int ShowRun::Run() {
    pc::Pc& pc = *Machine;
    auto show = std::make_unique<show::Show>();
    if (!O.Part.empty()) show->OnlyPart = O.Part;
    const int code = show::RunShow(*show, pc);
    pc::FlushAudio(pc);
    // The farewell screen: in the window until a key or 5 seconds, in a video and frame files for
    // 3 seconds of silence. The sound file ends at the exit.
    if (Live) {
        Live->KeyPressed = Live->QuitRequested = false;  // Esc may have ended the show
        HoldFarewell(pc, 5.0, [&] { return Live->KeyPressed || Live->WindowClosed || host::StopRequested(); });
    } else if (FramesAfterExit) {
        Outputs.StopSound(Wav);
        HoldFarewell(pc, 3.0, [] { return host::StopRequested(); });
    }
    pc::FlushAudio(pc);
    if (Bar) Bar->Done();
    return code;
}

int ShowRun::Finish(int showCode) {
    // A run whose outputs all held puts them in place, also when it was stopped on purpose
    // (they hold what was rendered); once one has failed, none replaces what was there.
    const std::vector<std::string> errors = Outputs.Finish();
    for (const std::string& e : errors) std::cerr << "kyv: " << e << "\n";
    // A range the run never reached is no error, but an empty folder wants a word.
    for (const auto& [option, files] : FrameFolders)
        if (files->Ok() && files->FramesInRange() == 0)
            std::cerr << "kyv: " << option << ": no frame was in --frame-range (the run showed frames 1 to "
                      << files->LastFrame() << ")\n";
    if (!errors.empty()) return 1;
    if (host::StopRequested()) return host::StopExitCode();
    return showCode;
}

}  // namespace kyv
