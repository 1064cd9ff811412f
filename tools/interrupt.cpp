#include "interrupt.h"

#include <atomic>
#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

namespace tamvorn::tool {
namespace {

std::atomic<bool> interruptRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
    return FALSE;
  interruptRequested.store(true);
  return TRUE;
}
#else
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

constexpr int ThreadSlots = 1024;

// The threads to wake, each slot free (0) or holding a live thread (1).
// Slots are only ever read by the handler on the main thread, which joins
// the others, so a thread it signals has not been joined yet.
std::atomic<int> slotState[ThreadSlots];
pthread_t slotThread[ThreadSlots];
pthread_t mainThread;

void SignalRegisteredThreads() {
  for (int slot = 0; slot < ThreadSlots; ++slot)
    if (slotState[slot].load() == 1 && !pthread_equal(slotThread[slot], pthread_self()))
      pthread_kill(slotThread[slot], SIGINT);
}

// Often enough that a wait entered late still ends well within half a
// second of Ctrl-C, seldom enough to cost nothing.
constexpr long ResendIntervalNanoseconds = 20000000;

timer_t resendTimer;
bool resendTimerMade = false;

// A timer, not a thread: it costs nothing until Ctrl-C, and keeps no thread
// alive to be waited for at exit. It signals the main thread alone.
void MakeResendTimer() {
  struct sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGINT;
  event.sigev_notify_thread_id = gettid();
  resendTimerMade = timer_create(CLOCK_MONOTONIC, &event, &resendTimer) == 0;
}

// A signal breaks off only a wait that has begun. A thread that looked at
// the flag just before Ctrl-C and then entered open or read would wait for
// ever, so from the first Ctrl-C on the signal comes again and again until
// the process ends: whatever a thread entered late returns EINTR, and it
// sees the flag.
void StartResending() {
  if (!resendTimerMade)
    return;
  struct itimerspec every = {};
  every.it_interval.tv_nsec = ResendIntervalNanoseconds;
  every.it_value.tv_nsec = ResendIntervalNanoseconds;
  timer_settime(resendTimer, 0, &every, nullptr);
}

// SIGINT may land on any thread; it is passed to the main thread, and from
// there to every registered one, so that each blocked call returns EINTR.
void OnInterruptSignal(int) {
  const int savedErrno = errno;
  const bool first = !interruptRequested.exchange(true);
  if (first)
    StartResending();
  if (!pthread_equal(pthread_self(), mainThread)) {
    if (first)
      pthread_kill(mainThread, SIGINT);
  } else {
    SignalRegisteredThreads();
  }
  errno = savedErrno;
}
#endif

} // namespace

void CatchInterrupts() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  // A shell starts a script's background jobs with SIGINT ignored, so that
  // Ctrl-C reaches only the job in the foreground: keep it so.
  struct sigaction inherited = {};
  if (sigaction(SIGINT, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
    return;
  mainThread = pthread_self();
  MakeResendTimer();
  // No SA_RESTART: a wait in open or read must end, not start again.
  struct sigaction action = {};
  action.sa_handler = OnInterruptSignal;
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
#endif
}

bool Interrupted() { return interruptRequested.load(); }

#if defined(_WIN32)
InterruptibleThread::InterruptibleThread() : slot(-1) {}
InterruptibleThread::~InterruptibleThread() {}
#else
InterruptibleThread::InterruptibleThread() : slot(-1) {
  for (int candidate = 0; candidate < ThreadSlots; ++candidate) {
    int expected = 0;
    // Claimed as 2 while the thread is written in, so that the handler
    // never sees a half-written slot.
    if (slotState[candidate].compare_exchange_strong(expected, 2)) {
      slotThread[candidate] = pthread_self();
      slotState[candidate].store(1);
      slot = candidate;
      break;
    }
  }
}

InterruptibleThread::~InterruptibleThread() {
  if (slot >= 0)
    slotState[slot].store(0);
}
#endif

} // namespace tamvorn::tool
