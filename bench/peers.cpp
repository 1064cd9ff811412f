#include "peers.h"

#include <chrono>

#include "crc32c/crc32c.h"

namespace tamvorn::bench {

uint32_t ByteAtATime(uint32_t crc, const uint8_t *data, size_t length) {
  uint32_t reg = ~crc;
  for (size_t i = 0; i < length; ++i)
    reg = SliceTables[0][(reg ^ data[i]) & 0xFFu] ^ (reg >> 8);
  return ~reg;
}

double SecondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace tamvorn::bench
