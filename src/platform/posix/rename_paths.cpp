// Paths as the POSIX rename steps hand them to the system, and the small
// services of the rename: memory, names, flushing.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/rename_common.h"

namespace tamvorn::platform {

// The directory that holds `path`, opened for locking or flushing; -1 when
// it cannot be opened.
int OpenDirectoryOf(const char *path) {
  size_t length = DirectoryPartLength(path);
  if (length == 0)
    return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (length > 1)
    --length; // the slash, except for the root itself
  char *directory = static_cast<char *>(malloc(length + 1));
  if (directory == nullptr)
    return -1;
  memcpy(directory, path, length);
  directory[length] = '\0';
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  free(directory);
  return fd;
}

AtPath::AtPath(const char *path) : name_(path) {
  if (strlen(path) < PATH_MAX || DirectoryPartLength(path) == 0)
    return;
  const int directory = OpenDirectoryOf(path);
  if (directory < 0)
    return; // the call then fails on the whole path, with its reason
  directory_ = directory;
  name_ = path + DirectoryPartLength(path);
}

AtPath::~AtPath() {
  if (directory_ != AT_FDCWD) {
    KeptError kept;
    close(directory_);
  }
}

int RenamePath(const char *from, const char *to, unsigned flags) {
  const AtPath source(from), target(to);
  if (flags == 0 && source.whole() && target.whole())
    return rename(from, to);
  return renameat2(source.directory(), source.name(), target.directory(), target.name(), flags);
}

int UnlinkPath(const char *path, int flags) {
  const AtPath at(path);
  return at.whole() && flags == 0 ? unlink(path) : unlinkat(at.directory(), at.name(), flags);
}

int StatPath(const char *path, struct stat *info, bool followLinks) {
  const AtPath at(path);
  return fstatat(at.directory(), at.name(), info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
}

int OpenPath(const char *path, int flags, mode_t mode) {
  const AtPath at(path);
  return openat(at.directory(), at.name(), flags, mode);
}

bool Exists(const char *path) {
  struct stat info;
  return StatPath(path, &info, false) == 0;
}

void *AllocateMemory(size_t size) { return malloc(size); }

void ReleaseMemory(void *memory) { free(memory); }

size_t DirectoryPartLength(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

uint32_t NameSeed() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uintptr_t stack = reinterpret_cast<uintptr_t>(&now);
  return static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec) * 2654435761u ^
         static_cast<uint32_t>(getpid()) << 16 ^ static_cast<uint32_t>(stack >> 4);
}

void FlushDirectoryOf(const char *path) {
  KeptError kept;
  const int fd = OpenDirectoryOf(path);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

} // namespace tamvorn::platform
