// What the engine's routines are measured against: the bound the CRC32
// instruction sets, and the plainest table-driven loop.
#ifndef TAMVORN_BENCH_PEERS_H
#define TAMVORN_BENCH_PEERS_H

#include <cstddef>
#include <cstdint>

#include "tamvorn.h"

namespace tamvorn::bench {

// Three independent chains of 4-byte CRC32 steps over thirds of the range,
// never joined: the instruction's throughput with nothing else to do. Its
// result is no CRC; it only keeps the work from being optimised away.
uint32_t CeilingLoop(const uint8_t *data, size_t length);

// The two units a folding routine keeps busy side by side, each alone and
// with as many independent chains as hide its latency: the 8-byte CRC32
// step in eight chains, and folds of 64-byte registers (two VPCLMULQDQ and
// one XOR each) in eight accumulators. Each returns no CRC, only a value
// that keeps the work from being optimised away; their rates added are the
// most that the two units can hash at once.
#if defined(__x86_64__)
uint32_t CRC32Throughput(const uint8_t *data, size_t length);
uint32_t CarrylessThroughput(const uint8_t *data, size_t length);
#endif

// One byte at a time through table 0 of the slice tables, the textbook loop.
uint32_t ByteAtATime(uint32_t crc, const uint8_t *data, size_t length);

// Whole-buffer helpers for timing loops without a framework.
double SecondsNow();

// CheckCRC from the shared library at `library`, loaded as a host loads
// it; null when it cannot be had.
CheckCRCFunction LoadCheckCRC(const char *library);

// The file's length, or -1 when it cannot be opened.
int64_t FileSize(const char *path);

} // namespace tamvorn::bench

#endif
