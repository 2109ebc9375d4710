/*
 * Connect tests which lists are empty when called, so sinks are attached first; one attached later
 * to an empty list gets nothing until Connect runs again.
 */
#include "host/core/outputs.h"

#include <algorithm>

#include "pc/pc.h"

namespace host {

void Outputs::Connect(pc::Pc& pc) {
    pc.Video.Sink = Frames.empty() ? nullptr : this;
    pc.Audio = Sounds.empty() ? nullptr : this;
    pc.Trace = Traces.empty() ? nullptr : this;
}

bool Outputs::Failed() const {
    return std::any_of(Writers.begin(), Writers.end(), [](const OutputWriter* w) { return !w->Ok(); });
}

std::vector<std::string> Outputs::Finish() {
    std::vector<std::string> errors;
    // Taken once before the loop: a writer failing in Finish does not cause later ones to be
    // discarded.
    const bool failed = Failed();
    for (OutputWriter* w : Writers) {
        if (!failed) {
            if (!w->Finish()) errors.push_back(w->Error());
        } else {
            if (!w->Ok()) errors.push_back(w->Error());
            w->Discard();
        }
    }
    return errors;
}

}  // namespace host
