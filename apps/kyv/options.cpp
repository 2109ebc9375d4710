#include "kyv/options.h"

#include <CLI/CLI.hpp>

#include "host/core/file_names.h"

#include "show/show.h"

namespace kyv {

namespace {
// The video encoder's presets, fastest first.
const char* const kEncoderPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                       "medium",    "slow",      "slower",   "veryslow"};

bool HasVideoExtension(const std::string& path) {
    const std::string ext = host::LowercaseExtension(path);
    return ext == ".y4m" || ext == ".mp4" || ext == ".mkv" || ext == ".mov" || ext == ".webm";
}
}  // namespace

cli::ParseEnd ParseOptions(const std::vector<std::string>& args, Options& o) {
    CLI::App app("Runs the show in a window with sound; the words form the DOS command line\n"
                 "(\"manual\" as the first word opens the sound-card dialogue).\n",
                 "kyv");
    cli::AddStandardFlags(app, "kyv " KYV_VERSION);
    // Wide enough for the longest option with its value and two spaces, so that every option's
    // line reads as its own in the man page too.
    app.get_formatter()->column_width(26);
    app.footer("Keys in the window: Esc ends the show, F11 or Alt+Enter toggles full screen.\n"
               "The farewell screen stays in the window until a key or 5 seconds; a video and\n"
               "frame files end with 3 seconds of it.");
    app.add_flag("--headless", o.Headless, "no window and no sound device; runs as fast as it can");
    app.add_option("--video", o.Video, "record a video: .y4m directly, .mp4/.mkv through ffmpeg with sound")
        ->type_name("FILE")
        ->check(cli::Name())
        ->check(CLI::Validator(
            [](std::string& path) -> std::string {
                return HasVideoExtension(path) ? "" : "wants a file name ending in .y4m, .mp4, .mkv, .mov or .webm";
            },
            ""));
    app.add_option("--encoder-preset", o.EncoderPreset,
                   "the encoder's preset for .mp4/.mkv: ultrafast, superfast, veryfast (default), faster, "
                   "fast, medium, slow, slower or veryslow; the faster, the larger the file")
        ->type_name("NAME")
        ->check(CLI::Validator(
            [](std::string& name) -> std::string {
                for (const char* p : kEncoderPresets)
                    if (name == p) return "";
                return "unknown preset '" + name + "'";
            },
            ""));
    app.add_option("--wav", o.Wav, "record the sound (16-bit stereo): WAV, or FLAC for a .flac name; - for standard output")
        ->type_name("FILE")
        ->check(cli::Name());
    app.add_option("--rate", o.RateHz, "sample rate of --wav and --video sound, 8000..192000 (default 44100)")
        ->type_name("N")
        ->check(cli::Whole(8000, 192000));
    app.add_option("--frames", o.FramesDir, "one 640x480 PNG per displayed frame")->type_name("DIR")->check(cli::Name());
    app.add_option("--raw-frames", o.RawFramesDir,
                   "frame-NNNNNN.raw: 65536 window bytes, 768 DAC bytes, register 09h "
                   "(in text mode the window bytes start with the 4000-byte text page)")
        ->type_name("DIR")
        ->check(cli::Name());
    app.add_option_function<std::string>(
           "--frame-range",
           [&o](const std::string& text) {
               if (!host::ParseFrameRange(text, o.Range))
                   throw CLI::ValidationError("--frame-range", "wants A-B, frame numbers from 1, A not after B");
           },
           "only frames A to B (numbered from 1) for --frames and --raw-frames; A- from A to the end, -B "
           "the first B, - all (a range past the show's end writes none, and says so)")
        ->type_name("A-B");
    app.add_option("--trace", o.Trace, "CSV lines seconds,event,detail (parts, modes, jumps, exit), - for standard output")
        ->type_name("FILE|-")
        ->check(cli::Name());
    app.add_option("--part", o.Part, "start-up, music, that part only, then the ending")
        ->type_name("NAME")
        ->check(CLI::Validator(
            [](std::string& name) -> std::string {
                return show::IsPartName(name) ? "" : "unknown part '" + name + "' (--list-parts lists them)";
            },
            ""));
    app.add_flag("--list-parts", o.ListParts, "list the names of the show's parts");
    app.add_option("--dir", o.Dir, "the show's current directory (kyv.001, kyv.002)")->type_name("DIR")->check(cli::Name());
    app.add_option_function<std::string>(
           "--gus",
           [&o](const std::string& text) {
               if (!cli::ParseCardSetting(text, o.Card)) throw CLI::ValidationError("--gus", cli::kCardSettingRule);
               o.Card.Present = true;
           },
           "the card's port (hex), DMA, DMA2, IRQ, IRQ2 (default 220,1,1,11,11)")
        ->type_name("P,D,D2,I,I2");
    app.add_flag_callback("--no-gus", [&o] { o.Card.Present = false; }, "a machine without the sound card");
    app.add_option("WORD", o.Words, "the show's DOS command line")->type_name("");
    cli::ParseEnd end = cli::Parse(app, args);
    // Standard output carries one stream at most (a video is a file of its own).
    if (end.Run && o.Wav == "-" && o.Trace == "-") {
        end = {};
        end.ExitCode = cli::kUsageError;
        end.Error = "--wav and --trace cannot both go to standard output";
    }
    return end;
}

}  // namespace kyv
