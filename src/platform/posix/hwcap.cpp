// On Linux for aarch64 the kernel, not an instruction that user code may
// run, tells which optional instructions the processor has.
#include <sys/auxv.h>

#include "platform/processor.h"

#if !defined(HWCAP_CRC32)
#define HWCAP_CRC32 (1ul << 7)
#endif
#if !defined(HWCAP_PMULL)
#define HWCAP_PMULL (1ul << 4)
#endif

namespace tamvorn::platform {

ProcessorFeatures QueryProcessorFeatures() {
  const unsigned long capabilities = getauxval(AT_HWCAP);
  ProcessorFeatures features;
  features.crc32 = (capabilities & HWCAP_CRC32) != 0;
  features.carryless = (capabilities & HWCAP_PMULL) != 0;
  return features;
}

} // namespace tamvorn::platform
