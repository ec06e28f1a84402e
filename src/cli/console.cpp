#include "cli/console.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "cli/failure.h"

namespace lanternox {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The state a signal handler needs: the temporary file to remove, and whether it holds a
// partial output.
const char* volatile pending_temporary = nullptr;
volatile sig_atomic_t pending_holds_output = 0;

extern "C" void EndOnSignal(int) {
  static const char kRemoved[] = "Lanternox: Interrupted; the partial output was removed.\n";
  static const char kInterrupted[] = "Lanternox: Interrupted.\n";
  const char* temporary = pending_temporary;
  if (temporary != nullptr) unlink(temporary);
  const bool removed_output = temporary != nullptr && pending_holds_output != 0;
  const char* line = removed_output ? kRemoved : kInterrupted;
  const size_t length = removed_output ? sizeof kRemoved - 1 : sizeof kInterrupted - 1;
  // Nothing is left to do if standard output is gone.
  [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, line, length);
  _exit(kExitFailure);
}

void SetEndingSignals(void (*handler)(int)) {
  for (int signal : kEndingSignals) std::signal(signal, handler);
}

sigset_t EndingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void PrepareConsoleAndSignals() {
  // Line by line, so that a signal's line never overtakes lines still in the buffer; the
  // progress lines, which end in a carriage return, are flushed where they are printed.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  CatchEndingSignals();
  // Past a file size limit a write then fails with EFBIG, like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
}

void SetPendingTemporary(const char* name, bool holds_output) {
  pending_temporary = name;
  pending_holds_output = holds_output ? 1 : 0;
}

EndingSignalsHeld::EndingSignalsHeld() {
  const sigset_t set = EndingSet();
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld() {
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void IgnoreEndingSignals() {
  // Ignoring a signal also drops it where it is pending.
  SetEndingSignals(SIG_IGN);
}

void CatchEndingSignals() {
  SetEndingSignals(EndOnSignal);
}

}  // namespace lanternox
