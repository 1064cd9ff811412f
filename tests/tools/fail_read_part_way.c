/* Preloaded into the command: every read of the file named FAIL_READ_OF
 * (its last path component) fails with EIO once the first bytes have been
 * read, as a disk with a bad sector past the start does. The library's
 * reads and the command's own meet the same fault. With FAIL_READ_AFTER=N
 * the first N bytes arrive, in reads that stop at byte N, and every read
 * from there fails. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int IsTheFailingFile(int fd) {
  const char *name = getenv("FAIL_READ_OF");
  if (name == NULL)
    return 0;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0)
    return 0;
  target[length] = '\0';
  const char *last = strrchr(target, '/');
  return strcmp(last != NULL ? last + 1 : target, name) == 0;
}

ssize_t read(int fd, void *buffer, size_t capacity) {
  if (IsTheFailingFile(fd)) {
    const char *after = getenv("FAIL_READ_AFTER");
    const off_t good = after != NULL ? (off_t)atoll(after) : 0;
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position > 0 && position >= good) {
      errno = EIO;
      return -1;
    }
    if (position < good && (off_t)capacity > good - position)
      capacity = (size_t)(good - position);
  }
  ssize_t (*next)(int, void *, size_t) = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
  return next(fd, buffer, capacity);
}
