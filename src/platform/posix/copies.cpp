// The copy of a held file to another volume: its data, holes kept, and
// what describes it, as mv carries them.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/rename_common.h"

namespace tamvorn::platform {
namespace {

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

// The unit in which a copy that must find its holes itself looks for zeros.
constexpr size_t ZeroRunUnit = 4096;

bool IsAllZero(const uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != 0)
      return false;
  return true;
}

// Writes `count` bytes read at `at`; with `skipZeros`, leaves out the writes
// of whole units of zeros, so that they stay holes where the target keeps
// holes, but always writes the unit that ends at `end`, so that the length
// needs no truncate (fusefat refuses one).
bool WriteRead(int to, const uint8_t *bytes, size_t count, off_t at, off_t end, bool skipZeros) {
  if (!skipZeros)
    return WriteFully(to, bytes, count, at);
  for (size_t unit = 0; unit < count; unit += ZeroRunUnit) {
    const size_t length = count - unit < ZeroRunUnit ? count - unit : ZeroRunUnit;
    const off_t where = at + static_cast<off_t>(unit);
    const bool last = where + static_cast<off_t>(length) >= end;
    if ((last || !IsAllZero(bytes + unit, length)) && !WriteFully(to, bytes + unit, length, where))
      return false;
  }
  return true;
}

// [at, end) through a buffer, for file systems that the system's own copy
// does not join, and for a file whose zero runs are to be found by reading.
bool CopyThroughBuffer(int from, int to, off_t at, off_t end, uint8_t **buffer, bool skipZeros = false) {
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
    if (!WriteRead(to, *buffer, static_cast<size_t>(got), at, end, skipZeros))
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
      copied = CopyThroughBuffer(from, to, 0, size, &buffer, true);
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

} // namespace tamvorn::platform
