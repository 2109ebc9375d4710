// Live: the files through the host's sound device one after the other, with the keys and, on a
// terminal, the view of what is being heard.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/core/sound_shaper.h"
#include "host/core/stop_signals.h"
#include "host/live/live_audio.h"
#include "host/terminal/terminal.h"
#include "modplay/modes.h"
#include "modplay/pattern_text.h"
#include "modplay/song.h"
#include "modplay/terminal_view.h"

namespace modplay {

namespace {

// Sound queued ahead of what is heard. Long enough that a busy machine does not starve the
// device, short enough that keys act at once.
constexpr double kAudioLeadSeconds = 0.08;
constexpr int kRedrawMs = 125;   // the view's refresh, eight times a second
constexpr int kIdleWaitMs = 10;  // the sleep between looks at the queue and the keys
constexpr int kRenderStepsPerPass = 50;
constexpr uint16_t kVolumeStep = 4;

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

ViewState Snapshot(const Song& s) {
    const player::Player& p = s.Session.Player;
    ViewState v;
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
        ChannelView ch;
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
    player::Player& p = s.Session.Player;
    if (channel >= player::GetUsedChannels(p) || channel >= player::kMaxChannels) return;
    const uint8_t c = uint8_t(channel);
    player::SetChannelMuted(p, s.Session.Machine, c, player::IsChannelMuted(p, c) ? 0 : 1);
}

// Only `channel` heard; when it already is, every channel again.
void Solo(Song& s, unsigned channel) {
    player::Player& p = s.Session.Player;
    const unsigned used = std::min<unsigned>(player::GetUsedChannels(p), player::kMaxChannels);
    if (channel >= used) return;
    bool alone = !player::IsChannelMuted(p, uint8_t(channel));
    for (unsigned c = 0; c < used; ++c)
        if (c != channel && !player::IsChannelMuted(p, uint8_t(c))) alone = false;
    for (unsigned c = 0; c < used; ++c)
        player::SetChannelMuted(p, s.Session.Machine, uint8_t(c), alone || c == channel ? 0 : 1);
}

// What lasts through the list: the device, the terminal, the view's settings, and keys typed
// after one that changed the file (they are the next file's).
struct LiveContext {
    const Options& Opt;
    host::LiveAudio& Audio;
    host::Terminal& Term;
    bool View = false;
    Viewer& Look;
    size_t FileNumber = 0, FileCount = 0;
    uint16_t Volume = kDefaultVolume;  // the master volume, kept from file to file
    std::vector<KeyPress> Pending = {};
};

// One song through the sound device until the song wraps (unless looping), the time limit, a
// key that quits or changes the file, or a signal. The virtual clock runs only while the
// device's queue is short of the lead, so it follows the wall clock at the pace the device takes
// the sound. The view shows the moment being heard, not the one the machine has reached.
class LivePlay {
public:
    LivePlay(LiveContext& live, Song& song)
        : Live(live), O(live.Opt), Audio(live.Audio), S(song), P(song.Session.Player), Machine(song.Session.Machine),
          Shaper(live.Audio, live.Opt.GainDb, live.Opt.Mono) {}
    // Plays the song; the line to leave on the terminal comes back in `finalLine`.
    Ending Run(std::string& finalLine);

private:
    void Announce();
    // Acts on the keys; true when one of them (or a signal, or the device) ends the song.
    bool TakeKeys(const std::string& bytes);
    bool Act(const KeyPress& key);
    // Runs the machine while the device's queue is short of the lead.
    void RenderAhead();
    ViewState Heard();

    LiveContext& Live;
    const Options& O;
    host::LiveAudio& Audio;
    Song& S;
    player::Player& P;
    pc::Pc& Machine;
    host::SoundShaper Shaper;
    HeardStates Moments;
    double StartSeconds = 0;
    bool Limited = false;
    pc::VTime End = 0;
    Ending Result = Ending::SongEnd;
    bool Rendering = true;  // false once the song is over and only the queue plays out
    bool Redraw = false;    // a key changed what the view shows
    int WaitMs = 0;
    std::vector<std::vector<std::string>> PatternRows;
    int PatternShown = -1;
};

void LivePlay::Announce() {
    std::printf("%s  %s", S.Name.c_str(), FormatName(player::GetFormatKind(P)));
    const std::string title = PrintableTitle(player::GetSongTitle(P));
    if (!title.empty()) std::printf("  \"%s\"", title.c_str());
    std::printf("  %u channels, %u orders\n", unsigned(player::GetUsedChannels(P)), unsigned(player::GetOrderCount(P)));
    std::fflush(stdout);
}

// The moment being heard, with what the keys changed shown at once.
ViewState LivePlay::Heard() {
    const double now = Audio.HeardSeconds();
    ViewState v = Moments.At(now);
    v.ElapsedSeconds = now - StartSeconds;
    v.MasterVolume = player::GetMasterVolume(P);
    v.Paused = Audio.Paused();
    v.Looping = O.Loop;
    v.FileNumber = Live.FileNumber;
    v.FileCount = Live.FileCount;
    for (size_t c = 0; c < v.Channels.size(); ++c) v.Channels[c].Muted = player::IsChannelMuted(P, uint8_t(c));
    v.Cursor = Live.Look.Cursor;
    v.ShowPattern = Live.Look.ShowPattern;
    if (v.ShowPattern) {
        if (PatternShown != v.Pattern) {
            PatternRows = PatternText(P, Machine, v.Pattern);
            PatternShown = v.Pattern;
        }
        v.PatternRows = PatternRows;
    }
    return v;
}

// One key; true when it ends the song.
bool LivePlay::Act(const KeyPress& key) {
    const int used = std::min<int>(player::GetUsedChannels(P), player::kMaxChannels);
    switch (key.Action) {
    case Key::Quit: Result = Ending::Quit; return true;
    case Key::NextFile: Result = Ending::NextFile; return true;
    case Key::PreviousFile: Result = Ending::PreviousFile; return true;
    case Key::Pause: Audio.SetPaused(!Audio.Paused()); break;
    case Key::PreviousOrder: {
        const uint16_t order = player::GetCurrentOrder(P);
        player::JumpToOrder(P, Machine, order > 0 ? uint16_t(order - 1) : 0);
        break;
    }
    case Key::NextOrder:
        // The last order has no next one: JumpToOrder leaves the song where it is.
        player::JumpToOrder(P, Machine, uint16_t(player::GetCurrentOrder(P) + 1));
        break;
    case Key::VolumeUp:
    case Key::VolumeDown: {
        const int step = key.Action == Key::VolumeUp ? kVolumeStep : -kVolumeStep;
        const int volume = player::GetMasterVolume(P) + step;
        Live.Volume = uint16_t(std::clamp(volume, 0, 64));  // for the next files too
        player::SetMasterVolume(P, Machine, Live.Volume);
        break;
    }
    case Key::ToggleChannel: ToggleMute(S, key.Channel); break;
    case Key::CursorUp: Live.Look.Cursor = std::max(0, Live.Look.Cursor - 1); break;
    case Key::CursorDown: Live.Look.Cursor = std::min(std::max(used - 1, 0), Live.Look.Cursor + 1); break;
    case Key::ToggleCursor: ToggleMute(S, unsigned(Live.Look.Cursor)); break;
    case Key::SoloCursor: Solo(S, unsigned(Live.Look.Cursor)); break;
    case Key::TogglePattern: Live.Look.ShowPattern = !Live.Look.ShowPattern; break;
    }
    return false;
}

bool LivePlay::TakeKeys(const std::string& bytes) {
    std::vector<KeyPress> keys = std::move(Live.Pending);
    Live.Pending.clear();
    for (const KeyPress& key : DecodeKeys(bytes)) keys.push_back(key);
    bool stopping = false;
    for (size_t k = 0; k < keys.size() && !stopping; ++k) {
        Redraw = true;
        stopping = Act(keys[k]);
        if (stopping) Live.Pending.assign(keys.begin() + long(k) + 1, keys.end());
    }
    const int used = std::min<int>(player::GetUsedChannels(P), player::kMaxChannels);
    Live.Look.Cursor = std::min(Live.Look.Cursor, std::max(used - 1, 0));
    if (host::StopRequested()) {
        Result = Ending::Signal;
        return true;
    }
    if (stopping) return true;
    if (Audio.Lost()) {
        Result = Ending::DeviceLost;
        return true;
    }
    return false;
}

void LivePlay::RenderAhead() {
    session::ModuleSession& s = S.Session;
    for (int i = 0; i < kRenderStepsPerPass && Audio.QueuedSeconds() < kAudioLeadSeconds; ++i) {
        if (s.Wrapped() || (Limited && Machine.Clock.Now() >= End)) break;
        s.Step(Limited ? std::min(kStepNs, End - Machine.Clock.Now()) : kStepNs);
        Moments.Push(double(Machine.Clock.Now()) / double(pc::kNanosPerSecond), Snapshot(S));
        WaitMs = 0;
    }
    if (s.Wrapped() || (Limited && Machine.Clock.Now() >= End)) {
        Result = s.Wrapped() ? Ending::SongEnd : Ending::TimeLimit;
        Rendering = false;
        pc::FlushAudio(Machine);
        Audio.Flush();
    }
}

Ending LivePlay::Run(std::string& finalLine) {
    session::ModuleSession& s = S.Session;
    if (!Live.View) Announce();
    StartSong(S, O, &Shaper, Live.Volume);
    StartSeconds = double(s.StartTime()) / double(pc::kNanosPerSecond);
    Limited = O.Seconds >= 0;
    End = s.StartTime() + pc::VTime(std::max(O.Seconds, 0.0) * double(pc::kNanosPerSecond));
    Moments.Push(StartSeconds, Snapshot(S));
    using WallClock = std::chrono::steady_clock;
    auto nextDraw = WallClock::now();
    for (;;) {
        std::string bytes;
        Live.Term.ReadKeys(bytes, WaitMs);
        WaitMs = kIdleWaitMs;
        Redraw = false;
        if (TakeKeys(bytes)) break;
        if (Rendering && !Audio.Paused()) RenderAhead();
        // Once everything is queued, the song ends when the device has played it all.
        if (!Rendering && Audio.QueuedSeconds() <= 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(Audio.DeviceBufferSeconds()));
            break;
        }
        if (Live.View && (Redraw || WallClock::now() >= nextDraw)) {
            size_t columns = 0, rows = 0;
            Live.Term.Size(columns, rows);
            Live.Term.Draw(FormatView(Heard(), columns, rows));
            nextDraw = WallClock::now() + std::chrono::milliseconds(kRedrawMs);
        }
    }
    ViewState last = Heard();
    if (s.Wrapped()) {
        // The song wrapped at a row that was never heard: tell where it ended.
        last.Order = s.LastOrder();
        last.Row = s.LastRow();
    }
    s.Stop();
    // The next song's machine has a clock of its own; a change of file also drops what is queued.
    Audio.Clear();
    Saturation saturation;
    saturation.Add(S, Live.Volume);
    finalLine = FormatFinalLine(last, EndingText(Result)) + ClippedText(O, Shaper) + saturation.Text();
    return Result;
}

// Lines said while the view is on the screen wait until the terminal is back.
class Lines {
public:
    explicit Lines(bool held) : Held(held) {}
    void Say(FILE* stream, const std::string& line) {
        if (Held) {
            Later.emplace_back(stream, line);
            return;
        }
        std::fprintf(stream, "%s\n", line.c_str());
        std::fflush(stream);
    }
    void Release() {
        for (const auto& [stream, line] : Later) std::fprintf(stream, "%s\n", line.c_str());
        Later.clear();
    }

private:
    bool Held;
    std::vector<std::pair<FILE*, std::string>> Later;
};

}  // namespace

int RunLive(const Options& o, const std::vector<std::string>& files) {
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
    Lines lines(live.View);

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
            if (!reported[size_t(index)]) lines.Say(stderr, LoadFailure(*song));
            reported[size_t(index)] = true;
            failed = true;
            ++unplayable;
            index += step;
            continue;
        }
        if (!OrderFits(o, *song, error)) {
            lines.Say(stderr, error);
            term.Restore();
            lines.Release();
            return cli::kUsageError;
        }
        unplayable = 0;
        lastPlayed = index;
        live.FileNumber = size_t(index) + 1;
        std::string finalLine;
        ending = LivePlay(live, *song).Run(finalLine);
        lines.Say(stdout, finalLine);
        if (ending == Ending::DeviceLost) {
            lines.Say(stderr, "modplay: the sound device stopped taking sound");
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
    lines.Release();
    std::fflush(stdout);
    if (ending == Ending::Signal) return host::StopExitCode();
    return failed ? 1 : 0;
}

}  // namespace modplay
