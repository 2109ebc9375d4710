// The web back-end: the page's canvas and sound for the emulated machine. The page (page.js)
// supplies the browser's side; these classes call it through a few small JavaScript functions.
//
// Sound goes to the page resampled to its sound rate; the page's queue (an audio worklet, or a
// script processor where there is none) reports what it has played, so `HeardSeconds` is the
// virtual time being heard now. At each retrace start the machine hands control back to the
// browser until the sound queued ahead of what is heard is short of a small lead. Frames wait
// in a queue of their own, as the machine left them; at each screen refresh the page asks for
// the frame due at that refresh's presentation time (read from its smoothed sound clock), and
// only that frame is drawn. While no sound runs (the browser has not allowed it yet) the wall
// clock paces the machine instead.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/core/frame_render.h"
#include "pc/console.h"
#include "pc/outputs.h"
#include "pc/pc.h"
#include "resampler.h"

namespace web {

// How far the machine's sound runs ahead of what is heard.
constexpr double kSoundLeadSeconds = 0.08;

// Milliseconds of the browser's monotonic clock.
double NowMs();
// Hands control to the browser until its next animation frame (or a short timeout where
// animation frames are held back, as in a hidden tab).
void WaitForBrowser();
// True while the viewer has paused the page's sound and machine.
bool PagePaused();

class Sound : public pc::AudioSink {
public:
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override;
    // Hands what is resampled so far to the page.
    void Flush();
    // True while the page's sound runs: the sound is heard and paces the machine.
    bool Running();
    // Seconds of sound handed over (or waiting to be) and not yet heard.
    double QueuedSeconds() const;
    // The virtual time being heard now.
    double HeardSeconds() const { return EndSeconds - QueuedSeconds(); }
    // Virtual seconds at the end of the sound received.
    double EndSeconds = 0;

private:
    uint32_t Rate = 0;
    std::unique_ptr<Resampler> Converter;
    std::vector<float> Out;
};

// The page's clock for the machine: the sound's heard time while the sound runs, else the wall
// clock, anchored where the machine was when the sound stopped (or before it started).
class PageClock {
public:
    explicit PageClock(Sound& sound) : Audio(sound) {}
    // The virtual seconds the viewer is at; `machineSeconds` anchors the wall clock.
    double Heard(double machineSeconds);
    // The virtual seconds the viewer will be at when the browser's clock reads `atMs`: the
    // page's smoothed sound clock, or the wall clock where no sound runs.
    double HeardAt(double atMs, double machineSeconds);
    // True when the machine at `machineSeconds` is far enough ahead to wait for the browser.
    bool Ahead(double machineSeconds);
    // Forgets the wall clock's anchor (after a pause).
    void Unanchor() { Anchored = false; }

private:
    Sound& Audio;
    bool Anchored = false;
    double WallStartMs = 0;
};

// The canvas: the machine's frames wait as they were displayed; at each screen refresh the
// page presents the one due, drawn by the shared frame renderer. Frames passed over are never
// drawn.
class Screen : public pc::FrameSink {
public:
    static constexpr int kWidth = 640, kHeight = 400;
    // What a refresh did.
    enum class Refresh { NewFrame = 1, Repeated = 0, Behind = 2 };
    // Counts over the run.
    struct Counts {
        uint64_t FramesShown = 0, FramesSkipped = 0, FramesDrawn = 0;
    };

    Screen(Sound& sound, pc::Pc& machine) : Audio(sound), Clock(sound), Machine(machine) {}
    void OnFrame(const pc::Frame& frame) override;
    // The refresh presented when the browser's clock reads `atMs`: shows the latest frame due
    // then. Repeated when the picture stays because the next frame is not due; Behind when
    // it stays because the machine has not made the next frame yet.
    Refresh PresentAt(double atMs);
    // Presents what is still waiting (the end of the run).
    void PresentAll();
    // The virtual seconds the viewer is at.
    double Heard() { return Clock.HeardAt(NowMs(), MachineSeconds); }
    const Counts& Counted() const { return Count; }

private:
    struct Pending {
        double Seconds = 0;
        pc::Frame Frame;
        std::vector<uint8_t> Window, Dac, Text;
    };
    bool PresentDue(double heard);
    void Draw(Pending& frame);
    // Hands the viewer's quit request (Esc) on to the machine, once; true once it has.
    bool PassOnQuit();

    Sound& Audio;
    PageClock Clock;
    pc::Pc& Machine;
    bool QuitSent = false;
    double LastYieldMs = 0;
    double MachineSeconds = 0;
    host::FrameRenderer Painter;
    std::vector<uint8_t> Rgb, Rgba;
    std::deque<Pending> Waiting;
    std::vector<Pending> Spare;
    Counts Count;
};

// The show's trace events go to the page (the part being shown).
class PageTrace : public pc::TraceSink {
public:
    void OnTrace(pc::VTime time, std::string_view event, std::string_view detail) override;
};

// Text the program writes goes to the page; there are no keys to read.
class PageConsole : public pc::Console {
public:
    int ReadKey() override { return -1; }
    bool ReadLine(std::string&) override { return false; }
    uint16_t Write(std::string_view text) override;
    void SetTextColor(uint8_t) override {}
    void Clear() override;
};

}  // namespace web
