// One run of the show as kyv's command line asks for it: the machine with its DOS environment,
// the outputs (the window and the sound device, or the headless run's files), the show, and the
// end that puts the files in place or leaves the old ones.
#pragma once
#include <memory>
#include <vector>

#include "host/core/outputs.h"
#include "host/files/frame_files.h"
#include "host/files/trace_file.h"
#include "host/files/video_writer.h"
#include "host/live/live.h"
#include "host/terminal/progress.h"
#include "host/terminal/terminal_console.h"
#include "kyv/options.h"
#include "pc/pc.h"

namespace kyv {

class ShowRun {
public:
    explicit ShowRun(const Options& options) : O(options), Console(options.StdoutTaken() ? stderr : stdout) {}
    ~ShowRun();
    // Each step returns 0 to go on, else the exit code, after a line on standard error.
    // The machine: the card, the command line, ULTRASND, the show's folder.
    int MakeMachine();
    // The window and the sound device, or the files, all attached to the machine.
    int MakeOutputs();
    // The show and its farewell; the show's own exit code.
    int Run();
    // Puts the files in place (or leaves the old ones after a failure); the program's exit code.
    int Finish(int showCode);

private:
    int CheckOutputNames() const;
    int OpenLive();
    template <typename Writer>
    int Keep(std::unique_ptr<Writer> writer, std::vector<std::unique_ptr<host::OutputWriter>>& into);

    const Options& O;
    host::TerminalConsole Console;
    std::filesystem::path Dir;
    std::unique_ptr<pc::Pc> Machine;
    host::Outputs Outputs;
    std::unique_ptr<host::LiveBackend> Live;
    std::vector<std::unique_ptr<pc::FrameSink>> Relays;
    std::vector<std::unique_ptr<host::OutputWriter>> Writers;
    std::vector<std::pair<const char*, host::FrameFiles*>> FrameFolders;  // the option, its writer
    host::WavWriter* Wav = nullptr;  // its file ends at the show's exit, before the farewell
    bool FramesAfterExit = false;    // a video or frame files take the farewell too
    std::unique_ptr<host::Progress> Bar;
};

}  // namespace kyv
