#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/open_regular.h"

namespace tamvorn::platform {
namespace {

int DescriptorOf(InputFile file) { return static_cast<int>(file.handle); }

// The kernel's own read-ahead covers a short file in its first steps; the
// advice to read further ahead is worth its system call only on long reads.
constexpr float SequentialAdviceFrom = 1048576.0f;

// A file that its attributes call empty may be a pseudo-file whose length
// only reading it tells (in /proc, /sys). Seeking to its end tells it from
// an empty file: one whose end cannot be found is not measured.
bool MeasureBySeeking(const char *path, int64_t *size) {
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0)
    return false;
  const off_t end = lseek(fd, 0, SEEK_END);
  const int error = errno;
  close(fd);
  errno = error;
  if (end < 0)
    return false;
  *size = end;
  return true;
}

// The type and the size of what a path names. Where statx is refused as a
// call (a kernel before 4.11, or a container's system-call filter that
// answers EPERM for calls it does not know), stat tells the same.
bool QueryTypeAndSize(const char *path, mode_t *mode, uint64_t *size) {
  struct statx attributes;
  if (statx(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE, &attributes) == 0) {
    *mode = attributes.stx_mode;
    *size = attributes.stx_size;
    return true;
  }
  if (errno != ENOSYS && errno != EPERM)
    return false;
  struct stat status;
  if (stat(path, &status) != 0)
    return false;
  *mode = status.st_mode;
  *size = static_cast<uint64_t>(status.st_size);
  return true;
}

} // namespace

// The path's attributes, asked for without a descriptor: taking and giving
// back one goes through the lock of the process's descriptor table, which
// threads checking files at once contend for. statx asks only for the type
// and the size, and follows a symbolic link as the reading open does.
bool MeasureFile(const char *path, int64_t *size) {
  mode_t mode = 0;
  uint64_t length = 0;
  if (!QueryTypeAndSize(path, &mode, &length))
    return false;
  const int refusal = RefusalOfType(mode);
  if (refusal != 0) {
    errno = refusal;
    return false;
  }
  if (length == 0)
    return MeasureBySeeking(path, size);
  *size = static_cast<int64_t>(length);
  return true;
}

bool OpenInputFile(const char *path, InputFile *file) {
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0)
    return false;
  file->handle = fd;
  return true;
}

void AdviseReadingToTheEnd(InputFile file, float measuredSize) {
  if (measuredSize >= SequentialAdviceFrom)
    posix_fadvise(DescriptorOf(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool ReadFromInputFile(InputFile file, uint8_t *buffer, uint32_t capacity, uint32_t *got) {
  ssize_t count = -1;
  do
    count = read(DescriptorOf(file), buffer, capacity);
  while (count < 0 && errno == EINTR);
  *got = count > 0 ? static_cast<uint32_t>(count) : 0;
  return count >= 0;
}

void CloseInputFile(InputFile file) { close(DescriptorOf(file)); }

bool AllocateReadWindow(size_t size, ReadWindow *window) {
  void *block = malloc(size + WindowAlignment - 1); // sets errno when it fails
  if (block == nullptr)
    return false;
  window->bytes = FirstCacheLine(block);
  window->block = block;
  return true;
}

void ReleaseReadWindow(ReadWindow window) { free(window.block); }

} // namespace tamvorn::platform
