// Switching between the host's floating-point state and the library's. Only
// the non-waiting x87 forms are used, so that an unmasked exception the host
// left pending is carried across untouched instead of firing in here. Both
// switches are a few dozen cycles, paid at the exports and around callbacks.
#include "platform/platform.h"

namespace tamvorn::platform {
namespace {

#if defined(__SSE_MATH__)
// The reset value: every exception masked, rounding to nearest, denormals
// neither flushed nor treated as zero, no flags.
const uint32_t LibraryMXCSR = 0x1F80;
#endif

} // namespace

void SwitchToLibraryFPState(HostFPState *host) {
#if defined(__i386__)
  // FNSAVE leaves the unit as FNINIT does: control word 0x037F (every
  // exception masked, round to nearest, 64-bit precision), no flags and all
  // eight registers empty, which also ends a host's MMX use. The host's
  // registers are kept with the rest of its state.
  asm volatile("fnsave %0" : "=m"(host->x87) : : "memory");
#endif
#if defined(__SSE_MATH__)
  asm volatile("stmxcsr %0\n\tldmxcsr %1" : "=m"(host->mxcsr) : "m"(LibraryMXCSR) : "memory");
#endif
  (void)host;
}

void SwitchToHostFPState(const HostFPState *host) {
#if defined(__i386__)
  asm volatile("frstor %0" : : "m"(host->x87) : "memory");
#endif
#if defined(__SSE_MATH__)
  asm volatile("ldmxcsr %0" : : "m"(host->mxcsr) : "memory");
#endif
  (void)host;
}

} // namespace tamvorn::platform
