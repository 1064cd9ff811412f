#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/open_regular.h"

namespace tamvorn::platform {
namespace {

int DescriptorOf(const HeldEntry &held) { return static_cast<int>(held.handle); }

FileIdentity IdentityOf(const struct stat &info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool SameInode(const struct stat &a, const struct stat &b) {
  return SameIdentity(IdentityOf(a), IdentityOf(b));
}

EntryKind KindOf(const struct stat &info) {
  return S_ISREG(info.st_mode)   ? EntryKind::File
         : S_ISDIR(info.st_mode) ? EntryKind::Directory
                                 : EntryKind::Other;
}

// Keeps errno across clean-up calls, so that a failure's reason survives
// whatever is undone after it.
class KeptError {
public:
  KeptError() : error_(errno) {}
  ~KeptError() { errno = error_; }
  KeptError(const KeptError &) = delete;
  KeptError &operator=(const KeptError &) = delete;

private:
  int error_;
};

// Where the file system lacks RENAME_NOREPLACE (FUSE, older kernels).
bool FlagRefused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

MoveOutcome Refusal(int error) {
  if (error == EEXIST || error == ENOTEMPTY)
    return MoveOutcome::Taken;
  return error == EXDEV ? MoveOutcome::OtherVolume : MoveOutcome::Failed;
}

MoveOutcome Failure(int error) {
  errno = error;
  return Refusal(error);
}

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

// A path as a system call takes it: whole while it fits PATH_MAX, and
// otherwise its last name relative to its directory, held open meanwhile,
// so that a temporary name beside a destination near the limit still
// reaches that directory.
class AtPath {
public:
  explicit AtPath(const char *path) : name_(path) {
    if (strlen(path) < PATH_MAX || DirectoryPartLength(path) == 0)
      return;
    const int directory = OpenDirectoryOf(path);
    if (directory < 0)
      return; // the call then fails on the whole path, with its reason
    directory_ = directory;
    name_ = path + DirectoryPartLength(path);
  }
  ~AtPath() {
    if (directory_ != AT_FDCWD) {
      KeptError kept;
      close(directory_);
    }
  }
  AtPath(const AtPath &) = delete;
  AtPath &operator=(const AtPath &) = delete;

  bool whole() const { return directory_ == AT_FDCWD; }
  int directory() const { return directory_; }
  const char *name() const { return name_; }

private:
  int directory_ = AT_FDCWD;
  const char *name_;
};

// rename, renameat2 and unlink of whole paths where they fit, so that the
// calls are the plain ones; relative to the directory where they do not.
int RenamePath(const char *from, const char *to, unsigned flags = 0) {
  const AtPath source(from), target(to);
  if (flags == 0 && source.whole() && target.whole())
    return rename(from, to);
  return renameat2(source.directory(), source.name(), target.directory(), target.name(), flags);
}

int UnlinkPath(const char *path, int flags = 0) {
  const AtPath at(path);
  return at.whole() && flags == 0 ? unlink(path) : unlinkat(at.directory(), at.name(), flags);
}

int StatPath(const char *path, struct stat *info, bool followLinks) {
  const AtPath at(path);
  return fstatat(at.directory(), at.name(), info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
}

int OpenPath(const char *path, int flags, mode_t mode = 0) {
  const AtPath at(path);
  return openat(at.directory(), at.name(), flags, mode);
}

bool Exists(const char *path) {
  struct stat info;
  return StatPath(path, &info, false) == 0;
}

// On a volume that cannot refuse an existing name by itself, the library's
// callers take turns at one directory's names: an exclusive flock on the
// directory, for the few calls that check a name and rename. FUSE file
// systems that have no locking of their own get the kernel's local flock,
// which is what callers on one machine share.
class DirectoryTurn {
public:
  explicit DirectoryTurn(const char *path) : fd_(path == nullptr ? -1 : OpenDirectoryOf(path)) {
    if (fd_ < 0)
      return;
    int locked;
    do
      locked = flock(fd_, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      KeptError kept;
      close(fd_);
      fd_ = -1;
    }
  }
  ~DirectoryTurn() {
    if (fd_ >= 0) {
      KeptError kept;
      close(fd_); // drops the lock
    }
  }
  DirectoryTurn(const DirectoryTurn &) = delete;
  DirectoryTurn &operator=(const DirectoryTurn &) = delete;

  bool taken() const { return fd_ >= 0; }

private:
  int fd_;
};

// FUSE file systems (exfat-fuse, fusefat, ntfs-3g) refuse RENAME_NOREPLACE,
// so no rename of theirs can be told to replace only a given file or
// nothing; their callers take turns. The kernel's own FAT, exFAT and the
// rest refuse atomically.
bool NeedsTurns(const char *path) {
  struct statfs volume;
  const int directory = OpenDirectoryOf(path);
  const bool known = directory >= 0 && fstatfs(directory, &volume) == 0;
  if (directory >= 0)
    close(directory);
  return known && volume.f_type == FUSE_SUPER_MAGIC;
}

// After a rename from a private name, which only this call moves anything
// to or from: where `to` no longer names the held entry, another caller has
// replaced or moved it there since (a later winner), and the move stands.
// Only while `from` still names it did the rename not move it.
MoveOutcome ConfirmMoved(const HeldEntry &held, const char *from, const char *to) {
  if (Names(to, held, nullptr) || !Names(from, held, nullptr))
    return MoveOutcome::Moved;
  return Failure(ESTALE);
}

// After a rename to a name of the caller's own, which no one else moves
// anything from: not naming the held entry means the wrong file moved, and
// it goes back.
MoveOutcome ConfirmSetAside(const HeldEntry &held, const char *from, const char *to) {
  if (Names(to, held, nullptr))
    return MoveOutcome::Moved;
  if (RenamePath(to, from, RENAME_NOREPLACE) != 0 && FlagRefused(errno) && !Exists(from))
    RenamePath(to, from);
  return Failure(ESTALE);
}

using Confirmation = MoveOutcome (*)(const HeldEntry &held, const char *from, const char *to);

// A directory may replace only an empty directory, so the name is claimed
// with an empty directory of our own, which is then renamed over. Where the
// file system refuses to rename over the claim (fusefat), the move fails:
// renaming a directory there to a free name would lose its contents.
MoveOutcome RenameDirectoryOverClaim(const HeldEntry &held, const char *from, const char *to,
                                     Confirmation confirm) {
  const AtPath claimed(to);
  if (mkdirat(claimed.directory(), claimed.name(), 0700) != 0)
    return Refusal(errno);
  HeldEntry claim{NoFile, EntryKind::Other, {}, 0, 0};
  if (HoldEntry(to, &claim, nullptr) == HoldOutcome::Held && RenamePath(from, to) == 0) {
    ReleaseEntry(&claim);
    return confirm(held, from, to);
  }
  KeptError kept;
  if (Names(to, claim, nullptr))
    UnlinkPath(to, AT_REMOVEDIR); // only while it is still empty
  ReleaseEntry(&claim);
  return MoveOutcome::Failed;
}

// Within one turn at the directory of `to`: nothing at `to`, then the move.
// A file is renamed rather than linked and unlinked even where the volume
// has links (ntfs-3g): such file systems find an open file by the name it
// was reached by, and one whose name was unlinked can no longer be asked
// about through what is held.
MoveOutcome MoveInTurn(const HeldEntry &held, const char *from, const char *to, Confirmation confirm) {
  if (Exists(to))
    return Failure(EEXIST);
  if (held.kind == EntryKind::Directory)
    return RenameDirectoryOverClaim(held, from, to, confirm);
  if (RenamePath(from, to) != 0)
    return Refusal(errno);
  return confirm(held, from, to);
}

MoveOutcome MoveWithoutFlag(const HeldEntry &held, const char *from, const char *to, Confirmation confirm) {
  const DirectoryTurn turn(to);
  if (!turn.taken())
    return MoveOutcome::Failed;
  if (!Names(from, held, nullptr))
    return Failure(ESTALE);
  return MoveInTurn(held, from, to, confirm);
}

// The move of MoveHeld and SetAsideHeld, told apart by how the result is
// confirmed.
MoveOutcome MoveNamed(const HeldEntry &held, const char *from, const char *to, Confirmation confirm) {
  if (!Names(from, held, nullptr))
    return MoveOutcome::Failed;
  if (RenamePath(from, to, RENAME_NOREPLACE) == 0)
    return confirm(held, from, to);
  if (!FlagRefused(errno))
    return Refusal(errno);
  return MoveWithoutFlag(held, from, to, confirm);
}

// Writes everything or fails; short writes are resumed.
bool WriteFully(int fd, const uint8_t *bytes, size_t count, off_t at) {
  while (count > 0) {
    const ssize_t written = pwrite(fd, bytes, count, at);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      if (written == 0)
        errno = EIO;
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
    at += written;
  }
  return true;
}

// Small enough to stay in the processor's cache between the read and the
// write.
constexpr size_t CopyBufferSize = 256 * 1024;
// The copy's pages are sent to the disk every so many bytes while it is
// written, so that the flush before it takes its name finds little left.
constexpr off_t WritebackStep = 8 * 1024 * 1024;

// Starts the disk writes of [from, to) without waiting for them.
void StartWriteback(int fd, off_t from, off_t to) {
  sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
}

// [at, end) through a buffer, for file systems that the system's own copy
// does not join.
bool CopyThroughBuffer(int from, int to, off_t at, off_t end, uint8_t **buffer) {
  if (*buffer == nullptr && (*buffer = static_cast<uint8_t *>(malloc(CopyBufferSize))) == nullptr) {
    errno = ENOMEM;
    return false;
  }
  while (at < end) {
    const size_t wanted =
        static_cast<size_t>(end - at < off_t(CopyBufferSize) ? end - at : off_t(CopyBufferSize));
    const ssize_t got = pread(from, *buffer, wanted, at);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return false;
    if (got == 0)
      break; // the file shrank meanwhile
    if (!WriteFully(to, *buffer, static_cast<size_t>(got), at))
      return false;
    if ((at + got) / WritebackStep != at / WritebackStep)
      StartWriteback(to, (at + got) / WritebackStep * WritebackStep - WritebackStep,
                     (at + got) / WritebackStep * WritebackStep);
    at += got;
  }
  return true;
}

// Whether copy_file_range's refusal means only that it cannot join these
// two files, so that the buffer is to be used instead.
bool KernelCopyRefused(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
         error == ETXTBSY || error == EPERM;
}

// One run of data, [at, end): the kernel's copy while it serves, then the
// buffer.
bool CopyRange(int from, int to, off_t at, off_t end, bool *kernelCopies, uint8_t **buffer) {
  while (*kernelCopies && at < end) {
    loff_t in = at, out = at;
    const ssize_t copied = copy_file_range(from, &in, to, &out, static_cast<size_t>(end - at), 0);
    if (copied < 0 && errno == EINTR)
      continue;
    if (copied < 0 && KernelCopyRefused(errno)) {
      *kernelCopies = false;
      break;
    }
    if (copied < 0)
      return false;
    if (copied == 0)
      return true; // the file shrank meanwhile
    at += copied;
  }
  return CopyThroughBuffer(from, to, at, end, buffer);
}

// The unit in which a copy that must find its holes itself looks for zeros.
constexpr size_t ZeroRunUnit = 4096;

bool IsAllZero(const uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != 0)
      return false;
  return true;
}

// [0, size) through the buffer, leaving out the writes of whole units of
// zeros, so that they stay holes where the target keeps holes. The last
// unit is always written, so that the length needs no truncate (fusefat
// refuses one).
bool CopySkippingZeros(int from, int to, off_t size, uint8_t **buffer) {
  if (*buffer == nullptr && (*buffer = static_cast<uint8_t *>(malloc(CopyBufferSize))) == nullptr) {
    errno = ENOMEM;
    return false;
  }
  for (off_t at = 0; at < size;) {
    const size_t wanted =
        static_cast<size_t>(size - at < off_t(CopyBufferSize) ? size - at : off_t(CopyBufferSize));
    const ssize_t got = pread(from, *buffer, wanted, at);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return false;
    if (got == 0)
      break; // the file shrank meanwhile
    for (size_t unit = 0; unit < static_cast<size_t>(got); unit += ZeroRunUnit) {
      const size_t count =
          static_cast<size_t>(got) - unit < ZeroRunUnit ? static_cast<size_t>(got) - unit : ZeroRunUnit;
      const off_t where = at + static_cast<off_t>(unit);
      const bool last = where + static_cast<off_t>(count) >= size;
      if ((last || !IsAllZero(*buffer + unit, count)) && !WriteFully(to, *buffer + unit, count, where))
        return false;
    }
    at += got;
  }
  return true;
}

// The runs of data of `from`, found with SEEK_DATA and SEEK_HOLE, so that
// holes stay holes. A file system that tells of no holes (ntfs-3g) answers
// with one run; where the file occupies less than its length, its zero
// runs are found by reading, as mv finds them.
bool CopyData(int from, int to, const struct stat &source) {
  const off_t size = source.st_size;
  bool kernelCopies = true;
  uint8_t *buffer = nullptr;
  bool copied = true;
  for (off_t at = 0; copied && at < size;) {
    off_t data = lseek(from, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO)
      break; // nothing but a hole to the end
    off_t hole = data < 0 ? size : lseek(from, data, SEEK_HOLE);
    if (data < 0 || hole < 0) {
      data = at;
      hole = size;
    }
    if (hole > size)
      hole = size;
    const bool toldNoHoles = data == 0 && hole == size;
    if (toldNoHoles && static_cast<off_t>(source.st_blocks) * 512 < size)
      copied = CopySkippingZeros(from, to, size, &buffer);
    else
      copied = CopyRange(from, to, data, hole, &kernelCopies, &buffer);
    at = hole;
  }
  free(buffer);
  // The length, a trailing hole included. Only then: fusefat refuses to
  // truncate at all.
  struct stat written;
  return copied && fstat(to, &written) == 0 && (written.st_size >= size || ftruncate(to, size) == 0);
}

// Extended attributes, ACLs among them, as far as the target keeps them.
void CopyExtendedAttributes(int from, int to) {
  const ssize_t listed = flistxattr(from, nullptr, 0);
  if (listed <= 0)
    return;
  char *names = static_cast<char *>(malloc(static_cast<size_t>(listed)));
  ssize_t length = names == nullptr ? -1 : flistxattr(from, names, static_cast<size_t>(listed));
  size_t capacity = 0;
  char *value = nullptr;
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
    const ssize_t size = fgetxattr(from, names + at, nullptr, 0);
    if (size < 0)
      continue;
    if (static_cast<size_t>(size) > capacity) {
      free(value);
      capacity = static_cast<size_t>(size);
      value = static_cast<char *>(malloc(capacity == 0 ? 1 : capacity));
      if (value == nullptr)
        break;
    }
    const ssize_t got = fgetxattr(from, names + at, value, capacity);
    if (got >= 0)
      fsetxattr(to, names + at, value, static_cast<size_t>(got), 0);
  }
  free(value);
  free(names);
}

// Owner first: changing it clears set-user-ID bits, which fchmod restores.
// The times last, since writing the data and attributes changes them.
void CopyDescription(int from, int to, const struct stat &source) {
  // Where the owner may not be given away, the group alone may still be.
  if (fchown(to, source.st_uid, source.st_gid) != 0)
    (void)!fchown(to, static_cast<uid_t>(-1), source.st_gid);
  fchmod(to, source.st_mode & 07777);
  CopyExtendedAttributes(from, to);
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  futimens(to, times);
}

} // namespace

void *AllocateMemory(size_t size) { return malloc(size); }

void ReleaseMemory(void *memory) { free(memory); }

bool QueryEntry(const char *path, bool followLinks, Entry *entry, WaitBudget *) {
  struct stat info;
  if (path == nullptr || StatPath(path, &info, followLinks) != 0)
    return false;
  entry->kind = KindOf(info);
  entry->identity = IdentityOf(info);
  return true;
}

bool MayBeReplaced(const char *, WaitBudget *) { return true; }

HoldOutcome HoldEntry(const char *path, HeldEntry *held, WaitBudget *) {
  const int fd = OpenPath(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? HoldOutcome::Nothing : HoldOutcome::Failed;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    KeptError kept;
    close(fd);
    return HoldOutcome::Failed;
  }
  *held = {fd, KindOf(info), IdentityOf(info), static_cast<uint32_t>(info.st_nlink), 0};
  return HoldOutcome::Held;
}

void ReleaseEntry(HeldEntry *held) {
  if (held->handle == NoFile)
    return;
  KeptError kept;
  close(DescriptorOf(*held));
  held->handle = NoFile;
}

bool Names(const char *path, const HeldEntry &held, WaitBudget *) {
  struct stat named, own;
  if (StatPath(path, &named, false) != 0 || fstat(DescriptorOf(held), &own) != 0)
    return false;
  if (SameInode(named, own))
    return true;
  errno = ESTALE;
  return false;
}

MoveOutcome MoveHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *) {
  return MoveNamed(held, from, to, ConfirmMoved);
}

MoveOutcome SetAsideHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *) {
  return MoveNamed(held, from, to, ConfirmSetAside);
}

// rename refuses to put a file over a directory (EISDIR), so a directory
// that took the name meanwhile is safe. `from` is the caller's own: once the
// rename is done the held file went to `to`, whatever is there by now. On
// FUSE it takes the turn that MoveHeld's check and rename take there, so
// that a move that may not replace never replaces this one's file.
MoveOutcome ReplaceWithHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *) {
  if (!Names(from, held, nullptr))
    return MoveOutcome::Failed;
  const bool needsTurn = NeedsTurns(to);
  const DirectoryTurn turn(needsTurn ? to : nullptr);
  if (needsTurn && !turn.taken())
    return MoveOutcome::Failed;
  if (RenamePath(from, to) != 0)
    return Refusal(errno);
  return ConfirmMoved(held, from, to);
}

bool MarkForRemoval(const HeldEntry &, WaitBudget *) { return true; }

void UnmarkForRemoval(const HeldEntry &, WaitBudget *) {}

bool RemoveMarked(const HeldEntry &held, const char *path, WaitBudget *waits) {
  return RemoveHeld(held, path, waits);
}

bool RemoveHeld(const HeldEntry &held, const char *path, WaitBudget *) {
  if (held.kind == EntryKind::Directory) {
    errno = EISDIR;
    return false;
  }
  return Names(path, held, nullptr) && UnlinkPath(path) == 0;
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

CreateOutcome CreateHeldFile(const char *path, HeldEntry *file, WaitBudget *) {
  const int fd = OpenPath(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return errno == EEXIST ? CreateOutcome::Taken : CreateOutcome::Failed;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    KeptError kept;
    UnlinkPath(path);
    close(fd);
    return CreateOutcome::Failed;
  }
  *file = {fd, EntryKind::File, IdentityOf(info), static_cast<uint32_t>(info.st_nlink), 0};
  return CreateOutcome::Created;
}

// The source's description is read before its data, so that the access
// time carried is the one the copy found, not the one its reading made.
bool CopyIntoHeldFile(InputFile from, HeldEntry *to) {
  const int in = static_cast<int>(from.handle), out = DescriptorOf(*to);
  struct stat source;
  if (fstat(in, &source) != 0)
    return false;
  if (!CopyData(in, out, source))
    return false;
  CopyDescription(in, out, source);
  return fsync(out) == 0;
}

bool OpenHeldForReading(const HeldEntry &held, const char *path, InputFile *file, WaitBudget *) {
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0)
    return false;
  struct stat opened, own;
  if (fstat(fd, &opened) != 0 || fstat(DescriptorOf(held), &own) != 0 || !SameInode(opened, own)) {
    close(fd);
    errno = ESTALE;
    return false;
  }
  file->handle = fd;
  return true;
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
