// The files the rename holds: opening, asking, creating and removing them
// through what is held.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/open_regular.h"
#include "platform/posix/rename_common.h"

namespace tamvorn::platform {

bool QueryEntry(const char *path, bool followLinks, Entry *entry, WaitBudget *) {
  struct stat info;
  // A null path fails with errno left as it was; `entry` is written only on success.
  if (path == nullptr || StatPath(path, &info, followLinks) != 0)
    return false;
  entry->kind = KindOf(info);
  entry->identity = IdentityOf(info);
  return true;
}

bool MayBeReplaced(const char *, WaitBudget *) { return true; }

HoldOutcome HoldEntry(const char *path, HeldEntry *held, WaitBudget *) {
  // O_PATH needs no read permission and cannot block on a FIFO; with O_NOFOLLOW a symbolic link is
  // held itself, not its target.
  const int fd = OpenPath(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? HoldOutcome::Nothing : HoldOutcome::Failed;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    // Its destructor runs after the close, so the caller sees fstat's error.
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
  // Makes a second release a no-op, rather than closing a descriptor number since reused.
  held->handle = NoFile;
}

// Compares inodes asked for afresh, not the stored identity. On false, errno is ESTALE where the
// name leads to another entry, otherwise the failed stat's own, such as ENOENT.
bool Names(const char *path, const HeldEntry &held, WaitBudget *) {
  struct stat named, own;
  if (StatPath(path, &named, false) != 0 || fstat(DescriptorOf(held), &own) != 0)
    return false;
  if (SameInode(named, own))
    return true;
  errno = ESTALE;
  return false;
}

bool RemoveHeld(const HeldEntry &held, const char *path, WaitBudget *) {
  if (held.kind == EntryKind::Directory) {
    errno = EISDIR;
    return false;
  }
  return Names(path, held, nullptr) && UnlinkPath(path) == 0;
}

// Marking changes nothing here; RemoveMarked does the whole check and unlink.
bool MarkForRemoval(const HeldEntry &, WaitBudget *) { return true; }

void UnmarkForRemoval(const HeldEntry &, WaitBudget *) {}

bool RemoveMarked(const HeldEntry &held, const char *path, WaitBudget *waits) {
  return RemoveHeld(held, path, waits);
}

CreateOutcome CreateHeldFile(const char *path, HeldEntry *file, WaitBudget *) {
  // O_EXCL fails with EEXIST even on a dangling symbolic link, which gives Taken.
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

bool OpenHeldForReading(const HeldEntry &held, const char *path, InputFile *file, WaitBudget *) {
  // A descriptor from HoldEntry is O_PATH and cannot be read, so the name is opened anew and its
  // inode compared with the held one.
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0)
    return false;
  struct stat opened, own;
  if (fstat(fd, &opened) != 0 || fstat(DescriptorOf(held), &own) != 0 || !SameInode(opened, own)) {
    close(fd);
    // Set after close, which could overwrite it; a failed fstat also reports ESTALE.
    errno = ESTALE;
    return false;
  }
  file->handle = fd;
  return true;
}

} // namespace tamvorn::platform
