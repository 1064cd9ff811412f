#ifndef TAMVORN_CRC32C_LOAD_H
#define TAMVORN_CRC32C_LOAD_H

#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the engine reads words little-endian");

namespace tamvorn {

// 4- and 8-byte little-endian loads that are legal at any address and
// compile to one move instruction. Internal linkage keeps the copy that a
// file compiled with an instruction set of its own makes from being shared
// with portable code.
static inline uint32_t LoadWord(const uint8_t *p) {
  uint32_t word;
  __builtin_memcpy(&word, p, sizeof word);
  return word;
}

static inline uint64_t LoadDoubleWord(const uint8_t *p) {
  uint64_t word;
  __builtin_memcpy(&word, p, sizeof word);
  return word;
}

} // namespace tamvorn

#endif
