#ifndef TAMVORN_CRC32C_LOAD_H
#define TAMVORN_CRC32C_LOAD_H

#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the engine reads words little-endian");

namespace tamvorn {

// A 4-byte little-endian load that is legal at any address and compiles to
// one move instruction. Internal linkage keeps the copy that the SSE4.2
// translation unit compiles from being shared with portable code.
static inline uint32_t LoadWord(const uint8_t *p) {
  uint32_t word;
  __builtin_memcpy(&word, p, sizeof word);
  return word;
}

} // namespace tamvorn

#endif
