#include "host/core/stop_signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace host {

namespace {

// A handler reaches only what lives outside any object; there is one set per process anyway.
volatile std::sig_atomic_t gStopSignal = 0;
std::atomic<void (*)()> gForcedExitHook{nullptr};
bool gInstalled = false;

constexpr int kTemporarySlots = 16;
std::atomic<const char*> gTemporaries[kTemporarySlots];

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Only async-signal-safe calls: the hook (which must be), unlink and _exit.
void OnStopSignal(int signal) {
    if (gStopSignal == 0) {
        gStopSignal = signal;
        return;
    }
    if (auto hook = gForcedExitHook.load()) hook();
    for (auto& slot : gTemporaries)
        if (const char* path = slot.exchange(nullptr)) unlink(path);
    _exit(128 + gStopSignal);
}

}  // namespace

void InstallStopSignals() {
    if (gInstalled) return;
    gInstalled = true;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = 0;  // no SA_RESTART: blocked reads come back with EINTR
    for (int s : kStopSignals) sigaction(s, &action, nullptr);
}

bool StopRequested() { return gStopSignal != 0; }
int StopSignal() { return gStopSignal; }
int StopExitCode() { return gStopSignal ? 128 + gStopSignal : 0; }
void ClearStopRequest() { gStopSignal = 0; }

void SetForcedExitHook(void (*hook)()) { gForcedExitHook = hook; }

int RegisterTemporary(const char* path) {
    for (int i = 0; i < kTemporarySlots; ++i) {
        const char* expected = nullptr;
        if (gTemporaries[i].compare_exchange_strong(expected, path)) return i;
    }
    return -1;
}

void UnregisterTemporary(int slot) {
    if (slot >= 0 && slot < kTemporarySlots) gTemporaries[slot] = nullptr;
}

}  // namespace host
