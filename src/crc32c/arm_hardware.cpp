// Compiled with the ARMv8 CRC32 instructions enabled: nothing in this file
// may run unless the processor reports them, and nothing else is compiled
// with them.
#include "crc32c/arm_steps.h"
#include "crc32c/crc32c.h"
#include "crc32c/streams.h"

namespace tamvorn {
namespace {

struct Steps : ArmSteps {
  template <uint32_t Block> static uint32_t Join(uint32_t a, uint32_t b, uint32_t c) {
    static_assert(Block == 8192 || Block == 256, "the shift tables cover these two blocks");
    const ShiftTableSet &shift = Block == 8192 ? LongShiftTables : ShortShiftTables;
    return ShiftCRC(shift, ShiftCRC(shift, a) ^ b) ^ c;
  }
};

} // namespace

uint32_t CRC32CArmHardware(uint32_t crc, const uint8_t *data, uint32_t length) {
  return ~FeedStreams<Steps, 8192, 256>(~crc, data, length);
}

} // namespace tamvorn
