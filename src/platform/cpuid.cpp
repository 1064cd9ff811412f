// Processor identification is the same instruction on every x86 platform.
#include "platform/processor.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tamvorn::platform {

#if defined(__i386__) || defined(__x86_64__)
namespace {

constexpr unsigned Leaf1SSE42 = 1u << 20;      // ECX
constexpr unsigned Leaf1PCLMULQDQ = 1u << 1;   // ECX
constexpr unsigned Leaf1OSXSAVE = 1u << 27;    // ECX: XGETBV may be used
constexpr unsigned Leaf7AVX2 = 1u << 5;        // EBX
constexpr unsigned Leaf7AVX512F = 1u << 16;    // EBX
constexpr unsigned Leaf7AVX512VL = 1u << 31;   // EBX
constexpr unsigned Leaf7VPCLMULQDQ = 1u << 10; // ECX
// XCR0: the state that the operating system must save for a thread: SSE and
// AVX (the YMM registers), and for AVX-512 the opmask registers and both
// parts of the ZMM state as well.
constexpr unsigned YMMStateEnabled = 0x06u;
constexpr unsigned ZMMStateEnabled = 0xE6u;

// Through the instruction, not a compiler helper, so that only the
// processor's answer decides and nothing needs a runtime.
unsigned ExtendedControlRegister0() {
  unsigned eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return eax;
}

} // namespace

ProcessorFeatures QueryProcessorFeatures() {
  ProcessorFeatures features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx))
    return features;
  features.crc32 = (ecx & Leaf1SSE42) != 0;
  features.carryless = (ecx & Leaf1PCLMULQDQ) != 0;
  const unsigned savedState = (ecx & Leaf1OSXSAVE) != 0 ? ExtendedControlRegister0() : 0u;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    const bool vpclmulqdq = (ecx & Leaf7VPCLMULQDQ) != 0;
    features.carryless256 =
        vpclmulqdq && (ebx & Leaf7AVX2) != 0 && (savedState & YMMStateEnabled) == YMMStateEnabled;
    features.carryless512 = vpclmulqdq && (ebx & Leaf7AVX512F) != 0 && (ebx & Leaf7AVX512VL) != 0 &&
                            (savedState & ZMMStateEnabled) == ZMMStateEnabled;
  }
  return features;
}

#else

ProcessorFeatures QueryProcessorFeatures() { return {}; }

#endif

} // namespace tamvorn::platform
