// Powers of x modulo the polynomial, worked out by the compiler (every use
// is a constant): the constants with which carry-less multiplication moves
// a register or a folded block forward over a run of bytes.
#ifndef TAMVORN_CRC32C_POWERS_H
#define TAMVORN_CRC32C_POWERS_H

#include <stdint.h>

#include "crc32c/crc32c.h"

namespace tamvorn {

// Polynomials modulo P in the reflected register's order: x^0 is the top
// bit, and a single-bit step is a multiplication by x.
constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t power = 0; power < 32; ++power, a = StepCRCBit(a))
    if ((b & (0x80000000u >> power)) != 0)
      product ^= a;
  return product;
}

// x^n mod P, by squaring.
constexpr uint32_t PowerOfX(uint32_t n) {
  uint32_t power = 0x80000000u, square = 0x40000000u;
  for (; n != 0; n >>= 1, square = MultiplyModP(square, square))
    if ((n & 1u) != 0)
      power = MultiplyModP(power, square);
  return power;
}

// The multiplier that, with a 32-bit register in the low half of a
// carry-less product whose 64 bits the CRC32 instruction's 8-byte form then
// feeds from a zero register, advances the register over `bytes` zero bytes.
// The product is one bit short of the 64-bit operand's width and the
// instruction appends 32 zero bits, hence the 33.
constexpr uint32_t ShiftMultiplier(uint32_t bytes) { return PowerOfX(8 * bytes - 33); }

// The two multipliers that fold a 16-byte block forward over `bytes` bytes:
// its low eight bytes lie 64 bits further from the end than its high eight.
struct FoldMultipliers {
  uint64_t low, high;
};
constexpr FoldMultipliers FoldForward(uint32_t bytes) {
  return {PowerOfX(8 * bytes + 31), PowerOfX(8 * bytes - 33)};
}

} // namespace tamvorn

#endif
