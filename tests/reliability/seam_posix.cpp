// The test program defines the C library's file and memory calls itself and
// exports them, so the loaded library's calls bind here first; each one
// forwards to the next definition (a sanitizer's interceptor or the C
// library) unless the armed plan says otherwise. A sanitizer's runtime calls
// some of them while it starts, before this program's constructors have
// found the next definitions, so until then they go straight to the kernel.
// This file is built without sanitizer instrumentation for the same reason.
#undef _FILE_OFFSET_BITS // open and open64 must stay two symbols here
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "seam_state.h"

namespace tamvorn::testing::seam {
namespace {

using OpenFunction = int (*)(const char *, int, ...);
using ReadFunction = ssize_t (*)(int, void *, size_t);
using CloseFunction = int (*)(int);
using SeekFunction = off_t (*)(int, off_t, int);
using StatxFunction = int (*)(int, const char *, int, unsigned, struct statx *);
using AllocateFunction = void *(*)(size_t);
using FreeFunction = void (*)(void *);

// Plain pointers, written once by the constructor below: a guarded static
// would call into the sanitizer's runtime before it is ready.
OpenFunction openNext, open64Next;
ReadFunction readNext;
CloseFunction closeNext;
StatxFunction statxNext;
SeekFunction lseekNext, lseek64Next;
AllocateFunction mallocNext;
FreeFunction freeNext;

template <typename Function> void FindNext(Function *next, const char *name) {
  *next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor(101))) void FindNextDefinitions() {
  FindNext(&openNext, "open");
  FindNext(&open64Next, "open64");
  FindNext(&readNext, "read");
  FindNext(&closeNext, "close");
  FindNext(&statxNext, "statx");
  FindNext(&lseekNext, "lseek");
  FindNext(&lseek64Next, "lseek64");
  FindNext(&freeNext, "free");
}

// The runtime allocates and frees memory before this program's constructors
// run; the next definition is then looked up on the spot. The lookup may
// itself allocate or free: null while it runs.
template <typename Function> Function NextOnTheSpot(Function *next, bool *finding, const char *name) {
  if (*next == nullptr && !*finding) {
    *finding = true;
    FindNext(next, name);
    *finding = false;
  }
  return *next;
}

FreeFunction NextFree() {
  static bool findingFree = false;
  return NextOnTheSpot(&freeNext, &findingFree, "free");
}

AllocateFunction NextMalloc() {
  static bool findingMalloc = false;
  return NextOnTheSpot(&mallocNext, &findingMalloc, "malloc");
}

// What is allocated while no next malloc is known comes from here, and a
// block freed then, or one of these, is left alone.
alignas(64) char lookupArena[16384];
size_t lookupArenaUsed;

bool FromLookupArena(const void *block) {
  const char *byte = static_cast<const char *>(block);
  return byte >= lookupArena && byte < lookupArena + sizeof lookupArena;
}

void *TakeFromLookupArena(size_t size) {
  const size_t rounded = (size + 63) & ~static_cast<size_t>(63);
  if (rounded > sizeof lookupArena - lookupArenaUsed)
    return nullptr;
  void *block = lookupArena + lookupArenaUsed;
  lookupArenaUsed += rounded;
  return block;
}

bool IsPlanFile(const char *path) { return armed && path != nullptr && plan.path == path; }

int OpenWatched(OpenFunction next, const char *path, int flags, mode_t mode) {
  if (next == nullptr)
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
  if (!IsPlanFile(path)) {
    const int fd = next(path, flags, mode);
    if (armed && fd >= 0)
      HandleOpened(fd);
    return fd;
  }
  if (OpenShouldFail()) {
    errno = EMFILE;
    return -1;
  }
  const int fd = next(path, flags, mode);
  if (fd >= 0) {
    ++tally.opens;
    HandleOpened(fd);
    WatchStream(fd);
  }
  return fd;
}

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

off_t SeekWatched(SeekFunction next, int fd, off_t offset, int whence) {
  if (next == nullptr)
    return static_cast<off_t>(syscall(SYS_lseek, fd, offset, whence));
  const off_t position = next(fd, offset, whence);
  if (armed && whence == SEEK_END && FindStream(fd) != nullptr)
    Measured();
  return position;
}

} // namespace

bool Install(std::string *why) {
  // The seam only works if the library's calls resolve to the definitions
  // below rather than straight to the C library.
  void *self = dlopen(nullptr, RTLD_NOW);
  const bool exported = self != nullptr && dlsym(self, "read") == reinterpret_cast<void *>(&::read);
  if (!exported)
    *why = "the test program's file calls are not exported";
  return exported;
}

void PlanChanged() {}

} // namespace tamvorn::testing::seam

using namespace tamvorn::testing::seam;

extern "C" {

int open(const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return OpenWatched(openNext, path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return OpenWatched(open64Next, path, flags, mode);
}

ssize_t read(int fd, void *buffer, size_t count) {
  if (readNext == nullptr)
    return syscall(SYS_read, fd, buffer, count);
  Stream *stream = armed ? FindStream(fd) : nullptr;
  if (stream == nullptr)
    return readNext(fd, buffer, count);
  if (plan.interruptReads && !stream->interrupted) {
    stream->interrupted = true;
    ++tally.faults;
    errno = EINTR;
    return -1;
  }
  stream->interrupted = false;
  ++tally.reads;
  const int64_t allowed = AllowedRead(stream, count);
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  const ssize_t got = readNext(fd, buffer, static_cast<size_t>(allowed));
  if (got > 0)
    stream->delivered += got;
  return got;
}

int close(int fd) {
  if (closeNext == nullptr)
    return static_cast<int>(syscall(SYS_close, fd));
  if (armed)
    CountClose(fd);
  return closeNext(fd);
}

int statx(int directory, const char *path, int flags, unsigned mask, struct statx *attributes) {
  if (statxNext == nullptr)
    return static_cast<int>(syscall(SYS_statx, directory, path, flags, mask, attributes));
  if (!IsPlanFile(path))
    return statxNext(directory, path, flags, mask, attributes);
  if (plan.refuseStatx != 0) {
    errno = plan.refuseStatx;
    return -1;
  }
  if (MeasureShouldFail()) {
    errno = EOVERFLOW;
    return -1;
  }
  const int result = statxNext(directory, path, flags, mask, attributes);
  // A file its attributes call empty is measured further, by seeking.
  if (result == 0 && attributes->stx_size != 0)
    Measured();
  return result;
}

off_t lseek(int fd, off_t offset, int whence) { return SeekWatched(lseekNext, fd, offset, whence); }

off_t lseek64(int fd, off_t offset, int whence) { return SeekWatched(lseek64Next, fd, offset, whence); }

void *malloc(size_t size) {
  const AllocateFunction next = NextMalloc();
  if (next == nullptr)
    return TakeFromLookupArena(size);
  const bool window = armed && IsReadWindow(size);
  if (window && plan.failChunkBuffer) {
    ++tally.faults;
    errno = ENOMEM;
    return nullptr;
  }
  void *block = next(size);
  if (window && block != nullptr) {
    ++tally.buffersTaken;
    WindowTaken(block);
  }
  return block;
}

void free(void *memory) {
  if (FromLookupArena(memory))
    return;
  if (memory != nullptr && armed && WindowGiven(memory))
    ++tally.buffersGiven;
  if (FreeFunction next = NextFree())
    next(memory);
}

} // extern "C"
