// The platforms' single reads, joined into reads that fill what they are given.
#include "platform/platform.h"

namespace tamvorn::platform {

bool ReadInputFile(InputFile file, uint8_t *buffer, uint32_t capacity, uint32_t *delivered) {
  uint32_t total = 0;
  while (total < capacity) {
    uint32_t got = 0;
    if (!ReadFromInputFile(file, buffer + total, capacity - total, &got)) {
      *delivered = total;
      return false;
    }
    if (got == 0)
      break;
    total += got;
  }
  *delivered = total;
  return true;
}

} // namespace tamvorn::platform
