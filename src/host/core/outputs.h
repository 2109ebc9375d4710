// Everything a run sends its frames, sound and trace to, attached to the machine in one place.
// Attach takes any sink and hands it the streams its type takes (a FrameSink the frames, an
// AudioSink the sound, a TraceSink the trace, in the order attached); an OutputWriter among them
// is also finished or discarded with the others at the end.
#pragma once
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/core/output_writer.h"
#include "pc/outputs.h"

namespace pc {
struct Pc;
}

namespace host {

class Outputs : public pc::FrameSink, public pc::AudioSink, public pc::TraceSink {
public:
    template <typename Sink>
    Sink& Attach(Sink& sink) {
        if constexpr (std::is_base_of_v<pc::FrameSink, Sink>) Frames.push_back(&sink);
        if constexpr (std::is_base_of_v<pc::AudioSink, Sink>) Sounds.push_back(&sink);
        if constexpr (std::is_base_of_v<pc::TraceSink, Sink>) Traces.push_back(&sink);
        if constexpr (std::is_base_of_v<OutputWriter, Sink>) Writers.push_back(&sink);
        return sink;
    }
    // The sound no longer goes to `sink` (its file ends here); the other streams still do.
    void StopSound(const pc::AudioSink* sink) { std::erase(Sounds, sink); }
    // Makes this the machine's frame, sound and trace sink, each only when something takes it.
    void Connect(pc::Pc& pc);

    // True once a writer has failed.
    bool Failed() const;
    // Finishes every writer when none has failed, else discards them all; the errors, one line
    // each, in the order the writers were attached.
    std::vector<std::string> Finish();

    void OnFrame(const pc::Frame& frame) override {
        for (auto* s : Frames) s->OnFrame(frame);
    }
    void OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime end) override {
        for (auto* s : Sounds) s->OnAudio(stereo, frames, rateNum, rateDen, end);
    }
    void OnTrace(pc::VTime time, std::string_view event, std::string_view detail) override {
        for (auto* s : Traces) s->OnTrace(time, event, detail);
    }

private:
    std::vector<pc::FrameSink*> Frames;
    std::vector<pc::AudioSink*> Sounds;
    std::vector<pc::TraceSink*> Traces;
    std::vector<OutputWriter*> Writers;
};

}  // namespace host
