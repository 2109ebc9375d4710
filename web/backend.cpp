#include "backend.h"

#include <emscripten.h>

#include <algorithm>

#include "host/core/frame_render.h"

// The browser's side, in page.js (Module.page).
// clang-format off
EM_JS(double, kyv_now_ms, (), { return performance.now(); });
EM_JS(int, kyv_sound_rate, (), { return Module.page.soundRate(); });
EM_JS(double, kyv_sound_queued, (), { return Module.page.soundQueued(); });
EM_JS(void, kyv_sound_post, (const float* samples, int frames), {
    Module.page.soundPost(HEAPF32.slice(samples >> 2, (samples >> 2) + 2 * frames));
});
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
EM_ASYNC_JS(void, kyv_wait_browser, (), { await Module.page.nextTick(); });
// clang-format on

namespace web {

double NowMs() { return kyv_now_ms(); }
void WaitForBrowser() { kyv_wait_browser(); }

void Sound::OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) {
    EndSeconds = double(end) / double(pc::kNanosPerSecond);
    if (!Running()) return;  // nobody hears it: the wall clock paces the machine meanwhile
    Converter->Put(stereo, frames, rateNum, rateDen, Out);
    if (Out.size() >= 2 * 2048) Flush();
}

void Sound::Flush() {
    if (Out.empty()) return;
    kyv_sound_post(Out.data(), int(Out.size() / 2));
    Out.clear();
}

bool Sound::Running() {
    const int rate = kyv_sound_rate();
    if (rate <= 0) {
        Rate = 0;
        Out.clear();
        return false;
    }
    if (uint32_t(rate) != Rate) {
        Rate = uint32_t(rate);
        Converter = std::make_unique<LinearResampler>(double(Rate));
        Out.clear();
    }
    return true;
}

double Sound::QueuedSeconds() const {
    if (!Rate) return 0;
    return (kyv_sound_queued() + double(Out.size() / 2)) / double(Rate);
}

double PageClock::Heard(double machineSeconds) {
    if (Audio.Running()) {
        Anchored = false;
        return Audio.HeardSeconds();
    }
    const double now = NowMs();
    if (!Anchored) {
        Anchored = true;
        WallStartMs = now - machineSeconds * 1000.0;
    }
    return (now - WallStartMs) / 1000.0;
}

bool PageClock::Ahead(double machineSeconds) {
    const double heard = Heard(machineSeconds);
    if (Audio.Running()) return Audio.QueuedSeconds() >= kSoundLeadSeconds;
    return machineSeconds > heard;
}

void Screen::PresentDue(double heard) {
    bool due = false;
    double seconds = 0;
    while (!Waiting.empty() && Waiting.front().Seconds <= heard) {
        if (due) Spare.push_back(std::move(Shown));
        Shown = std::move(Waiting.front().Rgba);
        seconds = Waiting.front().Seconds;
        Waiting.pop_front();
        due = true;
    }
    if (due) kyv_present(Shown.data(), kWidth, kHeight, seconds);
}

void Screen::PresentAll() { PresentDue(1e300); }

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

    const double seconds = double(frame.Time) / double(pc::kNanosPerSecond);
    Pending next{seconds, {}};
    if (!Spare.empty()) {
        next.Rgba = std::move(Spare.back());
        Spare.pop_back();
    }
    Painter.Rgb(frame, kWidth, kHeight, Rgb);
    next.Rgba.resize(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0, n = size_t(kWidth) * kHeight; i < n; ++i) {
        next.Rgba[4 * i + 0] = Rgb[3 * i + 0];
        next.Rgba[4 * i + 1] = Rgb[3 * i + 1];
        next.Rgba[4 * i + 2] = Rgb[3 * i + 2];
        next.Rgba[4 * i + 3] = 0xFF;
    }
    Waiting.push_back(std::move(next));

    constexpr double kLongestBusyMs = 100;  // a machine that falls behind still lets the page live
    for (;;) {
        Audio.Flush();
        PresentDue(Clock.Heard(seconds));
        if (!Clock.Ahead(seconds) && NowMs() - LastYieldMs < kLongestBusyMs) break;
        WaitForBrowser();
        LastYieldMs = NowMs();
        if (PassOnQuit()) break;  // towards the ending a frame waits one turn at most
    }
    while (Spare.size() > 4) Spare.pop_back();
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
