#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/open_regular.h"

namespace tamvorn::platform {
namespace {

int DescriptorOf(InputFile file) { return static_cast<int>(file.handle); }

} // namespace

bool OpenInputFile(const char *path, InputFile *file) {
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0)
    return false;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  file->handle = fd;
  return true;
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

uint8_t *AllocateChunkBuffer(size_t size) {
  void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<uint8_t *>(memory);
}

void ReleaseChunkBuffer(uint8_t *buffer, size_t size) { munmap(buffer, size); }

} // namespace tamvorn::platform
