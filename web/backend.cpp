/*
 * Connects the machine to the browser page and paces it by what the listener hears. OnAudio
 * resamples the sound and posts it to the page, whose playback position then serves as the time;
 * the wall clock takes over while no sound runs. OnFrame queues a frame with its machine time,
 * then gives the browser turns while the machine is too far ahead. PresentAt draws the newest
 * queued frame that is due and drops the older ones.
 */
#include "backend.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/core/frame_render.h"

// The browser's side, in page.js (Module.page).
// clang-format off
EM_JS(double, kyv_now_ms, (), { return performance.now(); });
EM_JS(int, kyv_sound_rate, (), { return Module.page.soundRate(); });
EM_JS(double, kyv_sound_queued, (), { return Module.page.soundQueued(); });
// slice copies the samples, so Flush can clear Out at once. The shift turns a byte address into an
// index of floats.
EM_JS(void, kyv_sound_post, (const float* samples, int frames, double endSeconds), {
    Module.page.soundPost(HEAPF32.slice(samples >> 2, (samples >> 2) + 2 * frames), endSeconds);
});
EM_JS(double, kyv_heard_at, (double atMs), { return Module.page.heardAt(atMs); });
EM_JS(int, kyv_paused, (), { return Module.page.paused() ? 1 : 0; });
// subarray is a view of the program's memory, not a copy, so its content changes when Draw fills
// Rgba again.
EM_JS(void, kyv_present, (const uint8_t* rgba, int width, int height, double seconds), {
    Module.page.present(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height, seconds);
});
EM_JS(int, kyv_quit_requested, (), { return Module.page.quitRequested() ? 1 : 0; });
EM_JS(int, kyv_frame_wanted, (double number), { return Module.page.frameWanted(number) ? 1 : 0; });
EM_JS(void, kyv_frame_take, (double number, const uint8_t* window, const uint8_t* dac, int reg09), {
    const raw = new Uint8Array(65536 + 768 + 1);
    raw.set(HEAPU8.subarray(window, window + 65536), 0);
    raw.set(HEAPU8.subarray(dac, dac + 768), 65536);
    raw[65536 + 768] = reg09;
    Module.page.frameTaken(number, raw);
});
EM_JS(void, kyv_trace, (double seconds, const char* event, int eventLength, const char* detail, int detailLength), {
    Module.page.trace(seconds, UTF8ToString(event, eventLength), UTF8ToString(detail, detailLength));
});
EM_JS(void, kyv_console_write, (const char* text, int length), {
    Module.page.consoleWrite(UTF8ToString(text, length));
});
EM_JS(void, kyv_console_clear, (), { Module.page.consoleClear(); });
// Suspends the C++ call until the page's promise resolves, so page code can run in the middle of
// OnFrame.
EM_ASYNC_JS(void, kyv_wait_browser, (), { await Module.page.nextTick(); });
// clang-format on

namespace web {

double NowMs() { return kyv_now_ms(); }
void WaitForBrowser() { kyv_wait_browser(); }
bool PagePaused() { return kyv_paused() != 0; }

void Sound::OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) {
    EndSeconds = double(end) / double(pc::kNanosPerSecond);
    if (!Running()) return;  // nobody hears it: the wall clock paces the machine meanwhile
    Converter->Put(stereo, frames, rateNum, rateDen, Out);
    // Out holds two floats per frame, so blocks go out from 2048 frames on; OnFrame flushes
    // smaller remainders.
    if (Out.size() >= 2 * 2048) Flush();
}

void Sound::Flush() {
    if (Out.empty()) return;
    // The resampler still holds some input, so the block ends before EndSeconds: 2.000 with 0.001
    // held is posted as 1.999.
    const double held = Converter ? Converter->HeldSeconds() : 0;
    kyv_sound_post(Out.data(), int(Out.size() / 2), EndSeconds - held);
    Out.clear();
}

// Also updates the state: a changed rate, or sound coming back after Rate was 0, builds a new
// resampler and drops samples made for the old rate. Call it before QueuedSeconds, which divides
// by Rate.
bool Sound::Running() {
    const int rate = kyv_sound_rate();
    if (rate <= 0) {
        Rate = 0;
        Out.clear();
        return false;
    }
    if (uint32_t(rate) != Rate) {
        Rate = uint32_t(rate);
        Converter = std::make_unique<Resampler>(double(Rate));
        Out.clear();
    }
    return true;
}

double Sound::QueuedSeconds() const {
    if (!Rate) return 0;
    const double held = Converter ? Converter->HeldSeconds() : 0;
    return (kyv_sound_queued() + double(Out.size() / 2)) / double(Rate) + held;
}

double PageClock::Heard(double machineSeconds) {
    if (Audio.Running()) {
        Anchored = false;
        return Audio.HeardSeconds();
    }
    const double now = NowMs();
    // The wall clock continues from the machine's position without a jump: at 12.5 s with now at
    // 20000, WallStartMs becomes 7500, and 16 ms later the result is 12.516.
    if (!Anchored) {
        Anchored = true;
        WallStartMs = now - machineSeconds * 1000.0;
    }
    return (now - WallStartMs) / 1000.0;
}

double PageClock::HeardAt(double atMs, double machineSeconds) {
    if (Audio.Running()) {
        Anchored = false;
        const double heard = kyv_heard_at(atMs);
        return std::isnan(heard) ? Audio.HeardSeconds() : heard;
    }
    Heard(machineSeconds);  // anchors the wall clock
    return (atMs - WallStartMs) / 1000.0;
}

bool PageClock::Ahead(double machineSeconds) {
    const double heard = Heard(machineSeconds);
    if (Audio.Running()) return Audio.QueuedSeconds() >= kSoundLeadSeconds;
    // the wall clock keeps the same lead, so the frames due at the next refreshes are there
    return machineSeconds > heard + kSoundLeadSeconds;
}

void Screen::Draw(Pending& frame) {
    Painter.Rgb(frame.Frame, kWidth, kHeight, Rgb);
    Rgba.resize(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0, n = size_t(kWidth) * kHeight; i < n; ++i) {
        Rgba[4 * i + 0] = Rgb[3 * i + 0];
        Rgba[4 * i + 1] = Rgb[3 * i + 1];
        Rgba[4 * i + 2] = Rgb[3 * i + 2];
        Rgba[4 * i + 3] = 0xFF;
    }
    ++Count.FramesDrawn;
    kyv_present(Rgba.data(), kWidth, kHeight, frame.Seconds);
}

// Counts from the front up to the first frame still to come, so Waiting must be in time order.
// With frames at 1.00, 1.02 and 1.04 and heard at 1.03, the frame at 1.02 is drawn, 1.00 counts as
// skipped and 1.04 stays. Used frames go to Spare for their buffers.
bool Screen::PresentDue(double heard) {
    size_t due = 0;
    while (due < Waiting.size() && Waiting[due].Seconds <= heard) ++due;
    if (due == 0) return false;
    Count.FramesSkipped += due - 1;
    Draw(Waiting[due - 1]);
    for (size_t i = 0; i < due; ++i) {
        Spare.push_back(std::move(Waiting.front()));
        Waiting.pop_front();
    }
    while (Spare.size() > 4) Spare.pop_back();
    return true;
}

Screen::Refresh Screen::PresentAt(double atMs) {
    if (PresentDue(Clock.HeardAt(atMs, MachineSeconds))) {
        ++Count.FramesShown;
        return Refresh::NewFrame;
    }
    // An empty queue means the machine has not delivered in time; otherwise the next frame is not
    // due yet and the old picture stays.
    return Waiting.empty() ? Refresh::Behind : Refresh::Repeated;
}

void Screen::PresentAll() {
    if (PresentDue(1e300)) ++Count.FramesShown;
}

bool Screen::PassOnQuit() {
    if (!QuitSent && kyv_quit_requested()) {
        QuitSent = true;
        Machine.QuitPending = true;
    }
    return QuitSent;
}

void Screen::OnFrame(const pc::Frame& frame) {
    PassOnQuit();
    if (kyv_frame_wanted(double(frame.Number)))
        kyv_frame_take(double(frame.Number), frame.Window, frame.Dac, frame.MaxScanLine);

    // The frame waits as it is; it is drawn only if a refresh shows it.
    const double seconds = double(frame.Time) / double(pc::kNanosPerSecond);
    // Set before the loop below, because PresentAt may run during a wait and anchors the clock
    // with it.
    MachineSeconds = seconds;
    Pending next;
    if (!Spare.empty()) {
        next = std::move(Spare.back());
        Spare.pop_back();
    }
    // Gives the queued frame its own copy of the data; a null source stays null. Moving next into
    // Waiting keeps these pointers valid, since a moved vector keeps its storage, but a copied
    // Pending would still point into the buffers of its source.
    auto keep = [](std::vector<uint8_t>& to, const uint8_t* from, size_t size) -> const uint8_t* {
        if (!from) return nullptr;
        to.assign(from, from + size);
        return to.data();
    };
    next.Seconds = seconds;
    next.Frame = frame;
    next.Frame.Window = keep(next.Window, frame.Window, 65536);
    next.Frame.Dac = keep(next.Dac, frame.Dac, 768);
    next.Frame.Text = keep(next.Text, frame.Text, 4000);
    Waiting.push_back(std::move(next));
    // Where no refresh takes them (a hidden tab) the oldest go unseen.
    constexpr size_t kMostWaiting = 64;
    while (Waiting.size() > kMostWaiting) {
        Waiting.pop_front();
        ++Count.FramesSkipped;
    }

    constexpr double kLongestBusyMs = 100;  // a machine that falls behind still lets the page live
    for (;;) {
        Audio.Flush();
        if (PagePaused()) {
            // Without this the wall clock would count the pause as time heard.
            Clock.Unanchor();
            WaitForBrowser();
            LastYieldMs = NowMs();
            if (PassOnQuit()) break;
            continue;
        }
        // Goes on at once only if the lead is not yet reached and the last yield is under 100 ms
        // ago. After a yield forced by the time limit alone, the next pass normally leaves here.
        if (!Clock.Ahead(seconds) && NowMs() - LastYieldMs < kLongestBusyMs) break;
        WaitForBrowser();
        LastYieldMs = NowMs();
        if (PassOnQuit()) break;  // towards the ending a frame waits one turn at most
    }
}

void PageTrace::OnTrace(pc::VTime time, std::string_view event, std::string_view detail) {
    kyv_trace(double(time) / double(pc::kNanosPerSecond), event.data(), int(event.size()), detail.data(),
              int(detail.size()));
}

uint16_t PageConsole::Write(std::string_view text) {
    kyv_console_write(text.data(), int(text.size()));
    return 0;
}

void PageConsole::Clear() { kyv_console_clear(); }

}  // namespace web
