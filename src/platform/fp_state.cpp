// Switching between the host's floating-point state and the library's. Only
// the non-waiting x87 forms are used, so that an unmasked exception the host
// left pending is carried across untouched instead of firing in here. Both
// switches are a few dozen cycles, paid at the exports and around callbacks.
// On 64-bit ARM an exception never pends: a trap, where the core has them,
// is taken by the instruction that raises it, so disabling the traps before
// any arithmetic is enough.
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
#if defined(__aarch64__)
  // Zero in FPCR is what Linux starts a process with: round to nearest, no
  // flush-to-zero or default NaN, IEEE half precision, every trap disabled.
  // Zero in FPSR clears the flags, so that the host gets back its own and
  // none that the library's arithmetic raised.
  asm volatile("mrs %0, fpcr\n\tmrs %1, fpsr\n\tmsr fpcr, xzr\n\tmsr fpsr, xzr"
               : "=&r"(host->fpcr), "=&r"(host->fpsr)
               :
               : "memory");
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
#if defined(__aarch64__)
  asm volatile("msr fpcr, %0\n\tmsr fpsr, %1" : : "r"(host->fpcr), "r"(host->fpsr) : "memory");
#endif
  (void)host;
}

} // namespace tamvorn::platform
