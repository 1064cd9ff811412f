#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace tamvorn::platform {
namespace {

constexpr size_t CopyBufferSize = 256 * 1024;

bool SameInode(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `path` only while it is still the file we put there, so that an
// undo never takes away something that another party created meanwhile.
void RemoveIfStill(const char *path, const struct stat &ours) {
  struct stat now;
  if (lstat(path, &now) == 0 && SameInode(now, ours))
    unlink(path);
}

bool WriteFully(int fd, const char *bytes, size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

bool CopyContents(int from, int to) {
  char *buffer = static_cast<char *>(malloc(CopyBufferSize));
  if (buffer == nullptr)
    return false;
  bool copied = true;
  for (;;) {
    const ssize_t got = read(from, buffer, CopyBufferSize);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    if (!WriteFully(to, buffer, static_cast<size_t>(got))) {
      copied = false;
      break;
    }
  }
  free(buffer);
  return copied;
}

// A hidden name beside the destination, so that linking it into place stays
// within one file system.
bool TemporaryNameBeside(const char *destination, char *name, size_t capacity) {
  static const char Pattern[] = ".tamvorn-XXXXXX";
  const char *slash = strrchr(destination, '/');
  const size_t directoryLength = slash == nullptr ? 0 : static_cast<size_t>(slash - destination) + 1;
  if (directoryLength + sizeof(Pattern) > capacity)
    return false;
  memcpy(name, destination, directoryLength);
  memcpy(name + directoryLength, Pattern, sizeof(Pattern));
  return true;
}

void SyncDirectoryOf(const char *path) {
  char directory[PATH_MAX];
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) {
    directory[0] = '.';
    directory[1] = '\0';
  } else {
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length >= sizeof(directory))
      return;
    memcpy(directory, path, length);
    directory[length] = '\0';
  }
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// The copy carries the source's owner, mode and times where the caller may
// set them; a refusal of any of these does not fail the move.
// Owner first: changing it clears set-user-ID bits, which fchmod restores.
void CarryAttributes(int fd, const struct stat &source) {
  // Where the owner may not be given away, the group alone may still be.
  if (fchown(fd, source.st_uid, source.st_gid) != 0)
    (void)!fchown(fd, static_cast<uid_t>(-1), source.st_gid);
  fchmod(fd, source.st_mode & 07777);
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  futimens(fd, times);
}

// Writes a flushed copy of `sourceFd` under a temporary name beside
// `destination` and links it into place. On success the temporary name is
// gone and `placed` identifies the new file; on failure nothing is left.
bool PlaceCopy(int sourceFd, const struct stat &source, const char *destination, struct stat *placed) {
  char temporary[PATH_MAX];
  if (!TemporaryNameBeside(destination, temporary, sizeof(temporary)))
    return false;
  const int fd = mkostemp(temporary, O_CLOEXEC);
  if (fd < 0)
    return false;
  bool written = CopyContents(sourceFd, fd);
  if (written) {
    CarryAttributes(fd, source);
    written = fsync(fd) == 0 && fstat(fd, placed) == 0;
  }
  written = close(fd) == 0 && written;
  // link refuses an existing name, so a destination that appeared while we
  // copied still wins.
  const bool linked = written && link(temporary, destination) == 0;
  unlink(temporary);
  if (linked)
    SyncDirectoryOf(destination);
  return linked;
}

// Another file system: copy, then remove the source. Only a regular file
// travels this way; a directory or a symbolic link stays where it is.
bool CopyAcrossFileSystems(const char *source, const char *destination) {
  struct stat before, opened, placed, existing;
  if (lstat(source, &before) != 0 || !S_ISREG(before.st_mode))
    return false;
  if (lstat(destination, &existing) == 0)
    return false;
  const int sourceFd = open(source, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (sourceFd < 0)
    return false;
  bool placedCopy = false;
  if (fstat(sourceFd, &opened) == 0 && S_ISREG(opened.st_mode) && SameInode(opened, before))
    placedCopy = PlaceCopy(sourceFd, opened, destination, &placed);
  close(sourceFd);
  if (!placedCopy)
    return false;
  struct stat now;
  if (lstat(source, &now) == 0 && SameInode(now, opened) && unlink(source) == 0)
    return true;
  // The source could not be removed: take the copy back rather than leave
  // the file in two places.
  RemoveIfStill(destination, placed);
  return false;
}

// For file systems without RENAME_NOREPLACE: link refuses an existing
// destination atomically, and the source name goes afterwards.
bool LinkThenUnlink(const char *source, const char *destination) {
  struct stat info;
  if (lstat(source, &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  if (link(source, destination) != 0)
    return errno == EXDEV && CopyAcrossFileSystems(source, destination);
  if (unlink(source) == 0)
    return true;
  RemoveIfStill(destination, info);
  return false;
}

bool FlagRefused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

} // namespace

bool DeleteFileAt(const char *path) {
  struct stat info;
  if (path == nullptr || lstat(path, &info) != 0 || S_ISDIR(info.st_mode))
    return false;
  return unlink(path) == 0;
}

bool MoveWithoutReplacing(const char *source, const char *destination) {
  if (source == nullptr || destination == nullptr)
    return false;
  if (renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0)
    return true;
  const int error = errno;
  if (error == EXDEV)
    return CopyAcrossFileSystems(source, destination);
  if (FlagRefused(error))
    return LinkThenUnlink(source, destination);
  return false;
}

bool QueryFileIdentity(const char *path, bool followLinks, FileIdentity *identity) {
  struct stat info;
  if (path == nullptr || (followLinks ? stat(path, &info) : lstat(path, &info)) != 0)
    return false;
  identity->volume = static_cast<uint64_t>(info.st_dev);
  identity->file = static_cast<uint64_t>(info.st_ino);
  return true;
}

} // namespace tamvorn::platform
