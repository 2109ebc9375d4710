#include "options.h"

namespace modplay {

namespace {
constexpr unsigned kChannels = 32;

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
}  // namespace

cli::ParseEnd ParseOptions(const std::vector<std::string>& args, Options& o) {
    CLI::App app("Plays MOD, S3M, XM and IT modules on the emulated sound card, one after the other:\n"
                 "live through the sound device with a view of the song when the output is a terminal,\n"
                 "or into a WAV or raw stream as fast as it can. A folder adds its MOD, S3M, XM and IT\n"
                 "files in name order.\n",
                 "modplay");
    cli::AddStandardFlags(app, "modplay " KYV_VERSION);
    app.get_formatter()->column_width(26);
    app.footer(
        "Keys while playing live: q or Esc quit, space pause, n/p next/previous file, left/right\n"
        "previous/next order, + and - volume, 1..9 and 0 mute or unmute channels 1..10, the same\n"
        "keys shifted (! @ # $ % ^ & * ( )) channels 11..20; up/down move the channel cursor, m mutes\n"
        "and s solos the channel under it (s again: all channels); v shows or hides the pattern.\n"
        "\n"
        "Exit status: 0 when every file played, 1 when one did not load or an output failed, 2 for\n"
        "a bad option, 130 or 143 when ended by SIGINT or SIGTERM.");
    app.add_option("FILE", o.Inputs, "modules to play, or folders of them")->type_name("");
    app.add_flag("-i,--info", o.Info, "facts about each module and its samples, then exit");
    app.add_flag("--timeline", o.Timeline, "print seconds,order,pattern,row at every row start (headless)");
    app.add_option("-o,--wav", o.Output, "render the sound to a WAV file, - for standard output (headless)")
        ->type_name("FILE")
        ->check(cli::Name());
    app.add_flag("--raw", o.Raw, "signed 16-bit little-endian PCM, to standard output unless -o names a file");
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
    if (end.Run && o.Inputs.empty()) {
        end = {};
        end.ExitCode = cli::kUsageError;
        end.Error = "no module named (modplay [OPTIONS] FILE...; --help lists the options)";
    }
    return end;
}

}  // namespace modplay
