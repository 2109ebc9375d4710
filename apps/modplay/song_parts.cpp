/*
 * Works out what to play before anything sounds: the options and the loaded song give a list of
 * parts, each carrying a length scan of its own. The subsong search always starts at order 0, and
 * a start at a given order gets a separate scan from there. The length texts are made from those
 * scans.
 */
#include "modplay/song_parts.h"

#include <cmath>
#include <cstdio>

namespace modplay {

player::ScanSettings ScanSettingsFor(const Options& o, uint16_t startOrder) {
    player::ScanSettings s;
    s.StartOrder = startOrder;
    s.ExactTempo = o.ExactTempo;
    s.PcTimer = o.PcTimer;
    s.LimitSeconds = kMaxSongSeconds;
    return s;
}

std::vector<SongPart> Subsongs(const Options& o, const player::Player& p, pc::Pc& pc) {
    const std::vector<player::Subsong> found = player::FindSubsongs(p, pc, ScanSettingsFor(o, 0));
    std::vector<SongPart> parts;
    for (size_t i = 0; i < found.size(); ++i) {
        SongPart part;
        part.Subsong = int(i) + 1;
        part.SubsongCount = int(found.size());
        part.StartOrder = found[i].StartOrder;
        // Only later subsongs need a jump; the first plays from the song's own start.
        part.Jump = i > 0;
        part.Scan = found[i].Scan;
        parts.push_back(part);
    }
    return parts;
}

bool PickParts(const Options& o, const player::Player& p, pc::Pc& pc, std::vector<SongPart>& parts,
               std::string& error) {
    std::vector<SongPart> all = Subsongs(o, p, pc);
    // A start order wins over both subsong choices; the full list is then used only for its count.
    if (o.Order >= 0) {
        SongPart part;
        part.Subsong = 0;
        part.SubsongCount = int(all.size());
        part.StartOrder = uint16_t(o.Order);
        part.Jump = true;
        part.Scan = player::ScanPlay(p, pc, ScanSettingsFor(o, part.StartOrder));
        parts = {part};
        return true;
    }
    if (o.AllSubsongs) {
        parts = all;
        return true;
    }
    // Unset means the first. As `wanted` is at least 1, the index below cannot go under 0.
    const int wanted = o.Subsong > 0 ? o.Subsong : 1;
    if (wanted > int(all.size())) {
        error = all.size() == 1 ? std::string("one subsong") : std::to_string(all.size()) + " subsongs";
        return false;
    }
    parts = {all[size_t(wanted - 1)]};
    return true;
}

std::string FormatLength(double seconds) {
    // The negated test catches NaN as well as negative values.
    if (!(seconds > 0)) seconds = 0;
    // The small addend keeps a sum that fell just short of a tenth from losing it: 97.99999999 s
    // gives 980 tenths, shown as 1:38.0 and not 1:37.9.
    const long tenths = long(std::floor(seconds * 10 + 1e-6));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, (tenths / 10) % 60, tenths % 10);
    return text;
}

std::string LengthText(const SongPart& part) {
    if (part.Scan.End == player::ScanEnd::Limit) return FormatLength(part.Seconds()) + " or more";
    return FormatLength(part.Seconds());
}

}  // namespace modplay
