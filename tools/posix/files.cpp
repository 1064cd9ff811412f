#include "files.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamvorn::tool {
namespace {

std::string Describe(int error) { return std::strerror(error); }

// The length of a regular file as CheckCRC measures it, by seeking to its
// end, and the read position back at its start; -1, with errno set, when
// the file has no end to seek to.
off_t Measure(int fd) {
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0 || lseek(fd, 0, SEEK_SET) < 0)
    return -1;
  return end;
}

} // namespace

std::string LibraryReason() { return Describe(errno); }

std::optional<uint64_t> QueryFileSize(const std::string &path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

PathKind LookAtPath(const std::string &path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
    return PathKind::Missing;
  return S_ISDIR(info.st_mode) ? PathKind::Directory : PathKind::Other;
}

Input::~Input() {
  if (owned)
    close(static_cast<int>(handle));
}

bool Input::OpenOwned(const std::string &path, int flags) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
  if (fd < 0) {
    missing = errno == ENOENT;
    error = Describe(errno);
    return false;
  }
  handle = fd;
  owned = true;
  return true;
}

bool Input::Open(const std::string &path) {
  if (path == "-")
    handle = STDIN_FILENO;
  else if (!OpenOwned(path))
    return false;
  struct stat info;
  if (fstat(static_cast<int>(handle), &info) == 0 && S_ISREG(info.st_mode))
    size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool Input::OpenMeasurable(const std::string &path) {
  if (!Open(path))
    return false;
  struct stat info;
  if (path != "-" && fstat(static_cast<int>(handle), &info) == 0 && S_ISREG(info.st_mode) &&
      Measure(static_cast<int>(handle)) < 0)
    error = "cannot be measured: " + Describe(errno);
  return error.empty();
}

bool Input::OpenRegular(const std::string &path) {
  // Without blocking, so that a FIFO is refused instead of waited for.
  if (!OpenOwned(path, O_NONBLOCK))
    return false;
  const int fd = static_cast<int>(handle);
  struct stat info;
  off_t end = -1;
  if (fstat(fd, &info) != 0)
    error = Describe(errno);
  else if (S_ISDIR(info.st_mode))
    error = Describe(EISDIR);
  else if (!S_ISREG(info.st_mode))
    error = "not a regular file";
  else if ((end = Measure(fd)) < 0)
    error = "cannot be measured: " + Describe(errno);
  else
    size = static_cast<uint64_t>(end);
  return error.empty();
}

size_t Input::Read(uint8_t *buffer, size_t capacity) {
  if (Failed())
    return 0;
  // No signal here has a handler (Ctrl-C is blocked), so nothing breaks
  // a read off with EINTR.
  const ssize_t got = read(static_cast<int>(handle), buffer, capacity);
  if (got >= 0)
    return static_cast<size_t>(got);
  error = Describe(errno);
  return 0;
}

// The stand-in is /dev/null opened the wrong way round: reads from a
// write-only descriptor and writes to a read-only one fail with EBADF, just
// as on a closed descriptor.
void HoldClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
      continue;
    const int standIn = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (standIn >= 0 && standIn != fd) {
      dup2(standIn, fd);
      close(standIn);
    }
  }
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

size_t StandardErrorColumns() {
  struct winsize size;
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

} // namespace tamvorn::tool
