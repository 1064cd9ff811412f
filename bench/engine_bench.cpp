// The engine beside its peers at the sizes a check meets, aligned and one
// byte past an 8-byte boundary. bench/engine_ratios.py turns one run into
// the ratios that docs/performance.md quotes.
#include <benchmark/benchmark.h>
#include <isa-l/crc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "crc32c/crc32c.h"
#include "peers.h"
#include "platform/platform.h"

namespace tamvorn::bench {
namespace {

constexpr size_t Largest = 4096000;

// One page-aligned buffer for every case, filled once, so every routine
// reads the same bytes from the same addresses.
const uint8_t *Bytes() {
  static uint8_t *bytes = [] {
    auto *buffer = static_cast<uint8_t *>(std::aligned_alloc(4096, Largest + 4096));
    uint32_t state = 1;
    for (size_t i = 0; i < Largest + 4096; ++i) {
      state = state * 1664525u + 1013904223u;
      buffer[i] = static_cast<uint8_t>(state >> 24);
    }
    return buffer;
  }();
  return bytes;
}

template <typename Hash> void Measure(benchmark::State &state, Hash hash) {
  const size_t length = static_cast<size_t>(state.range(0));
  const uint8_t *data = Bytes() + state.range(1);
  for (auto _ : state)
    benchmark::DoNotOptimize(hash(data, length));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
}

bool NeedsSSE42(benchmark::State &state) {
  if (platform::ProcessorHasSSE42())
    return true;
  state.SkipWithError("the processor lacks SSE4.2");
  return false;
}

void Sliced(benchmark::State &state) {
  PrepareCRCRoutine([] { return false; });
  Measure(state, [](const uint8_t *p, size_t n) { return CRC32CSliced(0, p, static_cast<uint32_t>(n)); });
}

void Hardware(benchmark::State &state) {
  if (!NeedsSSE42(state))
    return;
  PrepareCRCRoutine([] { return true; });
  Measure(state, [](const uint8_t *p, size_t n) { return CRC32CHardware(0, p, static_cast<uint32_t>(n)); });
}

// ISA-L works on the bare register: invert on the way in and out to match.
void ISALiscsi(benchmark::State &state) {
  Measure(state, [](const uint8_t *p, size_t n) {
    return ~crc32_iscsi(const_cast<uint8_t *>(p), static_cast<int>(n), 0xFFFFFFFFu);
  });
}

void Ceiling(benchmark::State &state) {
  if (!NeedsSSE42(state))
    return;
  Measure(state, [](const uint8_t *p, size_t n) { return CeilingLoop(p, n); });
}

void OneTable(benchmark::State &state) {
  PrepareCRCRoutine([] { return false; });
  Measure(state, [](const uint8_t *p, size_t n) { return ByteAtATime(0, p, n); });
}

// The cost that the first hashed chunk pays: every table the chosen routine
// needs, built from scratch.
void FirstUse(benchmark::State &state) {
  const bool hardware = state.range(0) != 0;
  for (auto _ : state) {
    std::memset(SliceTables, 0, sizeof SliceTables);
    std::memset(ShortShiftTables, 0, sizeof ShortShiftTables);
    std::memset(LongShiftTables, 0, sizeof LongShiftTables);
    benchmark::DoNotOptimize(PrepareCRCRoutine([hardware] { return hardware; }));
    benchmark::ClobberMemory();
  }
}

void Sizes(benchmark::internal::Benchmark *bench) {
  for (int64_t size : {64, 4096, 65536, 4096000})
    for (int64_t offset : {0, 1})
      bench->Args({size, offset});
  bench->ArgNames({"bytes", "offset"});
}

BENCHMARK(Sliced)->Apply(Sizes);
BENCHMARK(Hardware)->Apply(Sizes);
BENCHMARK(ISALiscsi)->Apply(Sizes);
BENCHMARK(Ceiling)->Apply(Sizes);
BENCHMARK(OneTable)->Apply(Sizes);
BENCHMARK(FirstUse)->Arg(0)->Arg(1)->ArgName("hardware")->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tamvorn::bench

BENCHMARK_MAIN();
