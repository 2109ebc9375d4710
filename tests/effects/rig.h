// A machine for the effects tests: the PC, the effects' data area and a frame sink that counts
// the retraces a part takes and keeps copies of the frames asked for.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "effects/effects.h"
#include "pc/pc.h"
#include "screen/screen.h"

namespace effects_test {

struct Snapshot {
    std::vector<uint8_t> Window;  // the whole 64 KiB, hidden part included
    std::array<uint8_t, 768> Dac = {};
    uint8_t MaxScanLine = 0;
    uint8_t Pixel(int x, int y) const { return Window[uint16_t(320 * y + x)]; }
};

class Grabber : public pc::FrameSink {
public:
    void OnFrame(const pc::Frame& f) override {
        ++Shown;
        if (OnEach) OnEach(Shown, f);
        if (Wanted.count(Shown)) {
            Snapshot s;
            s.Window.assign(f.Window, f.Window + 0x10000);
            std::copy(f.Dac, f.Dac + 768, s.Dac.begin());
            s.MaxScanLine = f.MaxScanLine;
            Got[Shown] = std::move(s);
        }
    }
    uint64_t Shown = 0;             // retraces since the sink was installed
    std::set<uint64_t> Wanted;      // by that count, 1 = the first retrace
    std::map<uint64_t, Snapshot> Got;
    std::function<void(uint64_t, const pc::Frame&)> OnEach;
};

struct Rig {
    Rig() { Pc.Video.Sink = &Frames; }
    // The screen the show hands over: mode 13h, cleared, standard palette.
    void Mode13() { screen::SetVideoMode(Pc, 0x13); }
    uint8_t& At(uint16_t offset) { return pc::Seg(Pc, screen::kVgaSegment)[offset]; }
    uint8_t& Pixel(int x, int y) { return At(uint16_t(320 * y + x)); }
    const uint8_t* Dac(int entry) const { return &Pc.Video.Dac[entry * 3]; }
    uint8_t MaxScanLine() const { return Pc.Video.Crtc[0x09]; }

    pc::Pc Pc;
    effects::Effects Fx;
    Grabber Frames;
};

}  // namespace effects_test
