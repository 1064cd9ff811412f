// What the POSIX rename steps share: how a held descriptor and a stat are
// read, the error keeper, and paths handed to the system whole where they
// fit PATH_MAX and relative to their directory where they do not.
#ifndef TAMVORN_POSIX_RENAME_COMMON_H
#define TAMVORN_POSIX_RENAME_COMMON_H

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/platform.h"

namespace tamvorn::platform {

inline int DescriptorOf(const HeldEntry &held) { return static_cast<int>(held.handle); }

inline FileIdentity IdentityOf(const struct stat &info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

inline bool SameInode(const struct stat &a, const struct stat &b) {
  return SameIdentity(IdentityOf(a), IdentityOf(b));
}

inline EntryKind KindOf(const struct stat &info) {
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

// The directory that holds `path`, opened for locking or flushing; -1 when
// it cannot be opened.
int OpenDirectoryOf(const char *path);

// A path as a system call takes it: whole while it fits PATH_MAX, and
// otherwise its last name relative to its directory, held open meanwhile,
// so that a temporary name beside a destination near the limit still
// reaches that directory.
class AtPath {
public:
  explicit AtPath(const char *path);
  ~AtPath();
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
int RenamePath(const char *from, const char *to, unsigned flags = 0);
int UnlinkPath(const char *path, int flags = 0);
int StatPath(const char *path, struct stat *info, bool followLinks);
int OpenPath(const char *path, int flags, mode_t mode = 0);
bool Exists(const char *path);

} // namespace tamvorn::platform

#endif
