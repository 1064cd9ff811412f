#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

namespace tamvorn::platform {
namespace {

int DescriptorOf(InputFile file) { return static_cast<int>(file.handle); }
int DescriptorOf(OutputFile file) { return static_cast<int>(file.handle); }

FileIdentity IdentityOf(const struct stat &info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool SameInode(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where the file system lacks RENAME_NOREPLACE (FUSE, FAT, older kernels).
bool FlagRefused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Where it has no hard links either (FAT and exFAT refuse them with EPERM).
bool LinkRefused(int error) { return error == EPERM || error == ENOSYS || error == EOPNOTSUPP; }

MoveOutcome Refusal(int error) {
  if (error == EEXIST || error == ENOTEMPTY)
    return MoveOutcome::Taken;
  return error == EXDEV ? MoveOutcome::OtherVolume : MoveOutcome::Failed;
}

// link refuses an existing name atomically; the old name goes afterwards.
// False when the file system has no links.
bool LinkThenUnlink(const char *from, const char *to, const struct stat &source, MoveOutcome *outcome) {
  if (link(from, to) != 0) {
    if (LinkRefused(errno))
      return false;
    *outcome = Refusal(errno);
    return true;
  }
  if (unlink(from) == 0) {
    *outcome = MoveOutcome::Moved;
    return true;
  }
  struct stat now;
  if (lstat(to, &now) == 0 && SameInode(now, source))
    unlink(to);
  *outcome = MoveOutcome::Failed;
  return true;
}

// Neither RENAME_NOREPLACE nor links: the name is claimed exclusively with
// an empty file of our own, which is then renamed over while it is still
// our claim.
MoveOutcome RenameOverClaim(const char *from, const char *to) {
  const int fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return Refusal(errno);
  struct stat claim, now;
  const bool known = fstat(fd, &claim) == 0;
  close(fd);
  if (known && lstat(to, &now) == 0 && SameInode(now, claim) && rename(from, to) == 0)
    return MoveOutcome::Moved;
  const int error = errno;
  if (known && lstat(to, &now) == 0 && SameInode(now, claim) && now.st_size == 0)
    unlink(to);
  return error == EXDEV ? MoveOutcome::OtherVolume : MoveOutcome::Failed;
}

// A directory may replace only an empty directory, so the name is claimed
// with an empty directory of our own, which is then renamed over. rmdir
// takes back only an empty directory, so a claim that someone has filled
// meanwhile is left alone. Where the file system refuses to rename over the
// claim (fusefat), the move fails: renaming a directory there to a free
// name would lose its contents.
MoveOutcome RenameDirectoryOverClaim(const char *from, const char *to) {
  if (mkdir(to, 0700) != 0)
    return Refusal(errno);
  struct stat claim, now;
  const bool known = lstat(to, &claim) == 0;
  if (known && rename(from, to) == 0)
    return MoveOutcome::Moved;
  if (known && lstat(to, &now) == 0 && SameInode(now, claim))
    rmdir(to);
  return MoveOutcome::Failed;
}

bool WriteFully(int fd, const uint8_t *bytes, size_t count) {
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

} // namespace

void *AllocateMemory(size_t size) { return malloc(size); }

void ReleaseMemory(void *memory) { free(memory); }

bool QueryEntry(const char *path, bool followLinks, Entry *entry) {
  struct stat info;
  if (path == nullptr || (followLinks ? stat(path, &info) : lstat(path, &info)) != 0)
    return false;
  entry->kind = S_ISREG(info.st_mode)   ? EntryKind::File
                : S_ISDIR(info.st_mode) ? EntryKind::Directory
                                        : EntryKind::Other;
  entry->identity = IdentityOf(info);
  return true;
}

bool MayBeReplaced(const char *) { return true; }

bool DeleteFileAt(const char *path) {
  struct stat info;
  if (path == nullptr || lstat(path, &info) != 0 || S_ISDIR(info.st_mode))
    return false;
  return unlink(path) == 0;
}

MoveOutcome RenameWithoutReplacing(const char *from, const char *to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return MoveOutcome::Moved;
  if (!FlagRefused(errno))
    return Refusal(errno);
  struct stat source;
  if (lstat(from, &source) != 0)
    return MoveOutcome::Failed;
  if (S_ISDIR(source.st_mode))
    return RenameDirectoryOverClaim(from, to);
  MoveOutcome outcome;
  if (LinkThenUnlink(from, to, source, &outcome))
    return outcome;
  return RenameOverClaim(from, to);
}

MoveOutcome RenameOverFile(const char *from, const char *to) {
  // rename refuses to put a file over a directory (EISDIR), so a directory
  // that took the name meanwhile is safe.
  return rename(from, to) == 0 ? MoveOutcome::Moved : Refusal(errno);
}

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

CreateOutcome CreateNewFile(const char *path, OutputFile *file) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return errno == EEXIST ? CreateOutcome::Taken : CreateOutcome::Failed;
  file->handle = fd;
  return CreateOutcome::Created;
}

bool WriteOutputFile(OutputFile file, const uint8_t *bytes, uint32_t count) {
  return WriteFully(DescriptorOf(file), bytes, count);
}

bool FinishOutputFile(OutputFile file) {
  const bool flushed = fsync(DescriptorOf(file)) == 0;
  return close(DescriptorOf(file)) == 0 && flushed;
}

bool IdentifyInputFile(InputFile file, FileIdentity *identity) {
  struct stat info;
  if (fstat(DescriptorOf(file), &info) != 0)
    return false;
  *identity = IdentityOf(info);
  return true;
}

// Owner first: changing it clears set-user-ID bits, which fchmod restores.
void CarryAttributes(InputFile from, OutputFile to) {
  struct stat source;
  if (fstat(DescriptorOf(from), &source) != 0)
    return;
  const int fd = DescriptorOf(to);
  // Where the owner may not be given away, the group alone may still be.
  if (fchown(fd, source.st_uid, source.st_gid) != 0)
    (void)!fchown(fd, static_cast<uid_t>(-1), source.st_gid);
  fchmod(fd, source.st_mode & 07777);
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  futimens(fd, times);
}

void FlushDirectoryOf(const char *path) {
  char directory[PATH_MAX];
  size_t length = DirectoryPartLength(path);
  if (length == 0) {
    directory[0] = '.';
    length = 1;
  } else {
    if (length > 1)
      --length; // the slash, except for the root itself
    if (length >= sizeof(directory))
      return;
    memcpy(directory, path, length);
  }
  directory[length] = '\0';
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

} // namespace tamvorn::platform
