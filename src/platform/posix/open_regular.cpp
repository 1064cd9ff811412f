#include "platform/posix/open_regular.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace tamvorn::platform {
namespace {

constexpr int ReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;

int RefusalOf(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0)
    return errno;
  return RefusalOfType(info.st_mode);
}

int RefuseUnlessRegular(int fd) {
  if (fd < 0)
    return fd;
  const int refusal = RefusalOf(fd);
  if (refusal == 0)
    return fd;
  close(fd);
  errno = refusal;
  return -1;
}

int OpenRetryingInterrupts(const char *path, int flags) {
  int fd;
  do
    fd = open(path, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The name is pinned first (O_PATH opens nothing that could block), so the
// blocking open that follows reaches that very file, even if the name has
// meanwhile been given to a FIFO. -1 with ENOENT when /proc is not there.
int ReopenPinnedFile(const char *path) {
  const int pinned = OpenRetryingInterrupts(path, O_PATH | O_CLOEXEC);
  if (pinned < 0)
    return -1;
  int fd = -1;
  const int refusal = RefusalOf(pinned);
  errno = refusal;
  if (refusal == 0) {
    char self[32];
    snprintf(self, sizeof(self), "/proc/self/fd/%d", pinned);
    fd = OpenRetryingInterrupts(self, ReadFlags);
  }
  const int error = errno;
  close(pinned);
  errno = error;
  return fd;
}

// Without /proc: the non-blocking open has started the lease break, so
// asking again, a little later each time, gets the file once the holder has
// let go or the kernel has ended the lease (lease-break-time, 45 s unless
// set otherwise). Bounded, in case leases keep being taken anew.
int RetryWhileLeased(const char *path) {
  struct timespec pause = {0, 1000000};
  for (int attempt = 0; attempt < 200; ++attempt) {
    nanosleep(&pause, nullptr);
    if (pause.tv_nsec < 256000000)
      pause.tv_nsec *= 2;
    const int fd = OpenRetryingInterrupts(path, ReadFlags | O_NONBLOCK);
    if (fd >= 0 || errno != EWOULDBLOCK)
      return RefuseUnlessRegular(fd);
  }
  return -1;
}

// Non-blocking, so that a FIFO or device never stalls the open. Only a write
// lease makes it fail with EWOULDBLOCK, and only on a regular file.
int OpenWaitingOutLeases(const char *path) {
  const int fd = OpenRetryingInterrupts(path, ReadFlags | O_NONBLOCK);
  if (fd >= 0 || errno != EWOULDBLOCK)
    return RefuseUnlessRegular(fd);
  const int reopened = ReopenPinnedFile(path);
  if (reopened >= 0 || errno != ENOENT)
    return RefuseUnlessRegular(reopened);
  return RetryWhileLeased(path);
}

} // namespace

// Nothing failed for what is not a regular file, so it gets the code that
// says why it is not read.
int RefusalOfType(unsigned mode) {
  if (S_ISREG(mode))
    return 0;
  return S_ISDIR(mode) ? EISDIR : ENXIO;
}

int OpenRegularFileForReading(const char *path) { return OpenWaitingOutLeases(path); }

} // namespace tamvorn::platform
