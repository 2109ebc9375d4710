#include "host/terminal/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace host {

Progress::Progress(double expectedSeconds, std::FILE* stream)
    : Expected(expectedSeconds), Stream(stream), Terminal(isatty(fileno(stream)) == 1) {}

Progress::~Progress() { Done(); }

void Progress::OnFrame(const pc::Frame& frame) {
    if (frame.Number % 35) return;
    const double seconds = double(frame.Time) / double(pc::kNanosPerSecond);
    Show(Expected > 0 ? std::min(1.0, seconds / Expected) : 0, seconds);
}

void Progress::Show(double fraction, double seconds, double leftSeconds) {
    if (!Terminal) return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    constexpr int kWidth = 40;
    int filled = int(fraction * kWidth);
    std::fprintf(Stream, "\r[%.*s%*s] %3d%%  %6.1f s", filled, "########################################",
                 kWidth - filled, "", int(fraction * 100), seconds);
    if (leftSeconds >= 0) {
        const long left = long(std::ceil(std::min(leftSeconds, 359999.0)));
        std::fprintf(Stream, "  %ld:%02ld left ", left / 60, left % 60);
    }
    std::fflush(Stream);
    Shown = true;
}

void Progress::Done() {
    if (Shown) std::fprintf(Stream, "\n");
    Shown = false;
}

}  // namespace host
