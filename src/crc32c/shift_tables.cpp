#include "crc32c/crc32c.h"

namespace tamvorn {

ShiftTableSet LongShiftTables;
ShiftTableSet ShortShiftTables;

uint32_t ShiftCRC(const ShiftTableSet &tables, uint32_t reg) {
  return tables[0][reg & 0xFFu] ^ tables[1][(reg >> 8) & 0xFFu] ^ tables[2][(reg >> 16) & 0xFFu] ^
         tables[3][reg >> 24];
}

namespace {

inline uint32_t StepBits(uint32_t reg, uint32_t count) {
  for (; count != 0; --count)
    reg = StepCRCBit(reg);
  return reg;
}

// Entry [k][i] is i advanced by (bits - 8k) single-bit steps: the register
// holding i in byte k, advanced over bits / 8 zero bytes. Walking k from 3
// down to 0 reuses each prefix of the chain.
inline uint32_t FillColumn(ShiftTableSet &tables, uint32_t i, uint32_t reg, uint32_t bits,
                           uint32_t stepsSoFar) {
  reg = StepBits(reg, bits - 32 - stepsSoFar);
  for (int k = 3; k >= 0; --k) {
    reg = StepBits(reg, 8);
    tables[k][i] = reg;
  }
  return reg;
}

} // namespace

void BuildShiftTables() {
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t shortEnd = FillColumn(ShortShiftTables, i, i, 2048, 0);
    FillColumn(LongShiftTables, i, shortEnd, 65536, 2048);
  }
}

} // namespace tamvorn
