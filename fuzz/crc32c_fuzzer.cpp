// Every routine that this processor can run against the bit-at-a-time
// definition, for any bytes, any start address modulo 8 and up to three
// cuts, each piece's result chained into the next call.
//
// Input: byte 0 picks the start offset (low 3 bits); byte 1 the number of
// cuts (low 2 bits); bytes 2 to 7 three little-endian 16-bit cut points,
// each reduced modulo the data length plus one; the rest is the data.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crc32c/crc32c.h"
#include "files.h"

namespace {

constexpr size_t ControlBytes = 8;
// Whole shadow granules ahead of the data, poisoned to catch reads before it.
constexpr size_t GuardBytes = 16;

struct Layout {
  size_t offset;
  size_t cutCount;
  size_t cuts[3];
};

Layout ReadLayout(const uint8_t *control, size_t dataLength) {
  Layout layout{};
  layout.offset = control[0] & 7u;
  layout.cutCount = control[1] & 3u;
  for (size_t i = 0; i < 3; ++i) {
    const size_t raw = control[2 + 2 * i] | (static_cast<size_t>(control[3 + 2 * i]) << 8);
    layout.cuts[i] = raw % (dataLength + 1);
  }
  std::sort(layout.cuts, layout.cuts + layout.cutCount);
  return layout;
}

uint32_t HashInPieces(tamvorn::CRCRoutine routine, const uint8_t *data, size_t length, const Layout &layout) {
  uint32_t crc = 0;
  size_t start = 0;
  for (size_t i = 0; i < layout.cutCount; ++i) {
    crc = routine(crc, data + start, static_cast<uint32_t>(layout.cuts[i] - start));
    start = layout.cuts[i];
  }
  return routine(crc, data + start, static_cast<uint32_t>(length - start));
}

void Expect(bool holds, const char *what, const Layout &layout, size_t length) {
  if (holds)
    return;
  std::fprintf(stderr, "%s: length %zu offset %zu cuts %zu [%zu %zu %zu]\n", what, length, layout.offset,
               layout.cutCount, layout.cuts[0], layout.cuts[1], layout.cuts[2]);
  std::abort();
}

void CheckRoutine(tamvorn::CRCRoutine routine, const char *name, const uint8_t *data, size_t length,
                  const Layout &layout, uint32_t reference) {
  Expect(routine(0, data, static_cast<uint32_t>(length)) == reference, name, layout, length);
  Expect(HashInPieces(routine, data, length, layout) == reference, name, layout, length);
  Expect(routine(reference, data, 0) == reference, name, layout, length);
}

// Each routine that the selection can prepare on this processor, one for
// every distinct answer whose features the processor has. Building the
// tables takes millions of steps; do it once, not per input.
struct Prepared {
  tamvorn::CRCRoutine routine;
  char name[32];
};
Prepared routines[16];
size_t routineCount = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const tamvorn::ProcessorFeatures has = tamvorn::platform::QueryProcessorFeatures();
  for (unsigned bits = 0; bits < 16; ++bits) {
    const tamvorn::ProcessorFeatures answer{.crc32 = (bits & 1u) != 0,
                                            .carryless = (bits & 2u) != 0,
                                            .carryless256 = (bits & 4u) != 0,
                                            .carryless512 = (bits & 8u) != 0};
    if ((answer.crc32 && !has.crc32) || (answer.carryless && !has.carryless) ||
        (answer.carryless256 && !has.carryless256) || (answer.carryless512 && !has.carryless512))
      continue;
    const tamvorn::CRCRoutine routine = tamvorn::PrepareCRCRoutine([answer] { return answer; });
    if (std::none_of(routines, routines + routineCount,
                     [routine](const Prepared &p) { return p.routine == routine; })) {
      routines[routineCount].routine = routine;
      std::snprintf(routines[routineCount].name, sizeof routines[routineCount].name, "routine for answer %u",
                    bits);
      ++routineCount;
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < ControlBytes)
    return 0;
  const size_t length = size - ControlBytes;
  const Layout layout = ReadLayout(input, length);

  // The data ends exactly at the end of its allocation, so any read past it
  // is caught, and starts at the chosen offset after a poisoned guard.
  uint8_t *block = static_cast<uint8_t *>(std::malloc(GuardBytes + layout.offset + length));
  uint8_t *data = block + GuardBytes + layout.offset;
  std::memcpy(data, input + ControlBytes, length);
  ASAN_POISON_MEMORY_REGION(block, GuardBytes);

  const uint32_t reference = tamvorn::testing::ReferenceCRC32C(data, length);
  for (size_t i = 0; i < routineCount; ++i)
    CheckRoutine(routines[i].routine, routines[i].name, data, length, layout, reference);

  ASAN_UNPOISON_MEMORY_REGION(block, GuardBytes);
  std::free(block);
  return 0;
}
