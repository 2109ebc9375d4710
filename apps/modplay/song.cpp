#include "modplay/song.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/core/output_file.h"
#include "host/core/sound_shaper.h"

namespace modplay {

namespace {

const char* StatusText(uint8_t status) {
    switch (player::LoadStatus(status)) {
    case player::LoadStatus::Loaded: return "loaded";
    case player::LoadStatus::CannotOpen: return "the file could not be opened";
    case player::LoadStatus::OutOfMemory: return "not enough conventional memory for it";
    case player::LoadStatus::UnknownFormat: return "not a MOD, S3M, XM or IT file";
    case player::LoadStatus::OldXmVersion: return "an XM version below 0104h";
    case player::LoadStatus::ReadFailed: return "a read or seek failed, or the file ended early";
    default: return "unknown load status";
    }
}

// Why the host cannot open `path` for the player: the system's reason, or that it is not a
// regular file (a folder, a FIFO, a device); empty when it opens.
std::string OpenFailure(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    return "";
}

}  // namespace

const char* FormatName(uint8_t kind) {
    switch (kind) {
    case player::kFormatMod: return "MOD";
    case player::kFormatS3m: return "S3M";
    case player::kFormatXm: return "XM";
    case player::kFormatIt: return "IT";
    default: return "unknown";
    }
}

std::unique_ptr<Song> LoadSong(const Options& o, const std::string& file) {
    auto song = std::make_unique<Song>(o.Card);
    song->Path = file;
    song->Name = std::filesystem::path(file).filename().string();
    session::ModuleSession& s = song->Session;
    s.StopAtWrap = o.Seconds < 0 && !o.Loop;
    if (o.Timeline) {
        s.RowStarted = [&s](uint16_t order, uint8_t pattern, uint16_t row) {
            std::printf("%.3f,%u,%u,%u\n", s.Seconds(), unsigned(order), unsigned(pattern), unsigned(row));
        };
    }
    song->Status = s.Load(file, !o.NoDma);
    return song;
}

std::string LoadFailure(const Song& s) {
    std::string line = "modplay: " + s.Path + ": " + StatusText(s.Status);
    if (player::LoadStatus(s.Status) == player::LoadStatus::CannotOpen) {
        const std::string why = OpenFailure(s.Path);
        if (!why.empty()) line += " (" + why + ")";
    }
    return line;
}

bool OrderFits(const Options& o, const Song& s, std::string& error) {
    const player::Player& p = s.Session.Player;
    if (o.Order < 0 || o.Order < player::GetOrderCount(p)) return true;
    error = "modplay: --order " + std::to_string(o.Order) + ": " + s.Path + " has orders 0.." +
            std::to_string(int(player::GetOrderCount(p)) - 1);
    return false;
}

bool SongParts(const Options& o, Song& s, std::vector<SongPart>& parts, std::string& error) {
    if (PickParts(o, s.Session.Player, s.Session.Machine, parts, error)) return true;
    error = "modplay: --subsong " + std::to_string(o.Subsong) + ": " + s.Path + " has " + error;
    return false;
}

void StartSong(Song& s, const Options& o, pc::AudioSink* sink, uint16_t volume, const SongPart* part,
               uint32_t seekRateHz) {
    session::StartSettings settings;
    settings.Volume = volume;
    settings.Smooth = o.Smooth;
    settings.Separation = o.Separation;
    settings.CardTimer = !o.PcTimer;
    settings.ExactTempo = o.ExactTempo;
    settings.Muted = o.Solo ? ~o.Solo : o.Muted;
    settings.Order = part ? (part->Jump ? int(part->StartOrder) : -1) : o.Order;
    s.Session.Start(sink, settings);
    if (o.Start > 0) s.Session.SeekTo(o.Start, seekRateHz ? seekRateHz : o.RateHz);
}

std::string ClippedText(const Options& o, const host::SoundShaper& shaper) {
    if (o.GainDb == 0 && shaper.Clipped() == 0) return "";
    return "; " + std::to_string(shaper.Clipped()) + " samples clipped";
}

namespace {

// The card's amplitude at a volume value: (256 + mantissa) << exponent of its 12 bits (exactly
// what 2^exponent times the mantissa gives in a double).
double Amplitude(uint16_t value) {
    const int v = value >> 4;
    return double((256 + (v & 0xFF)) << (v >> 8));
}

constexpr int kLoudStep = 16;
// The sums do not scale exactly: the ramps between notes are shorter at lower volumes, so the
// voices overlap a little differently. 5% of room covers that on the modules tried.
constexpr double kHeadroom = 0.95;

// The loudest master volume below `volume` at which a sum of magnitude `peak` would fit 16 bits:
// a voice at volume step s now is at most at step ((s + 1) v - 1) / volume then, since the steps
// are the master volume times the channel's factors, rounded down. The worst ratio is taken over
// the steps that make a sum loud (from 1/16 of the loudest), with some room to spare; -1: none.
int FittingVolume(const std::array<uint16_t, 257>& table, uint16_t volume, int64_t peak) {
    std::array<double, 257> amplitude;
    for (size_t i = 0; i < table.size(); ++i) amplitude[i] = Amplitude(table[i]);
    const double room = kHeadroom * 32767.0;
    for (int v = int(volume) - 1; v >= 0; --v) {
        double worst = 0;
        bool fits = true;
        for (int step = kLoudStep; step < 256 && fits; ++step) {
            const int then = std::min(256, ((step + 1) * v - 1) / std::max<int>(volume, 1));
            worst = std::max(worst, amplitude[size_t(std::max(then, 0))] / amplitude[size_t(step)]);
            fits = double(peak) * worst <= room;  // the worst only grows: a miss is final
        }
        if (fits) return v;
    }
    return -1;
}

std::string Thousands(uint64_t n) {
    std::string digits = std::to_string(n), text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

}  // namespace

void Saturation::Add(const Song& s, uint16_t volume) {
    const pc::Pc& machine = s.Session.Machine;
    if (!machine.Card) return;
    const pc::Gf1Saturation& sat = machine.Card->Saturation();
    if (sat.Total() == 0) return;
    Samples += sat.Total();
    const int fits = FittingVolume(s.Session.Player.Engine.VolumeTable, volume, sat.Peak);
    Suggested = Suggested < 0 ? fits : std::min(Suggested, fits);
}

std::string Saturation::Text() const {
    if (Samples == 0) return "";
    std::string text = "; " + Thousands(Samples) + " samples saturated in the card";
    if (Suggested >= 0) text += " (try --volume " + std::to_string(Suggested) + ")";
    return text;
}

bool StdoutOk() {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "modplay: %s\n", host::FileError("standard output", errno ? errno : EIO).c_str());
    return false;
}

}  // namespace modplay
