// modplay: plays modules with the player on an emulated PC with its card, one file after the
// other: live through the host's sound device with a terminal view, or headless: facts about the
// modules, the rows as they start, or the sound as a WAV or raw stream.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/file_outputs.h"
#include "host/live_audio.h"
#include "host/output_file.h"
#include "host/sound_shaper.h"
#include "host/stop_signals.h"
#include "host/terminal.h"
#include "host/terminal_view.h"
#include "host/wav_writer.h"
#include "modplay/options.h"
#include "modplay/pattern_text.h"
#include "pc/pc.h"
#include "player/player.h"

namespace {

using modplay::Options;

constexpr double kMaxRenderSeconds = 600.0;  // a song that never wraps, rendered headless
constexpr pc::VTime kStepNs = 10 * pc::kNanosPerMs;
// Live: sound queued ahead of what is heard. Long enough that a busy machine does not starve
// the device, short enough that keys act at once.
constexpr double kAudioLeadSeconds = 0.08;
constexpr int kRedrawMs = 125;   // the view's refresh, eight times a second
constexpr int kIdleWaitMs = 10;  // the sleep between looks at the queue and the keys
constexpr int kRenderStepsPerPass = 50;
constexpr int kProgressSteps = 100;  // a headless render redraws its bar every virtual second
constexpr uint16_t kVolumeStep = 4;

const char* FormatName(uint8_t kind) {
    switch (kind) {
    case player::kFormatMod: return "MOD";
    case player::kFormatS3m: return "S3M";
    case player::kFormatXm: return "XM";
    default: return "unknown";
    }
}

const char* StatusText(uint8_t status) {
    switch (player::LoadStatus(status)) {
    case player::LoadStatus::Loaded: return "loaded";
    case player::LoadStatus::CannotOpen: return "the file could not be opened";
    case player::LoadStatus::OutOfMemory: return "not enough conventional memory for it";
    case player::LoadStatus::UnknownFormat: return "not a MOD, S3M or XM file";
    case player::LoadStatus::OldXmVersion: return "an XM version below 0104h";
    case player::LoadStatus::ReadFailed: return "a read or seek failed, or the file ended early";
    default: return "unknown load status";
    }
}

bool IsModuleName(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".mod" || ext == ".s3m" || ext == ".xm";
}

// Files as given; a folder stands for its MOD, S3M and XM files in name order.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs) {
    std::vector<std::string> files;
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (!std::filesystem::is_directory(input, ec)) {
            files.push_back(input);
            continue;
        }
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(input, ec)) {
            std::error_code typeError;
            if (entry.is_regular_file(typeError) && IsModuleName(entry.path())) found.push_back(entry.path().string());
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

// One module loaded on a machine of its own, and what the program follows of its play.
struct Song {
    explicit Song(const pc::CardSettings& card) : Machine(card) {}
    pc::Pc Machine;
    player::Player Player;
    std::string Path;
    std::string Name;  // the file name alone, for the view and the lines
    uint8_t Status = 0;
    bool Timeline = false;
    bool StopAtWrap = true;
    bool Wrapped = false;
    pc::VTime Start = 0;
    uint16_t LastOrder = 0;  // the last row played before the song wrapped
    uint16_t LastRow = 0;
};

void OnRow(void* context, uint16_t order, uint8_t pattern, uint16_t row) {
    Song& s = *static_cast<Song*>(context);
    if (s.Wrapped) return;
    if (s.StopAtWrap && s.Player.Engine.LoopCount != 0) {
        s.Wrapped = true;
        return;
    }
    s.LastOrder = order;
    s.LastRow = row;
    if (!s.Timeline) return;
    const double seconds = double(s.Machine.Clock.Now() - s.Start) / double(pc::kNanosPerSecond);
    std::printf("%.3f,%u,%u,%u\n", seconds, unsigned(order), unsigned(pattern), unsigned(row));
}

std::unique_ptr<Song> LoadSong(const Options& o, const std::string& file) {
    auto song = std::make_unique<Song>(o.Card);
    const std::filesystem::path path(file);
    song->Path = file;
    song->Name = path.filename().string();
    song->Timeline = o.Timeline;
    song->StopAtWrap = o.Seconds < 0 && !o.Loop;
    pc::Pc& machine = song->Machine;
    machine.DosServices.SetCurrentDirectory(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    machine.DosServices.SetEnvironment({pc::UltrasndSetting(o.Card)});
    player::Player& p = song->Player;
    player::SetCardIrq(p, player::GetCardIrq(p, machine));
    player::SetCardDma(p, player::GetCardDma(p, machine));
    player::SetCardPort(p, player::GetCardPort(p, machine));
    song->Status = player::LoadModule(p, machine, song->Name, 0, o.NoDma ? 0 : 1);
    p.RowObserver = OnRow;
    p.RowObserverContext = song.get();
    return song;
}

std::string LoadFailure(const Song& s) { return "modplay: " + s.Path + ": " + StatusText(s.Status); }

// --order past the song's end: a value out of range for this file.
bool OrderFits(const Options& o, const Song& s, std::string& error) {
    if (o.Order < 0 || o.Order < player::GetOrderCount(s.Player)) return true;
    error = "modplay: --order " + std::to_string(o.Order) + ": " + s.Path + " has orders 0.." +
            std::to_string(int(player::GetOrderCount(s.Player)) - 1);
    return false;
}

// Sets the song going with its sound into `sink`: the one place where playing starts, so the
// timeline's zero and the sink's first sample are the same moment.
void StartSong(Song& s, const Options& o, pc::AudioSink* sink, uint16_t volume) {
    pc::Pc& machine = s.Machine;
    player::Player& p = s.Player;
    // The sound starts with playback, as the timeline does: what the card made while the
    // samples went up is dropped, and so is what it saturated.
    pc::FlushAudio(machine);
    if (machine.Card) machine.Card->ClearSaturation();
    machine.Audio = sink;
    player::SetExactTempo(p, machine, o.ExactTempo ? 1 : 0);
    player::SetSmooth(p, machine, o.Smooth ? 1 : 0);
    player::StartPlayback(p, machine, 255, modplay::kDefaultSeparation, o.PcTimer ? 0 : 1);
    if (volume != modplay::kDefaultVolume) player::SetMasterVolume(p, machine, volume);
    if (o.Separation != modplay::kDefaultSeparation) player::SetStereoSeparation(p, machine, o.Separation);
    for (uint8_t c = 0; c < player::kMaxChannels; ++c) {
        const uint32_t bit = uint32_t(1) << c;
        const bool muted = o.Solo ? (o.Solo & bit) == 0 : (o.Muted & bit) != 0;
        if (muted) player::SetChannelMuted(p, machine, c, 1);
    }
    if (o.Order >= 0) player::JumpToOrder(p, machine, uint16_t(o.Order));
    s.Start = machine.Clock.Now();
}

void EndSong(Song& s) {
    player::StopPlayback(s.Player, s.Machine);
    player::FreeModule(s.Player, s.Machine);
    pc::FlushAudio(s.Machine);
    s.Machine.Audio = nullptr;
}

// Standard output written by --info and --timeline: a failure is one line and exit 1.
bool StdoutOk() {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "modplay: %s\n", host::FileError("standard output", errno ? errno : EIO).c_str());
    return false;
}

// --- --info ------------------------------------------------------------------------------------

const char* LoopText(uint8_t type) {
    switch (type) {
    case 0: return "none";
    case 1: return "forward";
    default: return "pingpong";
    }
}

void PrintInfo(const Song& s) {
    const player::Player& p = s.Player;
    const pc::Pc& machine = s.Machine;
    std::printf("file: %s\n", s.Path.c_str());
    std::printf("format: %s\n", FormatName(player::GetFormatKind(p)));
    std::printf("title: %s\n", host::PrintableTitle(player::GetSongTitle(p)).c_str());
    std::printf("file channels: %u\n", unsigned(player::GetFileChannels(p)));
    std::printf("used channels: %u\n", unsigned(player::GetUsedChannels(p)));
    std::printf("orders: %u\n", unsigned(player::GetOrderCount(p)));
    std::printf("restart order: %u\n", unsigned(player::GetRestartOrder(p)));
    std::printf("patterns: %u\n", unsigned(player::GetPatternCount(p)));
    std::printf("instruments: %u\n", unsigned(player::GetInstrumentCount(p)));
    unsigned samples = 0;
    const unsigned instruments = std::min<unsigned>(player::GetInstrumentCount(p), player::kMaxInstruments);
    for (unsigned i = 0; i < instruments; ++i) samples += player::GetSampleCount(p, machine, uint8_t(i));
    std::printf("samples: %u\n", samples);
    std::printf("module bytes: %u\n", unsigned(player::GetModuleBytes(p)));
    std::printf("card memory used: %u\n", unsigned(player::GetCardMemoryUsed(p)));
    // One line per sample, under its instrument's name (MOD and S3M: one sample each).
    std::printf("%-4s %-3s %-28s %8s %8s %8s %-8s %4s %3s %6s\n", "ins", "smp", "name", "bytes", "loop", "loop end",
                "loop", "bits", "vol", "C4 Hz");
    for (unsigned i = 0; i < instruments; ++i) {
        const player::Instrument ins = player::GetInstrument(p, machine, uint8_t(i));
        const unsigned count = player::GetSampleCount(p, machine, uint8_t(i));
        const std::string insName = host::PrintableTitle(std::string_view(ins.Name.data()));
        if (count == 0 && !insName.empty()) std::printf("%-4u %-3s %s\n", i + 1, "-", insName.c_str());
        for (unsigned k = 0; k < count; ++k) {
            const player::Sample smp = player::GetSample(p, machine, uint8_t(i), uint8_t(k));
            const std::string smpName = host::PrintableTitle(std::string_view(smp.Name.data()));
            const std::string name = k == 0 && !insName.empty() ? insName : smpName;
            std::printf("%-4u %-3u %-28s %8u %8u %8u %-8s %4u %3u %6u\n", i + 1, k + 1, name.c_str(),
                        unsigned(smp.StoredLength), unsigned(smp.LoopType ? smp.LoopStart : 0),
                        unsigned(smp.LoopType ? smp.PlayLength : 0), LoopText(smp.LoopType),
                        smp.SampleFormat == 1 ? 16u : 8u, unsigned(smp.Volume), unsigned(smp.C4Rate));
        }
    }
}

int RunInfo(const Options& o, const std::vector<std::string>& files) {
    bool failed = false;
    bool first = true;
    for (const std::string& file : files) {
        const auto song = LoadSong(o, file);
        if (song->Status != 0) {
            std::fprintf(stderr, "%s\n", LoadFailure(*song).c_str());
            failed = true;
            continue;
        }
        if (!first) std::printf("\n");
        first = false;
        PrintInfo(*song);
        player::FreeModule(song->Player, song->Machine);
        if (!StdoutOk()) return 1;
    }
    return failed ? 1 : 0;
}

// --- headless: --timeline, -o, --raw ----------------------------------------------------------

// "; N samples clipped" when a gain is set or anything clipped; else nothing.
std::string ClippedText(const Options& o, const host::SoundShaper& shaper) {
    if (o.GainDb == 0 && shaper.Clipped() == 0) return "";
    return "; " + std::to_string(shaper.Clipped()) + " samples clipped";
}

// What the card saturated in the songs played: "; N samples saturated in the card (try --volume
// V)" when anything was, V the loudest master volume at which the loudest saturated sum would
// have fitted 16 bits; else nothing.
class Saturation {
public:
    void Add(const Song& s, uint16_t volume) {
        if (!s.Machine.Card) return;
        const pc::Gf1Saturation& sat = s.Machine.Card->Saturation();
        if (sat.Total() == 0) return;
        Samples += sat.Total();
        const int fits = FittingVolume(s.Player.Engine.VolumeTable, volume, sat.Peak);
        Suggested = Suggested < 0 ? fits : std::min(Suggested, fits);
    }
    std::string Text() const {
        if (Samples == 0) return "";
        std::string text = "; " + Thousands(Samples) + " samples saturated in the card";
        if (Suggested >= 0) text += " (try --volume " + std::to_string(Suggested) + ")";
        return text;
    }

private:
    // The card's amplitude at a volume value: (256 + mantissa) << exponent of its 12 bits.
    static double Amplitude(uint16_t value) {
        const int v = value >> 4;
        return double(256 + (v & 0xFF)) * std::ldexp(1.0, v >> 8);
    }
    // The loudest master volume below `volume` at which a sum of magnitude `peak` would fit 16
    // bits: a voice at volume step s now is at most at step ((s + 1) v - 1) / volume then, since
    // the steps are the master volume times the channel's factors, rounded down. The worst ratio
    // is taken over the steps that make a sum loud (from 1/16 of the loudest), with some room
    // to spare; -1: none.
    static int FittingVolume(const std::array<uint16_t, 257>& table, uint16_t volume, int64_t peak) {
        for (int v = int(volume) - 1; v >= 0; --v) {
            double worst = 0;
            for (int step = kLoudStep; step < 256; ++step) {
                const int then = std::min(256, ((step + 1) * v - 1) / std::max<int>(volume, 1));
                worst = std::max(worst, Amplitude(table[size_t(std::max(then, 0))]) / Amplitude(table[size_t(step)]));
            }
            if (double(peak) * worst <= kHeadroom * 32767.0) return v;
        }
        return -1;
    }
    static std::string Thousands(uint64_t n) {
        std::string digits = std::to_string(n), text;
        for (size_t i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
            text += digits[i];
        }
        return text;
    }
    static constexpr int kLoudStep = 16;
    // The sums do not scale exactly: the ramps between notes are shorter at lower volumes, so
    // the voices overlap a little differently. 5% of room covers that on the modules tried.
    static constexpr double kHeadroom = 0.95;
    uint64_t Samples = 0;
    int Suggested = -1;
};

struct RenderOutput {
    std::unique_ptr<host::WavWriter> Writer;
    std::unique_ptr<host::SoundShaper> Shaper;
    pc::AudioSink* Sink() { return Shaper.get(); }
};

std::string RenderTarget(const Options& o) { return o.Output.empty() ? std::string("-") : o.Output; }

int RunHeadless(const Options& o, const std::vector<std::string>& files) {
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
        if (render && !out.Writer) {
            // Only now, with a module that loads: a typo in a name leaves an old file alone.
            out.Writer = std::make_unique<host::WavWriter>(RenderTarget(o), o.RateHz, o.Mono ? 1 : 2,
                                                           o.Raw ? host::PcmForm::Raw : host::PcmForm::Wav);
            if (!out.Writer->Ok()) {
                std::fprintf(stderr, "modplay: %s\n", out.Writer->Error().c_str());
                return 1;
            }
            out.Shaper = std::make_unique<host::SoundShaper>(*out.Writer, o.GainDb, o.Mono);
        }
        if (o.Timeline) std::printf("seconds,order,pattern,row\n");
        StartSong(*song, o, out.Sink(), o.Volume);
        played = true;
        pc::Pc& machine = song->Machine;
        const double limit = o.Seconds >= 0 ? o.Seconds : kMaxRenderSeconds;
        const pc::VTime end = song->Start + pc::VTime(limit * double(pc::kNanosPerSecond));
        host::Progress bar(limit);
        auto showProgress = [&] {
            const player::Player& p = song->Player;
            const double seconds = double(machine.Clock.Now() - song->Start) / double(pc::kNanosPerSecond);
            // Until the song wraps, the way through its orders tells how far it is.
            double fraction = o.Seconds >= 0 ? seconds / limit
                                             : double(player::GetCurrentOrder(p)) /
                                                   std::max<double>(1, player::GetOrderCount(p));
            if (song->Wrapped || machine.Clock.Now() >= end) fraction = 1;
            bar.Show(fraction, seconds);
        };
        for (int step = 0; machine.Clock.Now() < end && !song->Wrapped && !host::StopRequested(); ++step) {
            machine.Clock.AdvanceBy(std::min(kStepNs, end - machine.Clock.Now()));
            if (progress && step % kProgressSteps == 0) showProgress();
            if (out.Writer && !out.Writer->Ok()) break;  // a full disk: one error, at the end
        }
        if (progress) {
            showProgress();
            bar.Done();
        }
        songSeconds += double(machine.Clock.Now() - song->Start) / double(pc::kNanosPerSecond);
        EndSong(*song);
        saturation.Add(*song, o.Volume);
        if (o.Timeline && !StdoutOk()) return 1;
        if (out.Writer && !out.Writer->Ok()) break;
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

// --- live ----------------------------------------------------------------------------------------

enum class Ending : uint8_t { SongEnd, TimeLimit, Quit, Signal, NextFile, PreviousFile, DeviceLost };

const char* EndingText(Ending e) {
    switch (e) {
    case Ending::SongEnd: return "end of song";
    case Ending::TimeLimit: return "time limit";
    case Ending::Quit: return "stopped";
    case Ending::Signal: return "interrupted";
    case Ending::NextFile: return "next file";
    case Ending::PreviousFile: return "previous file";
    case Ending::DeviceLost: return "the sound device stopped";
    }
    return "";
}

host::ViewState Snapshot(const Song& s) {
    const player::Player& p = s.Player;
    host::ViewState v;
    v.File = s.Name;
    v.Format = FormatName(player::GetFormatKind(p));
    v.Title = player::GetSongTitle(p);
    v.Order = player::GetCurrentOrder(p);
    v.OrderCount = player::GetOrderCount(p);
    v.Pattern = player::GetCurrentPattern(p);
    v.Row = player::GetCurrentRow(p);
    v.Rows = player::GetOrderRows(p, v.Order);
    v.Speed = player::GetSpeed(p);
    v.Tempo = player::GetTempo(p);
    const unsigned channels = std::min<unsigned>(player::GetUsedChannels(p), player::kMaxChannels);
    for (unsigned c = 0; c < channels; ++c) {
        host::ChannelView ch;
        ch.Level = player::GetChannelLevel(p, uint8_t(c));
        ch.Semitone = player::GetChannelSemitone(p, uint8_t(c));
        ch.Octave = player::GetChannelOctave(p, uint8_t(c));
        ch.Instrument = player::GetChannelInstrument(p, uint8_t(c));
        ch.Triggered = player::GetChannelRecentTrigger(p, uint8_t(c)) != 0;
        v.Channels.push_back(ch);
    }
    return v;
}

// The view's settings that last from one file to the next.
struct Viewer {
    bool ShowPattern = false;
    int Cursor = 0;
};

void ToggleMute(Song& s, unsigned channel) {
    if (channel >= player::GetUsedChannels(s.Player) || channel >= player::kMaxChannels) return;
    const uint8_t c = uint8_t(channel);
    player::SetChannelMuted(s.Player, s.Machine, c, player::IsChannelMuted(s.Player, c) ? 0 : 1);
}

// Only `channel` heard; when it already is, every channel again.
void Solo(Song& s, unsigned channel) {
    const unsigned used = std::min<unsigned>(player::GetUsedChannels(s.Player), player::kMaxChannels);
    if (channel >= used) return;
    bool alone = !player::IsChannelMuted(s.Player, uint8_t(channel));
    for (unsigned c = 0; c < used; ++c)
        if (c != channel && !player::IsChannelMuted(s.Player, uint8_t(c))) alone = false;
    for (unsigned c = 0; c < used; ++c)
        player::SetChannelMuted(s.Player, s.Machine, uint8_t(c), alone || c == channel ? 0 : 1);
}

struct LiveContext {
    const Options& Opt;
    host::LiveAudio& Audio;
    host::Terminal& Term;
    bool View = false;
    Viewer& Look;
    size_t FileNumber = 0, FileCount = 0;
    uint16_t Volume = modplay::kDefaultVolume;  // the master volume, kept from file to file
    std::vector<host::KeyPress> Pending = {};
};

// Plays through the sound device until the song wraps (unless looping), the time limit, a key
// that quits or changes the file, or a signal. The virtual clock runs only while the device's
// queue is short of the lead, so it follows the wall clock at the pace the device takes the
// sound. The view shows the moment being heard, not the one the machine has reached.
Ending PlayLive(LiveContext& live, Song& song, std::string& finalLine) {
    const Options& o = live.Opt;
    host::LiveAudio& audio = live.Audio;
    player::Player& p = song.Player;
    pc::Pc& machine = song.Machine;
    if (!live.View) {
        std::printf("%s  %s", song.Name.c_str(), FormatName(player::GetFormatKind(p)));
        const std::string title = host::PrintableTitle(player::GetSongTitle(p));
        if (!title.empty()) std::printf("  \"%s\"", title.c_str());
        std::printf("  %u channels, %u orders\n", unsigned(player::GetUsedChannels(p)),
                    unsigned(player::GetOrderCount(p)));
        std::fflush(stdout);
    }
    host::SoundShaper shaper(audio, o.GainDb, o.Mono);
    StartSong(song, o, &shaper, live.Volume);
    const double startSeconds = double(song.Start) / double(pc::kNanosPerSecond);
    const bool limited = o.Seconds >= 0;
    const pc::VTime end = song.Start + pc::VTime(std::max(o.Seconds, 0.0) * double(pc::kNanosPerSecond));
    host::HeardStates moments;
    moments.Push(startSeconds, Snapshot(song));
    std::vector<std::vector<std::string>> patternText;
    int patternShown = -1;

    // The moment being heard, with what the keys changed shown at once.
    auto heard = [&]() {
        const double now = audio.HeardSeconds();
        host::ViewState v = moments.At(now);
        v.ElapsedSeconds = now - startSeconds;
        v.MasterVolume = player::GetMasterVolume(p);
        v.Paused = audio.Paused();
        v.Looping = o.Loop;
        v.FileNumber = live.FileNumber;
        v.FileCount = live.FileCount;
        for (size_t c = 0; c < v.Channels.size(); ++c) v.Channels[c].Muted = player::IsChannelMuted(p, uint8_t(c));
        v.Cursor = live.Look.Cursor;
        v.ShowPattern = live.Look.ShowPattern;
        if (v.ShowPattern) {
            if (patternShown != v.Pattern) {
                patternText = modplay::PatternText(p, machine, v.Pattern);
                patternShown = v.Pattern;
            }
            v.PatternRows = patternText;
        }
        return v;
    };

    Ending ending = Ending::SongEnd;
    bool rendering = true;  // false once the song is over and only the queue plays out
    bool stopping = false;
    using WallClock = std::chrono::steady_clock;
    auto nextDraw = WallClock::now();
    int waitMs = 0;
    for (;;) {
        std::string bytes;
        live.Term.ReadKeys(bytes, waitMs);
        waitMs = kIdleWaitMs;
        bool redrawNow = false;
        const int used = std::min<int>(player::GetUsedChannels(p), player::kMaxChannels);
        // Keys typed after one that changed the file are the next file's.
        std::vector<host::KeyPress> keys = std::move(live.Pending);
        live.Pending.clear();
        for (const host::KeyPress& key : host::DecodeKeys(bytes)) keys.push_back(key);
        for (size_t k = 0; k < keys.size() && !stopping; ++k) {
            const host::KeyPress& key = keys[k];
            redrawNow = true;
            switch (key.Action) {
            case host::Key::Quit:
            case host::Key::NextFile:
            case host::Key::PreviousFile:
                ending = key.Action == host::Key::Quit       ? Ending::Quit
                         : key.Action == host::Key::NextFile ? Ending::NextFile
                                                             : Ending::PreviousFile;
                stopping = true;
                break;
            case host::Key::Pause: audio.SetPaused(!audio.Paused()); break;
            case host::Key::PreviousOrder: {
                const uint16_t order = player::GetCurrentOrder(p);
                player::JumpToOrder(p, machine, order > 0 ? uint16_t(order - 1) : 0);
                break;
            }
            case host::Key::NextOrder:
                // The last order has no next one: JumpToOrder leaves the song where it is.
                player::JumpToOrder(p, machine, uint16_t(player::GetCurrentOrder(p) + 1));
                break;
            case host::Key::VolumeUp:
            case host::Key::VolumeDown: {
                const int step = key.Action == host::Key::VolumeUp ? kVolumeStep : -kVolumeStep;
                const int volume = player::GetMasterVolume(p) + step;
                live.Volume = uint16_t(std::clamp(volume, 0, 64));  // for the next files too
                player::SetMasterVolume(p, machine, live.Volume);
                break;
            }
            case host::Key::ToggleChannel: ToggleMute(song, key.Channel); break;
            case host::Key::CursorUp: live.Look.Cursor = std::max(0, live.Look.Cursor - 1); break;
            case host::Key::CursorDown: live.Look.Cursor = std::min(std::max(used - 1, 0), live.Look.Cursor + 1); break;
            case host::Key::ToggleCursor: ToggleMute(song, unsigned(live.Look.Cursor)); break;
            case host::Key::SoloCursor: Solo(song, unsigned(live.Look.Cursor)); break;
            case host::Key::TogglePattern: live.Look.ShowPattern = !live.Look.ShowPattern; break;
            }
            if (stopping) live.Pending.assign(keys.begin() + long(k) + 1, keys.end());
        }
        live.Look.Cursor = std::min(live.Look.Cursor, std::max(used - 1, 0));
        if (host::StopRequested()) {
            ending = Ending::Signal;
            stopping = true;
        }
        if (!stopping && audio.Lost()) {
            ending = Ending::DeviceLost;
            stopping = true;
        }
        if (stopping) break;

        if (rendering && !audio.Paused()) {
            for (int i = 0; i < kRenderStepsPerPass && audio.QueuedSeconds() < kAudioLeadSeconds; ++i) {
                if (song.Wrapped || (limited && machine.Clock.Now() >= end)) break;
                const pc::VTime step = limited ? std::min(kStepNs, end - machine.Clock.Now()) : kStepNs;
                machine.Clock.AdvanceBy(step);
                moments.Push(double(machine.Clock.Now()) / double(pc::kNanosPerSecond), Snapshot(song));
                waitMs = 0;
            }
            if (song.Wrapped || (limited && machine.Clock.Now() >= end)) {
                ending = song.Wrapped ? Ending::SongEnd : Ending::TimeLimit;
                rendering = false;
                pc::FlushAudio(machine);
                audio.Flush();
            }
        }
        // Once everything is queued, the song ends when the device has played it all.
        if (!rendering && audio.QueuedSeconds() <= 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(audio.DeviceBufferSeconds()));
            break;
        }

        if (live.View && (redrawNow || WallClock::now() >= nextDraw)) {
            size_t columns = 0, rows = 0;
            live.Term.Size(columns, rows);
            live.Term.Draw(host::FormatView(heard(), columns, rows));
            nextDraw = WallClock::now() + std::chrono::milliseconds(kRedrawMs);
        }
    }
    host::ViewState last = heard();
    if (song.Wrapped) {
        // The song wrapped at a row that was never heard: tell where it ended.
        last.Order = song.LastOrder;
        last.Row = song.LastRow;
    }
    EndSong(song);
    // The next song's machine has a clock of its own; a change of file also drops what is queued.
    audio.Clear();
    Saturation saturation;
    saturation.Add(song, live.Volume);
    finalLine = host::FormatFinalLine(last, EndingText(ending)) + ClippedText(o, shaper) + saturation.Text();
    return ending;
}

int RunLive(const Options& o, std::vector<std::string> files) {
    host::LiveAudio audio;
    if (!audio.Open(o.RateHz)) {
        std::fprintf(stderr,
                     "modplay: no sound device could be opened (%s); use -o FILE to write the sound to a WAV "
                     "file instead\n",
                     audio.Error.c_str());
        return 1;
    }
    host::Terminal term;
    term.StartKeys();
    Viewer look;
    look.ShowPattern = o.Pattern;
    LiveContext live{o, audio, term, term.StartScreen(), look, 0, files.size(), o.Volume};
    // With the view on the screen, the lines wait until the terminal is back.
    std::vector<std::pair<FILE*, std::string>> later;
    auto say = [&](FILE* stream, const std::string& line) {
        if (live.View) {
            later.emplace_back(stream, line);
        } else {
            std::fprintf(stream, "%s\n", line.c_str());
            std::fflush(stream);
        }
    };

    bool failed = false;
    Ending ending = Ending::SongEnd;
    int index = 0;
    int step = 1;           // the way through the list: back after p
    size_t unplayable = 0;  // files in a row that did not load, so a list of them all ends
    int lastPlayed = -1;
    std::vector<bool> reported(files.size(), false);  // a file that does not load is said once
    const int count = int(files.size());
    while (count > 0 && unplayable < files.size()) {
        if (index < 0) {  // back past first files that do not load: the one played last again
            index = std::max(lastPlayed, 0);
            step = 1;
            unplayable = 0;
        }
        if (index >= count) {
            if (!o.LoopAll) break;
            index = 0;
        }
        auto song = LoadSong(o, files[size_t(index)]);
        std::string error;
        if (song->Status != 0) {
            if (!reported[size_t(index)]) say(stderr, LoadFailure(*song));
            reported[size_t(index)] = true;
            failed = true;
            ++unplayable;
            index += step;
            continue;
        }
        if (!OrderFits(o, *song, error)) {
            say(stderr, error);
            term.Restore();
            for (const auto& [stream, line] : later) std::fprintf(stream, "%s\n", line.c_str());
            return cli::kUsageError;
        }
        unplayable = 0;
        lastPlayed = index;
        live.FileNumber = size_t(index) + 1;
        std::string finalLine;
        ending = PlayLive(live, *song, finalLine);
        say(stdout, finalLine);
        if (ending == Ending::DeviceLost) {
            say(stderr, "modplay: the sound device stopped taking sound");
            failed = true;
        }
        if (ending == Ending::Quit || ending == Ending::Signal || ending == Ending::DeviceLost) break;
        if (ending == Ending::PreviousFile) {
            step = -1;
            index = std::max(index - 1, 0);
        } else {
            step = 1;
            ++index;
        }
    }
    term.Restore();
    for (const auto& [stream, line] : later) std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stdout);
    if (ending == Ending::Signal) return host::StopExitCode();
    return failed ? 1 : 0;
}

// A render must not overwrite a module it is about to read.
bool OutputIsAnInput(const Options& o, const std::vector<std::string>& files) {
    if (o.Output.empty() || o.Output == "-") return false;
    for (const std::string& file : files) {
        if (host::SameFile(o.Output, file)) {
            std::fprintf(stderr, "modplay: -o %s is %s, a module to be played; not overwriting it\n",
                         o.Output.c_str(), file.c_str());
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const cli::ParseEnd parsed = modplay::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), o);
    if (!parsed.Run) {
        std::fputs(parsed.Out.c_str(), stdout);
        if (!parsed.Error.empty()) std::fprintf(stderr, "modplay: %s\n", parsed.Error.c_str());
        return parsed.ExitCode;
    }
    std::vector<std::string> files = ExpandInputs(o.Inputs);
    if (files.empty()) {
        std::fprintf(stderr, "modplay: no MOD, S3M or XM files in %s\n", o.Inputs.front().c_str());
        return 1;
    }
    if (o.Shuffle) std::shuffle(files.begin(), files.end(), std::mt19937(std::random_device{}()));
    if (OutputIsAnInput(o, files)) return cli::kUsageError;
    if (o.Info) return RunInfo(o, files);
    if (o.Headless()) return RunHeadless(o, files);
    return RunLive(o, files);
}
