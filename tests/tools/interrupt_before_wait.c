/* Preloaded into the command: raises SIGINT on the calling thread just
 * before it enters a wait that nothing else will end, the open of the path
 * in INTERRUPT_BEFORE_OPEN or a read of standard input when
 * INTERRUPT_BEFORE_READ is set. The handler runs after the command's last
 * look at the flag and before the call: the window where a Ctrl-C from the
 * terminal may land, held open for as long as the test wants. */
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
    raise(SIGINT);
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
