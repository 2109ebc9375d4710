#include "host/terminal/progress.h"

#include <unistd.h>

#include <algorithm>

namespace host {

Progress::Progress(double expectedSeconds, std::FILE* stream)
    : Expected(expectedSeconds), Stream(stream), Terminal(isatty(fileno(stream)) == 1) {}

Progress::~Progress() { Done(); }

void Progress::OnFrame(const pc::Frame& frame) {
    if (frame.Number % 35) return;
    const double seconds = double(frame.Time) / double(pc::kNanosPerSecond);
    Show(Expected > 0 ? std::min(1.0, seconds / Expected) : 0, seconds);
}

void Progress::Show(double fraction, double seconds) {
    if (!Terminal) return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    constexpr int kWidth = 40;
    int filled = int(fraction * kWidth);
    std::fprintf(Stream, "\r[%.*s%*s] %3d%%  %6.1f s", filled, "########################################",
                 kWidth - filled, "", int(fraction * 100), seconds);
    std::fflush(Stream);
    Shown = true;
}

void Progress::Done() {
    if (Shown) std::fprintf(Stream, "\n");
    Shown = false;
}

}  // namespace host
