#include "pc/clock.h"

namespace pc {

Scheduler::EventId Scheduler::At(VTime t, Callback fn) {
    if (t < Time) t = Time;
    EventId id{t, Sequence++};
    Events.emplace(id, std::move(fn));
    return id;
}

void Scheduler::Cancel(const EventId& id) { Events.erase(id); }

VTime Scheduler::NextEventTime() const { return Events.empty() ? -1 : Events.begin()->first.first; }

void Scheduler::RemoveStream(uint64_t id) {
    for (auto it = Streams.begin(); it != Streams.end(); ++it)
        if (it->first == id) {
            Streams.erase(it);
            return;
        }
}

void Scheduler::RenderStreams(VTime t) {
    for (auto& s : Streams) s.second(t);
}

void Scheduler::AdvanceTo(VTime t) {
    while (!Events.empty() && Events.begin()->first.first <= t) {
        auto it = Events.begin();
        VTime due = it->first.first;
        Callback fn = std::move(it->second);
        Events.erase(it);
        if (due > Time) {
            RenderStreams(due);
            Time = due;
        }
        fn();
    }
    if (t > Time) {
        RenderStreams(t);
        Time = t;
    }
}

void Scheduler::RunNextEvent() {
    VTime next = NextEventTime();
    if (next >= 0) AdvanceTo(next);
}

}  // namespace pc
