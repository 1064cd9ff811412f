#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/open_regular.h"

namespace tamvorn::platform {
namespace {

int DescriptorOf(InputFile file) { return static_cast<int>(file.handle); }

// The kernel's own read-ahead covers a short file in its first steps; the
// advice to read further ahead is worth its system call only on long reads.
constexpr float SequentialAdviceFrom = 1048576.0f;

} // namespace

bool OpenFileToMeasure(const char *path, InputFile *file) {
  const int fd = OpenFileWithoutBlocking(path);
  if (fd < 0)
    return false;
  file->handle = fd;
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

bool MeasureInputFile(InputFile file, int64_t *size) {
  const off_t end = lseek(DescriptorOf(file), 0, SEEK_END);
  if (end < 0)
    return false;
  *size = end;
  return true;
}

bool ReadInputFile(InputFile file, uint8_t *buffer, uint32_t capacity, uint32_t *delivered) {
  uint32_t total = 0;
  while (total < capacity) {
    const ssize_t got = read(DescriptorOf(file), buffer + total, capacity - total);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      *delivered = total;
      return false;
    }
    if (got == 0)
      break;
    total += static_cast<uint32_t>(got);
  }
  *delivered = total;
  return true;
}

void CloseInputFile(InputFile file) { close(DescriptorOf(file)); }

bool AllocateReadWindow(size_t size, ReadWindow *window) {
  void *block = nullptr;
  // It answers with its error instead of setting errno.
  const int failed = posix_memalign(&block, WindowAlignment, size);
  if (failed != 0) {
    errno = failed;
    return false;
  }
  window->bytes = static_cast<uint8_t *>(block);
  window->block = block;
  return true;
}

void ReleaseReadWindow(ReadWindow window) { free(window.block); }

} // namespace tamvorn::platform
