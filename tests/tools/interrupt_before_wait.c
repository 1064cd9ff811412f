/* Preloaded into the command: sends the process SIGINT, as a terminal's
 * Ctrl-C does, just before a thread enters a wait that nothing else will
 * end, the open of the path in INTERRUPT_BEFORE_OPEN or a read of standard
 * input when INTERRUPT_BEFORE_READ is set: the last moment at which a
 * Ctrl-C could be missed by a command that looks for it before each wait. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static atomic_int raised;

static void RaiseOnce(void) {
  if (!atomic_exchange(&raised, 1))
    kill(getpid(), SIGINT);
}

int open64(const char *path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  const char *target = getenv("INTERRUPT_BEFORE_OPEN");
  if (target != NULL && strcmp(path, target) == 0)
    RaiseOnce();
  int (*next)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open64");
  return next(path, flags, mode);
}

/* One function on a 64-bit system, whichever name the caller was built with. */
int open(const char *path, int flags, ...) __attribute__((alias("open64")));

ssize_t read(int fd, void *buffer, size_t capacity) {
  if (fd == STDIN_FILENO && getenv("INTERRUPT_BEFORE_READ") != NULL)
    RaiseOnce();
  ssize_t (*next)(int, void *, size_t) = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
  return next(fd, buffer, capacity);
}
