#include "modplay/song.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    case player::LoadStatus::UnknownFormat: return "not a MOD, S3M or XM file";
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

void StartSong(Song& s, const Options& o, pc::AudioSink* sink) {
    session::StartSettings settings;
    settings.Separation = o.Separation;
    settings.CardTimer = !o.PcTimer;
    settings.ExactTempo = o.ExactTempo;
    settings.Muted = o.Solo ? ~o.Solo : o.Muted;
    settings.Order = o.Order;
    s.Session.Start(sink, settings);
}

std::string ClippedText(const Options& o, const host::SoundShaper& shaper) {
    if (o.GainDb == 0 && shaper.Clipped() == 0) return "";
    return "; " + std::to_string(shaper.Clipped()) + " samples clipped";
}

bool StdoutOk() {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "modplay: %s\n", host::FileError("standard output", errno ? errno : EIO).c_str());
    return false;
}

}  // namespace modplay
