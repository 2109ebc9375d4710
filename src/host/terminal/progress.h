// The progress of a headless run, on standard error.
#pragma once
#include <cstdio>
#include <string_view>

#include "pc/outputs.h"

namespace host {

// A bar on standard error: virtual seconds done of an expected total. It ends its line when the
// show returns to text mode, before the farewell comes out. Its carriage-return updates are for a
// terminal: into a file or a pipe it writes nothing.
class Progress : public pc::FrameSink, public pc::TraceSink {
public:
    explicit Progress(double expectedSeconds, std::FILE* stream = stderr);
    ~Progress() override;
    void OnFrame(const pc::Frame& frame) override;
    void OnTrace(pc::VTime, std::string_view event, std::string_view detail) override {
        if (event == "mode" && detail == "3") Done();
    }
    // Draws the bar at `fraction` (0..1) of the way, with the virtual seconds done.
    void Show(double fraction, double seconds);
    void Done();

private:
    double Expected;
    std::FILE* Stream;
    bool Terminal;
    bool Shown = false;
};

}  // namespace host
