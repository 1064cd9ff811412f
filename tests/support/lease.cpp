/*
 * Forks a child that takes a write lease on a file and holds it until another open breaks it or 60
 * seconds pass. The child reports over a pipe whether it got the lease, so held is settled when
 * the constructor returns. Its exit status later tells WasBroken how the wait ended.
 */
#include "lease.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace tamvorn::testing {
namespace {

// Runs in the child: 0 when the lease was broken and given up.
int HoldLease(const char *path, int ready) {
  // Blocked before the lease is taken, so that an early break stays pending for sigtimedwait; left
  // unblocked, SIGIO would by default end the child.
  sigset_t breakSignal;
  sigemptyset(&breakSignal);
  sigaddset(&breakSignal, SIGIO);
  sigprocmask(SIG_BLOCK, &breakSignal, nullptr);
  const int fd = open(path, O_RDONLY);
  const bool leased = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  const char answer = leased ? 'y' : 'n';
  (void)!write(ready, &answer, 1);
  if (!leased)
    return 2;
  // Long enough for the caller's open to come on a slow, loaded machine.
  const struct timespec patience = {60, 0};
  if (sigtimedwait(&breakSignal, nullptr, &patience) != SIGIO)
    return 3;
  const struct timespec delay = {0, 300 * 1000 * 1000};
  nanosleep(&delay, nullptr);
  fcntl(fd, F_SETLEASE, F_UNLCK);
  return 0;
}

} // namespace

LeaseHolder::LeaseHolder(const std::filesystem::path &path) {
  int ready[2];
  if (pipe(ready) != 0)
    return;
  child_ = fork();
  if (child_ == 0) {
    close(ready[0]);
    _exit(HoldLease(path.c_str(), ready[1]));
  }
  close(ready[1]);
  char answer = 0;
  held = child_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
}

LeaseHolder::~LeaseHolder() {
  if (child_ > 0)
    waitpid(child_, nullptr, 0);
}

bool LeaseHolder::WasBroken() {
  int status = 0;
  const bool broken =
      child_ > 0 && waitpid(child_, &status, 0) == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The child is reaped, so the destructor must not wait for it again.
  child_ = -1;
  return broken;
}

} // namespace tamvorn::testing
