// Host-side workloads over manifests of "crc  path" lines (bench/make_tree.sh
// writes them), timed in one process so that the library and its peers meet
// the same page cache and the same machine load.
//
//   workloads check LIBRARY MANIFEST THREADS ROUNDS [PASSES]
//       CheckCRC through the shared library, every line, THREADS host threads
//       taking lines in turn; PASSES times over the manifest per round
//   workloads isal MANIFEST THREADS ROUNDS [PASSES]     (native build only)
//       ISA-L's crc32_iscsi in a plain open/read/close loop, buffer kept
//   workloads read MANIFEST THREADS ROUNDS [PASSES]
//       the same loop without hashing: the read-only bound
//   workloads attributes|descriptor MANIFEST THREADS ROUNDS [PASSES]   (Linux only)
//       a check's system calls without the library, measuring by the
//       path's attributes or by the reading descriptor; files under 128 KiB
//   workloads window MANIFEST BYTES ALIGN OFFSET ROUNDS [PASSES]
//       the library's own loop, modelled: each file through a fresh heap
//       window of BYTES, aligned to ALIGN plus OFFSET, hashed by the
//       library's routine; for choosing the window's size and alignment
//   workloads rss LIBRARY FILE...                       (Linux only)
//       how much each check in turn raises the peak resident memory
//
// Each timing mode prints the best round as "files/s MB/s". A wrong CRC is
// an error: the figures are only worth anything for correct answers.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(TAMVORN_HAVE_ISAL)
#include <isa-l/crc.h>
#endif

#include "crc32c/crc32c.h"
#include "peers.h"
#include "tamvorn.h"

namespace tamvorn::bench {
namespace {

struct Entry {
  std::string path;
  uint32_t crc;
  uint64_t size;
};

std::vector<Entry> ReadManifest(const char *name) {
  std::vector<Entry> entries;
  std::ifstream stream(name);
  std::string line;
  while (std::getline(stream, line)) {
    if (line.size() < 11)
      continue;
    Entry entry{line.substr(10), static_cast<uint32_t>(std::strtoul(line.substr(0, 8).c_str(), nullptr, 16)),
                0};
    entry.size = static_cast<uint64_t>(FileSize(entry.path.c_str()));
    entries.push_back(entry);
  }
  return entries;
}

// A kept buffer for the peers' loops, allocated once per thread.
constexpr size_t PeerBufferSize = 131072;

// Runs `verify(entry, buffer)` over every entry `passes` times, lines shared
// out to `threads` threads; the best of `rounds` as "files/s MB/s".
template <typename Verify>
int TimeOverManifest(const std::vector<Entry> &entries, int threads, int rounds, int passes, Verify verify) {
  if (entries.empty()) {
    std::fprintf(stderr, "empty manifest\n");
    return 2;
  }
  uint64_t bytes = 0;
  for (const Entry &entry : entries)
    bytes += entry.size;
  const size_t total = entries.size() * static_cast<size_t>(passes);
  std::atomic<bool> allMatched{true};
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    std::atomic<size_t> next{0};
    auto work = [&] {
      std::vector<uint8_t> buffer(PeerBufferSize + 4096);
      uint8_t *aligned = buffer.data() + (4096 - reinterpret_cast<uintptr_t>(buffer.data()) % 4096);
      for (size_t index = next++; index < total; index = next++)
        if (!verify(entries[index % entries.size()], aligned))
          allMatched = false;
    };
    const double start = SecondsNow();
    std::vector<std::thread> pool;
    for (int thread = 0; thread < threads; ++thread)
      pool.emplace_back(work);
    for (std::thread &thread : pool)
      thread.join();
    const double elapsed = SecondsNow() - start;
    best = elapsed < best ? elapsed : best;
  }
  if (!allMatched) {
    std::fprintf(stderr, "a CRC did not match\n");
    return 1;
  }
  std::printf("%.1f %.1f\n", double(total) / best, double(bytes) * passes / best / 1e6);
  return 0;
}

#if defined(_WIN32)
using Descriptor = HANDLE;
Descriptor OpenForReading(const std::string &path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}
bool Opened(Descriptor file) { return file != INVALID_HANDLE_VALUE; }
long ReadSome(Descriptor file, uint8_t *buffer, size_t size) {
  DWORD got = 0;
  return ReadFile(file, buffer, static_cast<DWORD>(size), &got, nullptr) ? static_cast<long>(got) : -1;
}
void CloseFile(Descriptor file) { CloseHandle(file); }
#else
using Descriptor = int;
Descriptor OpenForReading(const std::string &path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }
bool Opened(Descriptor file) { return file >= 0; }
long ReadSome(Descriptor file, uint8_t *buffer, size_t size) {
  return static_cast<long>(read(file, buffer, size));
}
void CloseFile(Descriptor file) { close(file); }
#endif

// Open, read to the end through `buffer`, handing each piece to `hash`, close.
template <typename Hash> bool ReadThrough(const std::string &path, uint8_t *buffer, size_t size, Hash hash) {
  const Descriptor file = OpenForReading(path);
  if (!Opened(file))
    return false;
  long got = 0;
  while ((got = ReadSome(file, buffer, size)) > 0)
    hash(buffer, static_cast<size_t>(got));
  CloseFile(file);
  return got == 0;
}

int Check(const char *library, const std::vector<Entry> &entries, int threads, int rounds, int passes) {
  const CheckCRCFunction checkCRC = LoadCheckCRC(library);
  if (checkCRC == nullptr) {
    std::fprintf(stderr, "cannot load CheckCRC from %s\n", library);
    return 2;
  }
  return TimeOverManifest(entries, threads, rounds, passes, [&](const Entry &entry, uint8_t *) {
    return checkCRC(entry.path.c_str(), entry.crc, nullptr) == 1;
  });
}

#if defined(TAMVORN_HAVE_ISAL)
int Isal(const std::vector<Entry> &entries, int threads, int rounds, int passes) {
  return TimeOverManifest(entries, threads, rounds, passes, [](const Entry &entry, uint8_t *buffer) {
    uint32_t crc = 0xFFFFFFFFu;
    const bool read =
        ReadThrough(entry.path, buffer, PeerBufferSize, [&](const uint8_t *data, size_t length) {
          crc = crc32_iscsi(const_cast<uint8_t *>(data), static_cast<int>(length), crc);
        });
    return read && ~crc == entry.crc;
  });
}
#endif

volatile uint8_t Sink;

int ReadOnly(const std::vector<Entry> &entries, int threads, int rounds, int passes) {
  return TimeOverManifest(entries, threads, rounds, passes, [](const Entry &entry, uint8_t *buffer) {
    return ReadThrough(entry.path, buffer, PeerBufferSize,
                       [](const uint8_t *data, size_t) { Sink = data[0]; });
  });
}

#if !defined(_WIN32)
// A check's system calls without the library, to tell what its sequence of
// calls allows apart from what the library adds: "attributes" measures by
// the path's attributes first (statx, open, fstat, one read, close), as the
// library does; "descriptor" measures by the reading descriptor (open,
// fstat, one read, close). Both stop at the measured end, as the library
// does; each file here is smaller than the buffer.
int Calls(const std::vector<Entry> &entries, bool byAttributes, int threads, int rounds, int passes) {
  return TimeOverManifest(entries, threads, rounds, passes, [=](const Entry &entry, uint8_t *buffer) {
    struct statx attributes;
    if (byAttributes &&
        statx(AT_FDCWD, entry.path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE, &attributes) != 0)
      return false;
    const int fd = open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
      return false;
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const ssize_t got = regular ? read(fd, buffer, PeerBufferSize) : -1;
    close(fd);
    return got == static_cast<ssize_t>(entry.size);
  });
}
#endif

// As the library takes its window: a plain block, aligned by hand.
struct HeapWindow {
  void *block;
  uint8_t *bytes;
};

HeapWindow TakeFromHeap(size_t bytes, size_t alignment) {
  void *block = std::malloc(bytes + alignment - 1);
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + alignment - 1) & ~uintptr_t{alignment - 1};
  return {block, reinterpret_cast<uint8_t *>(start)};
}

int Window(const std::vector<Entry> &entries, size_t bytes, size_t alignment, size_t offset, int rounds,
           int passes) {
  const CRCRoutine routine = PrepareCRCRoutine(platform::QueryProcessorFeatures);
  return TimeOverManifest(entries, 1, rounds, passes, [&](const Entry &entry, uint8_t *) {
    const HeapWindow window = TakeFromHeap(bytes + offset, alignment);
    if (window.block == nullptr)
      return false;
    uint32_t crc = 0;
    const bool read =
        ReadThrough(entry.path, window.bytes + offset, bytes, [&](const uint8_t *data, size_t length) {
          crc = routine(crc, data, static_cast<uint32_t>(length));
        });
    std::free(window.block);
    return read && crc == entry.crc;
  });
}

#if !defined(_WIN32)
long StatusKiB(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0)
      return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// For each file in turn, how far a check raised the peak over the resident
// size just before it: the first check carries the first use and the code
// pages, the later ones show what a check costs once the heap has its pages.
int Resident(const char *library, char **paths, int count) {
  const CheckCRCFunction checkCRC = LoadCheckCRC(library);
  if (checkCRC == nullptr)
    return 2;
  for (int index = 0; index < count; ++index) {
    ResetPeakResident();
    const long before = StatusKiB("VmRSS:");
    checkCRC(paths[index], 0, nullptr);
    std::printf("%s: peak resident +%ld KiB\n", paths[index], StatusKiB("VmHWM:") - before);
  }
  return 0;
}
#endif

int Usage(const char *program) {
  std::fprintf(stderr,
               "usage: %s check LIBRARY MANIFEST THREADS ROUNDS [PASSES]\n"
               "       %s isal|read|attributes|descriptor MANIFEST THREADS ROUNDS [PASSES]\n"
               "       %s window MANIFEST BYTES ALIGN OFFSET ROUNDS [PASSES]\n"
               "       %s rss LIBRARY FILE...\n",
               program, program, program, program);
  return 2;
}

} // namespace
} // namespace tamvorn::bench

int main(int argc, char **argv) {
  using namespace tamvorn::bench;
  const std::string mode = argc > 1 ? argv[1] : "";
  auto number = [&](int index, int fallback) { return index < argc ? std::atoi(argv[index]) : fallback; };
  if (mode == "check" && argc >= 6)
    return Check(argv[2], ReadManifest(argv[3]), number(4, 1), number(5, 1), number(6, 1));
#if defined(TAMVORN_HAVE_ISAL)
  if (mode == "isal" && argc >= 5)
    return Isal(ReadManifest(argv[2]), number(3, 1), number(4, 1), number(5, 1));
#endif
#if !defined(_WIN32)
  if ((mode == "attributes" || mode == "descriptor") && argc >= 5)
    return Calls(ReadManifest(argv[2]), mode == "attributes", number(3, 1), number(4, 1), number(5, 1));
#endif
  if (mode == "read" && argc >= 5)
    return ReadOnly(ReadManifest(argv[2]), number(3, 1), number(4, 1), number(5, 1));
  if (mode == "window" && argc >= 7)
    return Window(ReadManifest(argv[2]), static_cast<size_t>(number(3, 0)),
                  static_cast<size_t>(number(4, 64)), static_cast<size_t>(number(5, 0)), number(6, 1),
                  number(7, 1));
#if !defined(_WIN32)
  if (mode == "rss" && argc >= 4)
    return Resident(argv[2], argv + 3, argc - 3);
#endif
  return Usage(argv[0]);
}
