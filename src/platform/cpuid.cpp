// Processor identification is the same instruction on every x86 platform.
#include "platform/platform.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tamvorn::platform {

bool ProcessorHasSSE42() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx))
    return false;
  return (ecx & 0x00100000u) != 0;
#else
  return false;
#endif
}

} // namespace tamvorn::platform
