// The moves of held files by name: each a check, one rename and its
// confirmation, with turns at a directory where the volume cannot refuse an
// existing name itself.
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "platform/posix/rename_common.h"

namespace tamvorn::platform {
namespace {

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
// Only while `from` still names it did the rename not move it. Where both
// name it, another party linked the file at `to` meanwhile, and rename
// between two names of one file does nothing: the file is at `to` all the
// same, and the private name goes.
MoveOutcome ConfirmMoved(const HeldEntry &held, const char *from, const char *to) {
  const bool left = Names(from, held, nullptr);
  if (Names(to, held, nullptr)) {
    if (left)
      UnlinkPath(from);
    return MoveOutcome::Moved;
  }
  return left ? Failure(ESTALE) : MoveOutcome::Moved;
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

// rename refuses to put a file over a directory (EISDIR), so a directory
// that took the name meanwhile is safe. `from` is the caller's own: once the
// rename is done the held file went to `to`, whatever is there by now. On
// FUSE it takes the turn that MoveHeld's check and rename take there, so
// that a move that may not replace never replaces this one's file.
MoveOutcome ReplaceOnce(const HeldEntry &held, const char *from, const char *to) {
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

// A move that a rival's check and undo held up for an instant (the name
// checked held the rival's file) is tried again, a few times.
constexpr uint32_t MoveAttempts = 3;

template <typename Move> MoveOutcome Retried(Move move) {
  MoveOutcome outcome = MoveOutcome::Failed;
  for (uint32_t attempt = 0; attempt < MoveAttempts && outcome == MoveOutcome::Failed; ++attempt)
    outcome = move();
  return outcome;
}

} // namespace

MoveOutcome MoveHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *) {
  return Retried([&] { return MoveNamed(held, from, to, ConfirmMoved); });
}

MoveOutcome SetAsideHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *) {
  return Retried([&] { return MoveNamed(held, from, to, ConfirmSetAside); });
}

MoveOutcome ReplaceWithHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *) {
  return Retried([&] { return ReplaceOnce(held, from, to); });
}

} // namespace tamvorn::platform
