#include "interrupt.h"

#include <atomic>
#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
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
constexpr int ThreadSlots = 1024;

// Often enough that a wait entered late still ends well within half a
// second of Ctrl-C, seldom enough to cost nothing.
constexpr long ResendIntervalNanoseconds = 20000000;

sem_t interruptPosted;
pthread_t mainThread;

// The threads to wake besides the main one. The lock keeps a thread
// registered until the watcher has finished signalling it, so that no
// thread is signalled once it may have been joined.
pthread_mutex_t slotsLock = PTHREAD_MUTEX_INITIALIZER;
bool slotUsed[ThreadSlots];
pthread_t slotThread[ThreadSlots];

void SignalWaitingThreads() {
  pthread_kill(mainThread, SIGINT);
  pthread_mutex_lock(&slotsLock);
  for (int slot = 0; slot < ThreadSlots; ++slot)
    if (slotUsed[slot])
      pthread_kill(slotThread[slot], SIGINT);
  pthread_mutex_unlock(&slotsLock);
}

// A signal breaks off only a wait that has begun. A thread that looked at
// the flag just before Ctrl-C and then entered open or read would wait for
// ever, so every thread is signalled again and again until the process
// ends: whatever it entered late returns EINTR, and it sees the flag.
void *WatchForInterrupt(void *) {
  while (sem_wait(&interruptPosted) != 0) {
  }
  const struct timespec interval = {0, ResendIntervalNanoseconds};
  for (;;) {
    SignalWaitingThreads();
    nanosleep(&interval, nullptr);
  }
  return nullptr;
}

// SIGINT may land on any thread but the watcher. The main thread is
// signalled at once from here too, so that its wait ends even without a
// watcher, if none could be started.
void OnInterruptSignal(int) {
  const int savedErrno = errno;
  if (!interruptRequested.exchange(true)) {
    sem_post(&interruptPosted);
    if (!pthread_equal(pthread_self(), mainThread))
      pthread_kill(mainThread, SIGINT);
  }
  errno = savedErrno;
}

// The watcher starts with SIGINT blocked, so that the signal always lands on
// a thread whose wait it can break off.
void StartWatcher() {
  sem_init(&interruptPosted, 0, 0);
  sigset_t interrupt, previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, WatchForInterrupt, nullptr) == 0)
    pthread_detach(watcher);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
#endif

} // namespace

void CatchInterrupts() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  mainThread = pthread_self();
  StartWatcher();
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
  pthread_mutex_lock(&slotsLock);
  for (int candidate = 0; candidate < ThreadSlots && slot < 0; ++candidate) {
    if (!slotUsed[candidate]) {
      slotUsed[candidate] = true;
      slotThread[candidate] = pthread_self();
      slot = candidate;
    }
  }
  pthread_mutex_unlock(&slotsLock);
}

InterruptibleThread::~InterruptibleThread() {
  if (slot < 0)
    return;
  pthread_mutex_lock(&slotsLock);
  slotUsed[slot] = false;
  pthread_mutex_unlock(&slotsLock);
}
#endif

} // namespace tamvorn::tool
