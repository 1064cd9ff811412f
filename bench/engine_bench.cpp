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

// True when the processor has every feature of `needs`; otherwise the case
// is skipped.
bool Has(benchmark::State &state, const ProcessorFeatures &needs) {
  const ProcessorFeatures has = platform::QueryProcessorFeatures();
  if ((!needs.crc32 || has.crc32) && (!needs.carryless || has.carryless) &&
      (!needs.carryless256 || has.carryless256) && (!needs.carryless512 || has.carryless512))
    return true;
  state.SkipWithError("the processor lacks a feature that the routine needs");
  return false;
}

// A routine as the selection prepares it for exactly these features.
void MeasureRoutine(benchmark::State &state, const ProcessorFeatures &needs) {
  if (!Has(state, needs))
    return;
  const CRCRoutine routine = PrepareCRCRoutine([&] { return needs; });
  Measure(state, [routine](const uint8_t *p, size_t n) { return routine(0, p, static_cast<uint32_t>(n)); });
}

void Sliced(benchmark::State &state) { MeasureRoutine(state, {}); }
#if defined(__i386__) || defined(__x86_64__)
void Hardware(benchmark::State &state) { MeasureRoutine(state, {.crc32 = true}); }
#endif
#if defined(__x86_64__)
void Streams(benchmark::State &state) { MeasureRoutine(state, {.crc32 = true, .carryless = true}); }
void Folded256(benchmark::State &state) {
  MeasureRoutine(state, {.crc32 = true, .carryless = true, .carryless256 = true});
}
void Folded(benchmark::State &state) {
  MeasureRoutine(state, {.crc32 = true, .carryless = true, .carryless512 = true});
}
#endif

// What the selection chooses on this processor.
void Selected(benchmark::State &state) { MeasureRoutine(state, platform::QueryProcessorFeatures()); }

// ISA-L works on the bare register: invert on the way in and out to match.
void ISALiscsi(benchmark::State &state) {
  Measure(state, [](const uint8_t *p, size_t n) {
    return ~crc32_iscsi(const_cast<uint8_t *>(p), static_cast<int>(n), 0xFFFFFFFFu);
  });
}

void Ceiling(benchmark::State &state) {
  if (!Has(state, {.crc32 = true}))
    return;
  Measure(state, [](const uint8_t *p, size_t n) { return CeilingLoop(p, n); });
}

#if defined(__x86_64__)
void CRC32Ceiling(benchmark::State &state) {
  if (!Has(state, {.crc32 = true}))
    return;
  Measure(state, [](const uint8_t *p, size_t n) { return CRC32Throughput(p, n); });
}

void CarrylessCeiling(benchmark::State &state) {
  if (!Has(state, {.crc32 = true, .carryless = true, .carryless512 = true}))
    return;
  Measure(state, [](const uint8_t *p, size_t n) { return CarrylessThroughput(p, n); });
}
#endif

void OneTable(benchmark::State &state) {
  PrepareCRCRoutine([] { return ProcessorFeatures{}; });
  Measure(state, [](const uint8_t *p, size_t n) { return ByteAtATime(0, p, n); });
}

// The cost that the first hashed chunk pays: every table the routine
// chosen for an answer needs, built from scratch. The answer is the bits
// crc32 (1), carryless (2), carryless256 (4) and carryless512 (8); nothing
// runs the routine,
// so the processor need not have them.
void FirstUse(benchmark::State &state) {
  const auto bits = static_cast<unsigned>(state.range(0));
  const ProcessorFeatures answer{.crc32 = (bits & 1u) != 0,
                                 .carryless = (bits & 2u) != 0,
                                 .carryless256 = (bits & 4u) != 0,
                                 .carryless512 = (bits & 8u) != 0};
  for (auto _ : state) {
    std::memset(SliceTables, 0, sizeof SliceTables);
    std::memset(ShortShiftTables, 0, sizeof ShortShiftTables);
    std::memset(LongShiftTables, 0, sizeof LongShiftTables);
    benchmark::DoNotOptimize(PrepareCRCRoutine([answer] { return answer; }));
    benchmark::ClobberMemory();
  }
}

void Sizes(benchmark::internal::Benchmark *bench) {
  for (int64_t size : {64, 256, 1024, 4096, 65536, 128000, 4096000})
    for (int64_t offset : {0, 1})
      bench->Args({size, offset});
  bench->ArgNames({"bytes", "offset"});
}

BENCHMARK(Sliced)->Apply(Sizes);
#if defined(__i386__) || defined(__x86_64__)
BENCHMARK(Hardware)->Apply(Sizes);
#endif
#if defined(__x86_64__)
BENCHMARK(Streams)->Apply(Sizes);
BENCHMARK(Folded256)->Apply(Sizes);
BENCHMARK(Folded)->Apply(Sizes);
#endif
BENCHMARK(Selected)->Apply(Sizes);
BENCHMARK(ISALiscsi)->Apply(Sizes);
BENCHMARK(Ceiling)->Apply(Sizes);
#if defined(__x86_64__)
BENCHMARK(CRC32Ceiling)->Apply(Sizes);
BENCHMARK(CarrylessCeiling)->Apply(Sizes);
#endif
BENCHMARK(OneTable)->Apply(Sizes);
BENCHMARK(FirstUse)->Arg(0)->Arg(1)->Arg(3)->Arg(7)->Arg(11)->ArgName("answer")->Unit(
    benchmark::kMillisecond);

} // namespace
} // namespace tamvorn::bench

BENCHMARK_MAIN();
