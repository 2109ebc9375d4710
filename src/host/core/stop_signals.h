// Ending a run on request. SIGINT, SIGTERM, SIGHUP and SIGQUIT only set a flag that the render
// loops poll; the program then completes its files (a valid WAV, a closed video) and leaves with
// StopExitCode(): 128 + the signal, so 130 for Ctrl-C and 143 for SIGTERM, and a script can
// tell a partial render from a whole one. A second signal means the loop is not getting there:
// the forced-exit hook runs (the terminal's restore), the temporaries of unfinished outputs are
// removed, and the process leaves at once with the same code.
#pragma once

namespace host {

// Installs the handlers (once; later calls do nothing). Without SA_RESTART, so a blocking
// read or wait returns EINTR and its caller can look at the flag.
void InstallStopSignals();
bool StopRequested();
// The first stop signal's number; 0 when none came.
int StopSignal();
// 128 + StopSignal(); 0 when none came.
int StopExitCode();
// Forgets a stop request (for tests that raise one on purpose).
void ClearStopRequest();

// An async-signal-safe routine run before a forced exit; nullptr for none.
void SetForcedExitHook(void (*hook)());

// Temporaries a forced exit removes: Register keeps the pointer (the caller keeps the string
// alive and unchanged) and gives a slot, or -1 when all are taken; Unregister frees the slot.
int RegisterTemporary(const char* path);
void UnregisterTemporary(int slot);

}  // namespace host
