// The processor query, the one service of the platform layer that the
// CRC-32C engine's selection needs beside the once-only run.
#ifndef TAMVORN_PLATFORM_PROCESSOR_H
#define TAMVORN_PLATFORM_PROCESSOR_H

namespace tamvorn::platform {

// What the processor offers the engine, as far as the operating system lets
// a program use it.
struct ProcessorFeatures {
  bool crc32 = false;        // x86: SSE4.2; aarch64: the CRC32 instructions
  bool carryless = false;    // x86: PCLMULQDQ; aarch64: PMULL
  bool carryless256 = false; // x86: AVX2 with VPCLMULQDQ and the YMM state enabled
  bool carryless512 = false; // x86: AVX-512 (F, VL) with VPCLMULQDQ and the ZMM state enabled
};
ProcessorFeatures QueryProcessorFeatures();

} // namespace tamvorn::platform

#endif
