// Compiled with SSE4.2 enabled: nothing in this file may run unless the
// processor reports it, and nothing else is compiled with it.
#include <nmmintrin.h>

#include "crc32c/crc32c.h"
#include "crc32c/load.h"

namespace tamvorn {
namespace {

constexpr uint32_t LongBlock = 8192;
constexpr uint32_t ShortBlock = 256;

inline uint32_t StepWord(uint32_t reg, const uint8_t *p) { return _mm_crc32_u32(reg, LoadWord(p)); }

// Hashes three consecutive streams of `block` bytes side by side, so that
// the three dependency chains overlap in the processor, then joins them.
inline uint32_t FeedTriple(uint32_t reg, const uint8_t *p, uint32_t block, const ShiftTableSet &shift) {
  uint32_t a = reg, b = 0, c = 0;
  for (uint32_t offset = 0; offset < block; offset += 4) {
    a = StepWord(a, p + offset);
    b = StepWord(b, p + block + offset);
    c = StepWord(c, p + 2 * block + offset);
  }
  return ShiftCRC(shift, ShiftCRC(shift, a) ^ b) ^ c;
}

} // namespace

uint32_t CRC32CHardware(uint32_t crc, const uint8_t *data, uint32_t length) {
  uint32_t reg = ~crc;
  while (length != 0 && (reinterpret_cast<uintptr_t>(data) & 7u) != 0) {
    reg = _mm_crc32_u8(reg, *data++);
    --length;
  }
  for (; length >= 3 * LongBlock; length -= 3 * LongBlock, data += 3 * LongBlock)
    reg = FeedTriple(reg, data, LongBlock, LongShiftTables);
  for (; length >= 3 * ShortBlock; length -= 3 * ShortBlock, data += 3 * ShortBlock)
    reg = FeedTriple(reg, data, ShortBlock, ShortShiftTables);
  for (uint32_t words = 2 * (length / 8); words != 0; --words, data += 4)
    reg = StepWord(reg, data);
  for (length %= 8; length != 0; --length)
    reg = _mm_crc32_u8(reg, *data++);
  return ~reg;
}

} // namespace tamvorn
