// Processor identification is the same instruction on every x86 platform.
#include "platform/platform.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tamvorn::platform {

namespace {

struct FeatureWords {
  unsigned ecx, edx;
};

// Leaf 1's feature words; all clear where the leaf or the instruction is missing.
FeatureWords QueryLeafOne() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx))
    return {ecx, edx};
#endif
  return {0, 0};
}

} // namespace

bool ProcessorHasSSE42() { return (QueryLeafOne().ecx & 0x00100000u) != 0; }

bool ProcessorHasSSE2() { return (QueryLeafOne().edx & 0x04000000u) != 0; }

} // namespace tamvorn::platform
