#include "options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>

namespace modplay {

namespace {
constexpr unsigned kChannels = 32;
constexpr const char* kOutputTypes = "the output types are .wav (WAV), .flac (FLAC) and --raw (raw PCM)";

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The type an output name asks for by its extension; a name without one (standard output, a
// device) is WAV. False for an extension of another type.
bool TypeOfName(const std::string& path, SoundType& type) {
    const std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : Lower(name.substr(dot));
    if (ext.empty() || ext == ".wav") {
        type = SoundType::Wav;
        return true;
    }
    if (ext == ".flac") {
        type = SoundType::Flac;
        return true;
    }
    return false;
}

// --mute and --solo: a list of channel numbers into a mask.
CLI::Option* AddChannelList(CLI::App& app, const std::string& name, uint32_t& mask, const std::string& help) {
    return app
        .add_option_function<std::string>(
            name,
            [name, &mask](const std::string& text) {
                if (!cli::ParseChannelList(text, kChannels, mask))
                    throw CLI::ValidationError(name, "wants channel numbers 1.." + std::to_string(kChannels) +
                                                         " such as 1,3,5-8, not " + text);
            },
            help)
        ->type_name("LIST");
}
// The usage line names what the inputs may be.
class Formatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: modplay [OPTIONS] FILE|FOLDER|PLAYLIST...\n";
    }
};

}  // namespace

bool ParseTime(const std::string& text, double& seconds) {
    auto number = [](const std::string& t, double& v) {
        if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) ||
            std::count(t.begin(), t.end(), '.') > 1 || t == ".")
            return false;
        v = std::strtod(t.c_str(), nullptr);
        return true;
    };
    const size_t colon = text.find(':');
    double value = 0;
    if (colon == std::string::npos) {
        if (!number(text, value)) return false;
    } else {
        const std::string minutes = text.substr(0, colon), rest = text.substr(colon + 1);
        double m = 0, sec = 0;
        if (minutes.find('.') != std::string::npos || !number(minutes, m) || !number(rest, sec) || sec >= 60) return false;
        value = m * 60 + sec;
    }
    if (value > kMaxSeconds) return false;
    seconds = value;
    return true;
}

cli::ParseEnd ParseOptions(const std::vector<std::string>& args, Options& o) {
    CLI::App app("Plays MOD, S3M, XM and IT modules on the emulated sound card, one after the other:\n"
                 "live through the sound device with a view of the song when the output is a terminal,\n"
                 "or into a WAV, FLAC or raw stream as fast as it can. A folder adds its MOD, S3M, XM and\n"
                 "IT files in name order; a playlist (.m3u, .m3u8 or .pls) its entries, each taken from\n"
                 "the list's folder. A song plays up to where it first wraps or jumps back: its first\n"
                 "subsong unless --subsong or --all-subsongs picks others.\n",
                 "modplay");
    cli::AddStandardFlags(app, "modplay " KYV_VERSION);
    app.formatter(std::make_shared<Formatter>());
    app.get_formatter()->column_width(26);
    app.footer(
        "Keys while playing live: q or Esc quit, space pause, n/p next/previous file, < and >\n"
        "previous/next subsong, left/right previous/next order, h j k l seek back 10 s, back 1 s,\n"
        "on 1 s, on 10 s, L loops the song or stops looping it, + and - volume, 1..9 and 0 mute or\n"
        "unmute channels 1..10, the same keys shifted (! @ # $ % ^ & * ( )) channels 11..20;\n"
        "up/down move the channel cursor, m mutes and s solos the channel under it (s again: all\n"
        "channels); v shows or hides the pattern.\n"
        "\n"
        "Exit status: 0 when every file played, 1 when one did not load or an output failed, 2 for\n"
        "a bad option, 130 or 143 when ended by SIGINT or SIGTERM.");
    app.add_option("FILE", o.Inputs, "modules to play, folders or playlists of them")->type_name("");
    app.add_flag("-i,--info", o.Info, "facts about each module, its subsongs with their lengths and its samples, then exit");
    app.add_flag("--timeline", o.Timeline, "print seconds,order,pattern,row at every row start (headless)");
    app.add_option("-o,--wav", o.Output,
                   "render the sound to a file, WAV or FLAC by its extension (.wav, .flac); - for standard "
                   "output, WAV unless --format (headless)")
        ->type_name("FILE")
        ->check(cli::Name());
    app.add_flag("--raw", o.Raw, "signed 16-bit little-endian PCM, to standard output unless -o names a file");
    std::string format;
    app.add_option("--format", format, "what a render writes whatever the name: wav, flac or raw")->type_name("TYPE");
    app.add_option("-r,--rate", o.RateHz, "sample rate of the sound, live or rendered: 8000..192000 (default 44100)")
        ->type_name("HZ")
        ->check(cli::Whole(8000, 192000));
    app.add_flag("-m,--mono", o.Mono, "one channel, both sides mixed");
    app.add_option("-g,--gain", o.GainDb, "gain after the card, -60..30 dB (default 0); the end tells what clipped")
        ->type_name("DB")
        ->check(cli::Number(-60, 30));
    app.add_option("--volume", o.Volume, "master volume 0..64 (default 64), as + and - set it; the end tells what saturated")
        ->type_name("N")
        ->check(cli::Whole(0, 64));
    app.add_flag("--smooth", o.Smooth, "the card's volume ramps at note starts and sample ends (fewer clicks)");
    app.add_option("--separation", o.Separation, "stereo separation of the song's channels, 0..128 (default 36)")
        ->type_name("N")
        ->check(cli::Whole(0, 128));
    AddChannelList(app, "--mute", o.Muted, "channels to mute, e.g. 1,3,5-8");
    AddChannelList(app, "--solo", o.Solo, "only these channels are heard");
    app.add_option("-s,--seconds", o.Seconds, "play N seconds (up to 86400) instead of stopping when the song first wraps")
        ->type_name("N")
        ->check(cli::Number(0, kMaxSeconds));
    app.add_option("--order", o.Order, "start at order N, 0..255 and within the song")->type_name("N")->check(cli::Whole(0, 255));
    app.add_option_function<std::string>(
           "--start",
           [&o](const std::string& text) {
               if (!ParseTime(text, o.Start))
                   throw CLI::ValidationError("--start", "wants seconds or m:ss (such as 90 or 1:30), not " + text);
           },
           "start TIME into the song: seconds or m:ss, such as 90 or 1:30.5")
        ->type_name("TIME");
    app.add_option("--subsong", o.Subsong, "play subsong N of each file (from 1; --info lists them)")
        ->type_name("N")
        ->check(cli::Whole(1, 256));
    app.add_flag("--all-subsongs", o.AllSubsongs, "play every subsong of each file in turn");
    app.add_flag("-l,--loop", o.Loop, "play each song on when it wraps to its restart order");
    app.add_flag("--loop-all", o.LoopAll, "start the list again after its last file");
    app.add_flag("--shuffle", o.Shuffle, "play the files in a random order");
    app.add_flag("--pattern", o.Pattern, "start with the pattern view (live)");
    app.add_flag("--exact-tempo", o.ExactTempo,
                 "tempo x 2/5 ticks per second exactly, as the formats define (default: whole ticks)");
    app.add_option_function<std::string>(
           "--gus",
           [&o](const std::string& text) {
               if (!cli::ParseCardSetting(text, o.Card)) throw CLI::ValidationError("--gus", cli::kCardSettingRule);
           },
           "the card's base port (hex), DMA channels and IRQs (default 220,1,1,11,11)")
        ->type_name("P,D,D2,I,I2");
    app.add_flag("--pc-timer", o.PcTimer, "drive the player from the PC timer instead of the card's timer");
    app.add_flag("--no-dma", o.NoDma, "upload the samples through the card's ports instead of DMA");
    app.add_flag("-q,--quiet", o.Quiet, "no progress and no speed report in a headless run");
    cli::ParseEnd end = cli::Parse(app, args);
    auto refuse = [&end](const std::string& error) {
        end = {};
        end.ExitCode = cli::kUsageError;
        end.Error = error;
    };
    if (!end.Run) return end;
    if (o.Inputs.empty()) {
        refuse("no module named (modplay [OPTIONS] FILE|FOLDER|PLAYLIST...; --help lists the options)");
        return end;
    }
    // Where each song starts: one way at a time.
    const int starts = (o.Order >= 0) + (o.Subsong > 0) + o.AllSubsongs;
    if (starts > 1) {
        refuse("--order, --subsong and --all-subsongs each pick where songs start: one of them at a time");
        return end;
    }
    // The type of the render, known before anything plays.
    if (!format.empty() && format != "wav" && format != "flac" && format != "raw") {
        refuse("--format: wants wav, flac or raw, not " + format);
    } else if (o.Raw && !format.empty() && format != "raw") {
        refuse("--raw and --format " + format + " ask for two output types");
    } else if (o.Raw || format == "raw") {
        o.Raw = true;
        o.Type = SoundType::Raw;
    } else if (!format.empty()) {
        o.Type = format == "flac" ? SoundType::Flac : SoundType::Wav;
    } else if (!o.Output.empty() && o.Output != "-" && !TypeOfName(o.Output, o.Type)) {
        refuse("-o " + o.Output + ": " + kOutputTypes);
    }
    return end;
}

}  // namespace modplay
