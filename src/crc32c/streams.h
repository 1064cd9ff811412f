// The shape shared by the routines that hash three streams side by side
// with an 8-byte CRC instruction. Each routine's file includes this with its
// own instruction set enabled and supplies the steps and the join; internal
// linkage keeps every copy to the file that compiled it.
#ifndef TAMVORN_CRC32C_STREAMS_H
#define TAMVORN_CRC32C_STREAMS_H

#include <stdint.h>

namespace tamvorn {
namespace {

// Steps supplies:
//   using Chain;                                    // the register's type within a stream
//   static uint32_t Byte(uint32_t reg, uint8_t byte);
//   static Chain Word(Chain reg, const uint8_t *eightBytes);
//   template <uint32_t Block> static uint32_t Join(Chain a, Chain b, Chain c);
// where Join gives the register after three consecutive streams of Block
// bytes, the first hashed from the running register and the others from 0.

// Three streams of Block bytes each, hashed in lock-step so that their
// dependency chains overlap in the processor.
template <typename Steps, uint32_t Block>
[[gnu::always_inline]] inline uint32_t FeedTriple(uint32_t reg, const uint8_t *p) {
  static_assert(Block % 8 == 0);
  typename Steps::Chain a = reg, b = 0, c = 0;
  for (uint32_t offset = 0; offset < Block; offset += 8) {
    a = Steps::Word(a, p + offset);
    b = Steps::Word(b, p + Block + offset);
    c = Steps::Word(c, p + 2 * Block + offset);
  }
  return Steps::template Join<Block>(a, b, c);
}

template <typename Steps, uint32_t Block>
[[gnu::always_inline]] inline void FeedTriples(uint32_t &reg, const uint8_t *&data, uint32_t &length) {
  for (; length >= 3 * Block; length -= 3 * Block, data += 3 * Block)
    reg = FeedTriple<Steps, Block>(reg, data);
}

// Bytes up to an 8-byte boundary, then triples of each block size in
// turn, longest first, then single 8-byte steps, then the last bytes.
template <typename Steps, uint32_t... Blocks>
[[gnu::always_inline]] inline uint32_t FeedStreams(uint32_t reg, const uint8_t *data, uint32_t length) {
  while (length != 0 && (reinterpret_cast<uintptr_t>(data) & 7u) != 0) {
    reg = Steps::Byte(reg, *data++);
    --length;
  }
  (FeedTriples<Steps, Blocks>(reg, data, length), ...);
  for (; length >= 8; length -= 8, data += 8)
    reg = static_cast<uint32_t>(Steps::Word(reg, data));
  for (; length != 0; --length)
    reg = Steps::Byte(reg, *data++);
  return reg;
}

} // namespace
} // namespace tamvorn

#endif
