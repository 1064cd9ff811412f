// The ARMv8 CRC32C instructions as steps of the three-stream shape, for
// the files compiled with them enabled; internal linkage keeps each copy
// to its file.
#ifndef TAMVORN_CRC32C_ARM_STEPS_H
#define TAMVORN_CRC32C_ARM_STEPS_H

#include <arm_acle.h>
#include <stdint.h>

#include "crc32c/load.h"

namespace tamvorn {
namespace {

struct ArmSteps {
  using Chain = uint32_t;
  static uint32_t Byte(uint32_t reg, uint8_t byte) { return __crc32cb(reg, byte); }
  static uint32_t Word(uint32_t reg, const uint8_t *p) { return __crc32cd(reg, LoadDoubleWord(p)); }
};

} // namespace
} // namespace tamvorn

#endif
