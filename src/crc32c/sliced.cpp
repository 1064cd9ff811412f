/*
 * Computes the CRC in portable code, twelve bytes per round of table lookups. BuildSliceTables
 * must have completed before CRC32CSliced runs, because the lookups read SliceTables unchecked.
 */
#include "crc32c/crc32c.h"
#include "crc32c/load.h"

namespace tamvorn {

uint32_t SliceTables[12][256];

void BuildSliceTables() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t reg = i;
    // The register carries over from one table to the next, so entry [k][i] is byte i followed by
    // k zero bytes.
    for (int k = 0; k < 12; ++k) {
      for (int bit = 0; bit < 8; ++bit)
        reg = StepCRCBit(reg);
      SliceTables[k][i] = reg;
    }
  }
}

namespace {

inline uint32_t FeedByte(uint32_t reg, uint8_t byte) {
  return SliceTables[0][(reg ^ byte) & 0xFFu] ^ (reg >> 8);
}

inline uint32_t Lookup(int table, uint32_t word, int byte) {
  return SliceTables[table][(word >> (8 * byte)) & 0xFFu];
}

// Twelve bytes at once: byte j of the block goes through table 11 - j, and
// the register enters only through the first word.
inline uint32_t FeedBlock(uint32_t reg, const uint8_t *block) {
  const uint32_t w0 = LoadWord(block) ^ reg;
  const uint32_t w1 = LoadWord(block + 4);
  const uint32_t w2 = LoadWord(block + 8);
  // Byte j has 11 - j block bytes after it, matching its table's zero bytes; the CRC is linear, so
  // XOR joins the twelve results.
  return Lookup(11, w0, 0) ^ Lookup(10, w0, 1) ^ Lookup(9, w0, 2) ^ Lookup(8, w0, 3) ^ Lookup(7, w1, 0) ^
         Lookup(6, w1, 1) ^ Lookup(5, w1, 2) ^ Lookup(4, w1, 3) ^ Lookup(3, w2, 0) ^ Lookup(2, w2, 1) ^
         Lookup(1, w2, 2) ^ Lookup(0, w2, 3);
}

} // namespace

uint32_t CRC32CSliced(uint32_t crc, const uint8_t *data, uint32_t length) {
  uint32_t reg = ~crc;
  while (length != 0 && (reinterpret_cast<uintptr_t>(data) & 3u) != 0) {
    reg = FeedByte(reg, *data++);
    --length;
  }
  for (uint32_t blocks = length / 12; blocks != 0; --blocks) {
    reg = FeedBlock(reg, data);
    data += 12;
  }
  // The block loop leaves length alone: 30 aligned bytes give two blocks, then 30 % 12 = 6 single
  // steps.
  for (length %= 12; length != 0; --length)
    reg = FeedByte(reg, *data++);
  return ~reg;
}

} // namespace tamvorn
