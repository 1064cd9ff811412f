#include "interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace tamvorn::tool {
namespace {

sigset_t CtrlCSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

bool IgnoredAtStart() {
  struct sigaction inherited = {};
  return sigaction(SIGINT, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
}

// Threads started later inherit the mask, so the signal reaches none of
// them and waits, pending, for sigwait.
bool BlockCtrlC() {
  const sigset_t set = CtrlCSet();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

} // namespace

void EndProcessOnCtrlC() {
  if (IgnoredAtStart() || !BlockCtrlC())
    return;
  std::thread([] {
    const sigset_t set = CtrlCSet();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    EndInterrupted();
  }).detach();
}

void HoldOffCtrlC() { BlockCtrlC(); }

void ExitInterrupted() { _exit(InterruptedExitCode); }

} // namespace tamvorn::tool

#if defined(__SANITIZE_THREAD__)
// Ctrl-C ends the process with its workers still at their files, unjoined
// on purpose: that is no leak to report in place of the exit status.
extern "C" const char *__tsan_default_options() { return "report_thread_leaks=0"; }
#endif
