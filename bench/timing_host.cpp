// A timing host with no benchmark framework, so that it builds for the
// 32-bit DLL too and runs under wine beside the native build.
//   timing_host engine                      in-memory figures at 4,096,000 bytes, and
//                                           the first use of each routine
//   timing_host check LIBRARY FILE CRC N    CheckCRC through the shared library
//   timing_host read FILE N                 read loop into a page-aligned chunk
// Each prints the best of N runs as bytes per second, and ratios where the
// figures come from the same run.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "crc32c/crc32c.h"
#include "peers.h"
#include "tamvorn.h"

namespace tamvorn::bench {
namespace {

// Picks one of three modes from the command line and times it with BestSeconds, which keeps the
// shortest of several runs. The engine mode hashes one buffer in memory with each routine in turn,
// and prepares a routine's tables before it first times that routine. The check and read modes
// repeat their work on a file, and print a rate only if every run succeeded. Results of the timed
// hashing and reading go to Sink, so that the work stays observable.
constexpr uint32_t ChunkSize = 4096000;

// Keeps the minimum, not the mean, since interference from the rest of the system can only
// lengthen a run. With repeats below 1 the work never runs and 1e30 comes back.
template <typename Work> double BestSeconds(int repeats, Work work) {
  double best = 1e30;
  for (int run = 0; run < repeats; ++run) {
    const double start = SecondsNow();
    work();
    const double elapsed = SecondsNow() - start;
    if (elapsed < best)
      best = elapsed;
  }
  return best;
}

// Either branch gives an address on a page boundary, so chunk + 1 in Engine lies exactly one byte
// past an 8-byte boundary.
uint8_t *PageAlignedChunk() {
#if defined(_WIN32)
  return static_cast<uint8_t *>(VirtualAlloc(nullptr, ChunkSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
  void *memory = nullptr;
  return posix_memalign(&memory, 4096, ChunkSize) == 0 ? static_cast<uint8_t *>(memory) : nullptr;
#endif
}

// Volatile, so the compiler must carry out each store and cannot drop the hash that produced the
// value.
volatile uint32_t Sink;

// Calls report(features, routine) once for each routine that this processor
// can run, as the selection prepares it for the fewest features it needs.
template <typename Report> void EveryRoutine(Report report) {
  const ProcessorFeatures has = platform::QueryProcessorFeatures();
  // Indexed by bit number, like names below: both must keep the order in which the bits fill the
  // answer, crc32 at bit 0 up to carryless512 at bit 3.
  const bool present[] = {has.crc32, has.carryless, has.carryless256, has.carryless512};
  const char *names[] = {"+crc32", "+carryless", "+256", "+512"};
  CRCRoutine seen[16] = {};
  // Counting upwards meets every subset of a feature set before the set itself, so the first
  // answer that yields a routine holds no feature it could do without. Answer 3 (crc32, carryless)
  // comes before 7, for example.
  for (unsigned bits = 0, count = 0; bits < 16; ++bits) {
    std::string label;
    bool runs = true;
    for (unsigned feature = 0; feature < 4; ++feature)
      if ((bits >> feature) & 1u) {
        runs = runs && present[feature];
        label += names[feature];
      }
    const ProcessorFeatures answer{.crc32 = (bits & 1u) != 0,
                                   .carryless = (bits & 2u) != 0,
                                   .carryless256 = (bits & 4u) != 0,
                                   .carryless512 = (bits & 8u) != 0};
    const CRCRoutine routine = PrepareCRCRoutine([answer] { return answer; });
    // A routine already in seen was reported under a smaller answer. One slot per answer means
    // that seen cannot overflow.
    if (!runs || std::find(seen, seen + count, routine) != seen + count)
      continue;
    seen[count++] = routine;
    // Skips the leading plus, so "+crc32+carryless" prints as "crc32+carryless". The pointer
    // belongs to label and is valid only during this call.
    report(label.empty() ? "nothing" : label.c_str() + 1, routine);
  }
}

int Engine() {
  uint8_t *chunk = PageAlignedChunk();
  // The product wraps modulo 2^32 before the shift takes its top byte: i = 1 gives 0x9E, i = 2
  // gives 0x3C.
  for (uint32_t i = 0; i < ChunkSize; ++i)
    chunk[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  const int passes = 20; // chunks per timed run, so one run lasts long enough
  // One timed run covers 20 * 4096000 = 81920000 bytes, so a best run of 0.01 s comes out as 8192
  // MB/s.
  auto rate = [&](auto hash) {
    const double seconds = BestSeconds(15, [&] {
      for (int pass = 0; pass < passes; ++pass)
        Sink = hash();
    });
    return passes * double(ChunkSize) / seconds;
  };
  // Has to stay ahead of the two rates below, which call their routines directly and rely on the
  // slice tables that this preparation builds.
  const double firstUseSliced =
      BestSeconds(20, [] { PrepareCRCRoutine([] { return ProcessorFeatures{}; }); });
  const double oneTable = rate([&] { return ByteAtATime(0, chunk, ChunkSize); });
  const double sliced = rate([&] { return CRC32CSliced(0, chunk, ChunkSize); });
  std::printf("first use, sliced       %8.3f ms\n", firstUseSliced * 1e3);
  std::printf("one table               %8.1f MB/s\n", oneTable / 1e6);
  std::printf("sliced                  %8.1f MB/s  %.2f x one table\n", sliced / 1e6, sliced / oneTable);
  // What follows executes the CRC32 instruction, so a processor without it ends here,
  // successfully, with the sliced figures alone.
  if (!platform::QueryProcessorFeatures().crc32)
    return 0;
  const double firstUseHardware =
      BestSeconds(20, [] { PrepareCRCRoutine([] { return ProcessorFeatures{.crc32 = true}; }); });
  const double ceiling = rate([&] { return CeilingLoop(chunk, ChunkSize); });
  const double hardware = rate([&] { return CRC32CHardware(0, chunk, ChunkSize); });
  // Shortened by 8 so that the shifted range still ends inside the chunk. The rate counts a full
  // chunk, which adds about two parts in a million.
  const double hardwareOff = rate([&] { return CRC32CHardware(0, chunk + 1, ChunkSize - 8); });
  std::printf("first use, hardware     %8.3f ms\n", firstUseHardware * 1e3);
  std::printf("ceiling                 %8.1f MB/s\n", ceiling / 1e6);
  std::printf("hardware                %8.1f MB/s  %.3f x ceiling\n", hardware / 1e6, hardware / ceiling);
  std::printf("hardware, 1 past 8      %8.1f MB/s  %.3f x ceiling\n", hardwareOff / 1e6,
              hardwareOff / ceiling);
  // The routine that this processor gets, and what its first use costs.
  const double firstUseSelected =
      BestSeconds(20, [] { PrepareCRCRoutine(platform::QueryProcessorFeatures); });
  const CRCRoutine selected = PrepareCRCRoutine(platform::QueryProcessorFeatures);
  const double selectedRate = rate([&] { return selected(0, chunk, ChunkSize); });
  const double selectedOff = rate([&] { return selected(0, chunk + 1, ChunkSize - 8); });
  std::printf("first use, selected     %8.3f ms\n", firstUseSelected * 1e3);
  std::printf("selected                %8.1f MB/s  %.3f x hardware\n", selectedRate / 1e6,
              selectedRate / hardware);
  std::printf("selected, 1 past 8      %8.1f MB/s  %.3f x hardware\n", selectedOff / 1e6,
              selectedOff / hardware);
  EveryRoutine([&](const char *features, CRCRoutine routine) {
    const double routineRate = rate([&] { return routine(0, chunk, ChunkSize); });
    std::printf("for %-19s %8.1f MB/s  %.3f x hardware\n", features, routineRate / 1e6,
                routineRate / hardware);
  });
  return 0;
}

int Check(const char *library, const char *path, uint32_t crc, int repeats) {
  const CheckCRCFunction checkCRC = LoadCheckCRC(library);
  if (checkCRC == nullptr) {
    std::fprintf(stderr, "cannot load CheckCRC from %s\n", library);
    return 2;
  }
  bool matched = true;
  const double seconds =
      BestSeconds(repeats, [&] { matched = matched && checkCRC(path, crc, nullptr) == 1; });
  if (!matched) {
    std::fprintf(stderr, "CheckCRC rejected %s\n", path);
    return 1;
  }
  std::printf("%.1f\n", double(FileSize(path)) / seconds / 1e6);
  return 0;
}

bool ReadWhole(const char *path, uint8_t *chunk) {
#if defined(_WIN32)
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD got = 0;
  // At the end of the file ReadFile succeeds with a count of zero, so the count has to be tested
  // as well as the result.
  while (ReadFile(file, chunk, ChunkSize, &got, nullptr) && got != 0)
    Sink = chunk[0];
  CloseHandle(file);
#else
  const int file = open(path, O_RDONLY);
  if (file < 0)
    return false;
  while (read(file, chunk, ChunkSize) > 0)
    Sink = chunk[0];
  close(file);
#endif
  return true;
}

int Read(const char *path, int repeats) {
  uint8_t *chunk = PageAlignedChunk();
  bool read = true;
  // The timed span includes opening and closing the file, and the same chunk is reused for each
  // run.
  const double seconds = BestSeconds(repeats, [&] { read = read && ReadWhole(path, chunk); });
  if (!read) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 2;
  }
  std::printf("%.1f\n", double(FileSize(path)) / seconds / 1e6);
  return 0;
}

} // namespace
} // namespace tamvorn::bench

// Each mode needs its exact argument count, program name included; anything else prints the usage
// and returns 2. The CRC is parsed as hexadecimal.
int main(int argc, char **argv) {
  using namespace tamvorn::bench;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "engine" && argc == 2)
    return Engine();
  if (mode == "check" && argc == 6)
    return Check(argv[2], argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 16)),
                 std::atoi(argv[5]));
  if (mode == "read" && argc == 4)
    return Read(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: %s engine | check LIBRARY FILE CRC-HEX N | read FILE N\n", argv[0]);
  return 2;
}
