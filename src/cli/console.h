// The run's console and its ending signals: standard output line by line, and SIGINT,
// SIGTERM and SIGHUP ending the run with one line and exit code 13, removing a temporary
// output if one exists.
#pragma once

#include <signal.h>

namespace lanternox {

// From the start of the run: complete console lines are never lost, the ending signals end
// the run as above, and a file size limit makes a write fail instead of killing the process.
void PrepareConsoleAndSignals();

// The temporary output a signal must remove, or null, and whether the output is being
// written into it (then the signal's line says that the partial output was removed; before,
// the file is the empty probe of the output's name). Set and cleared only while the ending
// signals are held, so that a handler never sees it half made.
void SetPendingTemporary(const char* name, bool holds_output);

// Blocks the ending signals for its lifetime.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Once the output is in place the run has succeeded: from here an ending signal, one already
// pending included, is ignored, until CatchEndingSignals (the copy benchmark may still be
// interrupted).
void IgnoreEndingSignals();
void CatchEndingSignals();

}  // namespace lanternox
