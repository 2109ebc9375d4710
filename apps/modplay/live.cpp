// Live: the files through the host's sound device one after the other, with the keys and, on a
// terminal, the view of what is being heard.
#include <algorithm>
#include <chrono>
#include <memory>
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
#include "modplay/song_parts.h"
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
constexpr double kSeekLongSeconds = 10, kSeekShortSeconds = 1;

enum class Ending : uint8_t {
    SongEnd, TimeLimit, Quit, Signal, NextFile, PreviousFile, DeviceLost, NextSubsong, PreviousSubsong,
};

const char* EndingText(Ending e) {
    switch (e) {
    case Ending::SongEnd: return "end of song";
    case Ending::TimeLimit: return "time limit";
    case Ending::Quit: return "stopped";
    case Ending::Signal: return "interrupted";
    case Ending::NextFile: return "next file";
    case Ending::PreviousFile: return "previous file";
    case Ending::DeviceLost: return "the sound device stopped";
    case Ending::NextSubsong: return "next subsong";
    case Ending::PreviousSubsong: return "previous subsong";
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

// One stretch of a song (a subsong, or from --order) through the sound device until it wraps (unless looping), the time limit, a
// key that quits or changes the file or the subsong, or a signal. The virtual clock runs only
// while the device's queue is short of the lead, so it follows the wall clock at the pace the
// device takes the sound. The view shows the moment being heard, not the one the machine has
// reached. A seek plays the stretch again from a fresh load, fast-forwarded to the time asked for,
// so what is heard from there is what playing on to it gives.
class LivePlay {
public:
    LivePlay(LiveContext& live, std::unique_ptr<Song>& song, const SongPart& part)
        : Live(live), O(live.Opt), Audio(live.Audio), S(song), Part(part),
          Shaper(live.Audio, live.Opt.GainDb, live.Opt.Mono) {}
    // Plays the stretch; the line to leave on the terminal comes back in `finalLine`.
    Ending Run(std::string& finalLine);

private:
    player::Player& P() { return S->Session.Player; }
    pc::Pc& Machine() { return S->Session.Machine; }
    void Announce();
    // Starts the stretch on the song as it is loaded, at `seconds` into it.
    void StartAt(double seconds);
    // Plays on from `seconds` into the stretch (a fresh load, mutes and volume kept).
    void SeekTo(double seconds);
    // Acts on the keys; true when one of them (or a signal, or the device) ends the song.
    bool TakeKeys(const std::string& bytes);
    bool Act(const KeyPress& key);
    // Runs the machine while the device's queue is short of the lead.
    void RenderAhead();
    ViewState Heard();
    // The time into the stretch being heard.
    double HeardElapsed();

    LiveContext& Live;
    const Options& O;
    host::LiveAudio& Audio;
    std::unique_ptr<Song>& S;
    const SongPart& Part;
    host::SoundShaper Shaper;
    HeardStates Moments;
    double StartSeconds = 0;  // the stretch's start on the machine's clock
    double Shift = 0;         // added to the time played: an order jump moves it to the order's time
    double HeardFloor = 0;    // after a seek, until the device hears the new sound
    double Played = 0;        // seconds heard before the last seek (what --seconds counts)
    double From = 0;          // where the stretch was last started or sought to
    bool Limited = false;
    bool Looping = false;
    pc::VTime End = 0;
    Ending Result = Ending::SongEnd;
    bool Rendering = true;  // false once the song is over and only the queue plays out
    bool Redraw = false;    // a key changed what the view shows
    int WaitMs = 0;
    std::vector<std::vector<std::string>> PatternRows;
    int PatternShown = -1;
};

void LivePlay::Announce() {
    std::printf("%s  %s", S->Name.c_str(), FormatName(player::GetFormatKind(P())));
    const std::string title = PrintableTitle(player::GetSongTitle(P()));
    if (!title.empty()) std::printf("  \"%s\"", title.c_str());
    std::printf("  %u channels, %u orders  length %s", unsigned(player::GetUsedChannels(P())),
                unsigned(player::GetOrderCount(P())), LengthText(Part).c_str());
    if (Part.SubsongCount > 1 && Part.Subsong > 0) std::printf("  subsong %d/%d", Part.Subsong, Part.SubsongCount);
    std::printf("\n");
    std::fflush(stdout);
}

double LivePlay::HeardElapsed() { return std::max(Audio.HeardSeconds(), HeardFloor) - StartSeconds + Shift; }

// The moment being heard, with what the keys changed shown at once.
ViewState LivePlay::Heard() {
    const double now = std::max(Audio.HeardSeconds(), HeardFloor);
    ViewState v = Moments.At(now);
    v.ElapsedSeconds = HeardElapsed();
    v.TotalSeconds = Part.Seconds();
    v.Subsong = Part.Subsong;
    v.SubsongCount = Part.Subsong > 0 ? Part.SubsongCount : 0;
    v.MasterVolume = player::GetMasterVolume(P());
    v.Paused = Audio.Paused();
    v.Looping = Looping;
    v.FileNumber = Live.FileNumber;
    v.FileCount = Live.FileCount;
    for (size_t c = 0; c < v.Channels.size(); ++c) v.Channels[c].Muted = player::IsChannelMuted(P(), uint8_t(c));
    v.Cursor = Live.Look.Cursor;
    v.ShowPattern = Live.Look.ShowPattern;
    if (v.ShowPattern) {
        if (PatternShown != v.Pattern) {
            PatternRows = PatternText(P(), Machine(), v.Pattern);
            PatternShown = v.Pattern;
        }
        v.PatternRows = PatternRows;
    }
    return v;
}

void LivePlay::StartAt(double seconds) {
    session::ModuleSession& s = S->Session;
    s.SetStopAtWrap(!Looping && O.Seconds < 0);
    Options from = O;
    from.Start = seconds;
    StartSong(*S, from, &Shaper, Live.Volume, &Part, Audio.DeviceRate() ? Audio.DeviceRate() : O.RateHz);
    s.SetStopAtWrap(!Looping && O.Seconds < 0);
    StartSeconds = double(s.StartTime()) / double(pc::kNanosPerSecond);
    HeardFloor = double(Machine().Clock.Now()) / double(pc::kNanosPerSecond);
    Shift = 0;
    From = seconds;
    // A stopped song ends a little after its stop; one that never wraps plays on, live.
    const bool stops = Part.Scan.End == player::ScanEnd::Stop;
    Limited = O.Seconds >= 0 || stops;
    double until = stops ? Part.Seconds() : kMaxSongSeconds;
    // --seconds counts the sound heard, seeks or not.
    if (O.Seconds >= 0) until = seconds + std::max(0.0, O.Seconds - Played);
    End = s.StartTime() + pc::VTime(until * double(pc::kNanosPerSecond));
    Moments = HeardStates();
    Moments.Push(HeardFloor, Snapshot(*S));
    Rendering = true;
}

void LivePlay::SeekTo(double seconds) {
    if (seconds < 0) seconds = 0;
    // Past the end of a stretch that stops there: it is over.
    if (!Looping && seconds >= Part.Seconds()) {
        Result = Ending::SongEnd;
        Rendering = false;
        Audio.Clear();
        return;
    }
    Played += std::max(0.0, HeardElapsed() - Shift - From);
    player::Player& old = P();
    const uint16_t volume = player::GetMasterVolume(old);
    uint32_t muted = 0;
    for (uint8_t c = 0; c < player::kMaxChannels; ++c)
        if (player::IsChannelMuted(old, c)) muted |= uint32_t(1) << c;
    S->Session.Stop();
    Audio.Clear();
    // One machine at a time: the old one goes before the new one is made.
    const std::string path = S->Path;
    S.reset();
    S = LoadSong(O, path);
    if (S->Status != 0) {  // the file went away meanwhile: the song ends
        Result = Ending::SongEnd;
        Rendering = false;
        return;
    }
    StartAt(seconds);
    for (uint8_t c = 0; c < player::kMaxChannels; ++c)
        player::SetChannelMuted(P(), Machine(), c, (muted >> c) & 1);
    player::SetMasterVolume(P(), Machine(), volume);
}

// One key; true when it ends the song.
bool LivePlay::Act(const KeyPress& key) {
    const int used = std::min<int>(player::GetUsedChannels(P()), player::kMaxChannels);
    auto jump = [this](uint16_t order) {
        // The time played follows to the order's place in the song, where the stretch plays it.
        const uint16_t before = player::GetCurrentOrder(P());
        player::JumpToOrder(P(), Machine(), order);
        if (order >= player::GetOrderCount(P()) || order == before) return;
        const int64_t at = Part.Scan.OrderStart[order % player::kMaxOrders];
        if (at < 0) return;
        const double orderSeconds = double(at) / player::InterruptsPerSecond(ScanSettingsFor(O, 0));
        const double machineElapsed = double(Machine().Clock.Now()) / double(pc::kNanosPerSecond) - StartSeconds;
        Shift = orderSeconds - machineElapsed;
    };
    switch (key.Action) {
    case Key::Quit: Result = Ending::Quit; return true;
    case Key::NextFile: Result = Ending::NextFile; return true;
    case Key::PreviousFile: Result = Ending::PreviousFile; return true;
    case Key::NextSubsong:
    case Key::PreviousSubsong: {
        const bool next = key.Action == Key::NextSubsong;
        // Only between the subsongs there are; a start at --order has none to go to.
        if (Part.Subsong == 0 || (next ? Part.Subsong >= Part.SubsongCount : Part.Subsong <= 1)) break;
        Result = next ? Ending::NextSubsong : Ending::PreviousSubsong;
        return true;
    }
    case Key::Pause: Audio.SetPaused(!Audio.Paused()); break;
    case Key::PreviousOrder: {
        const uint16_t order = player::GetCurrentOrder(P());
        jump(order > 0 ? uint16_t(order - 1) : 0);
        break;
    }
    case Key::NextOrder:
        // The last order has no next one: JumpToOrder leaves the song where it is.
        jump(uint16_t(player::GetCurrentOrder(P()) + 1));
        break;
    case Key::SeekBack10: SeekTo(HeardElapsed() - kSeekLongSeconds); return Result == Ending::SongEnd && !Rendering;
    case Key::SeekBack1: SeekTo(HeardElapsed() - kSeekShortSeconds); return Result == Ending::SongEnd && !Rendering;
    case Key::SeekOn1: SeekTo(HeardElapsed() + kSeekShortSeconds); return Result == Ending::SongEnd && !Rendering;
    case Key::SeekOn10: SeekTo(HeardElapsed() + kSeekLongSeconds); return Result == Ending::SongEnd && !Rendering;
    case Key::ToggleLoop:
        Looping = !Looping;
        S->Session.SetStopAtWrap(!Looping && O.Seconds < 0);
        break;
    case Key::VolumeUp:
    case Key::VolumeDown: {
        const int step = key.Action == Key::VolumeUp ? kVolumeStep : -kVolumeStep;
        const int volume = player::GetMasterVolume(P()) + step;
        Live.Volume = uint16_t(std::clamp(volume, 0, 64));  // for the next files too
        player::SetMasterVolume(P(), Machine(), Live.Volume);
        break;
    }
    case Key::ToggleChannel: ToggleMute(*S, key.Channel); break;
    case Key::CursorUp: Live.Look.Cursor = std::max(0, Live.Look.Cursor - 1); break;
    case Key::CursorDown: Live.Look.Cursor = std::min(std::max(used - 1, 0), Live.Look.Cursor + 1); break;
    case Key::ToggleCursor: ToggleMute(*S, unsigned(Live.Look.Cursor)); break;
    case Key::SoloCursor: Solo(*S, unsigned(Live.Look.Cursor)); break;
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
    const int used = std::min<int>(player::GetUsedChannels(P()), player::kMaxChannels);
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
    session::ModuleSession& s = S->Session;
    pc::Pc& machine = Machine();
    for (int i = 0; i < kRenderStepsPerPass && Audio.QueuedSeconds() < kAudioLeadSeconds; ++i) {
        if (s.Wrapped() || (Limited && machine.Clock.Now() >= End)) break;
        s.Step(Limited ? std::min(kStepNs, End - machine.Clock.Now()) : kStepNs);
        Moments.Push(double(machine.Clock.Now()) / double(pc::kNanosPerSecond), Snapshot(*S));
        WaitMs = 0;
    }
    if (s.Wrapped() || (Limited && machine.Clock.Now() >= End)) {
        Result = s.Wrapped() || O.Seconds < 0 ? Ending::SongEnd : Ending::TimeLimit;
        Rendering = false;
        pc::FlushAudio(machine);
        Audio.Flush();
    }
}

Ending LivePlay::Run(std::string& finalLine) {
    Looping = O.Loop;
    if (!Live.View) Announce();
    StartAt(O.Start);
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
    session::ModuleSession& s = S->Session;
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
    saturation.Add(*S, Live.Volume);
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
        std::vector<SongPart> picked;
        if (!OrderFits(o, *song, error) || !SongParts(o, *song, picked, error)) {
            lines.Say(stderr, error);
            term.Restore();
            lines.Release();
            return cli::kUsageError;
        }
        unplayable = 0;
        lastPlayed = index;
        live.FileNumber = size_t(index) + 1;
        // Every subsong is at hand for < and >; the one to start with is the options' pick.
        std::vector<SongPart> parts = o.Order >= 0 ? picked : Subsongs(o, song->Session.Player, song->Session.Machine);
        size_t part = o.Order >= 0 ? 0 : size_t(std::max(picked.front().Subsong, 1) - 1);
        for (;;) {
            std::string finalLine;
            ending = LivePlay(live, song, parts[part]).Run(finalLine);
            lines.Say(stdout, finalLine);
            const bool onward = ending == Ending::SongEnd && o.AllSubsongs && part + 1 < parts.size();
            if (ending != Ending::NextSubsong && ending != Ending::PreviousSubsong && !onward) break;
            part = ending == Ending::PreviousSubsong ? part - 1 : part + 1;
            song.reset();
            song = LoadSong(o, files[size_t(index)]);
            if (song->Status != 0) break;
        }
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
