// A soak: 20,000 CheckCRC and RenameFile calls from 8 threads over files of
// mixed sizes, every result checked, and the process no fuller afterwards:
// the same number of open descriptors or handles and, on Linux, the same
// resident memory once warmed up. It stops early at a time limit, so that a
// slow machine or a sanitizer build still finishes; it then says how far it
// got.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "library.h"
#include "reliability/handles.h"
#include "reliability/seam.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace tamvorn::testing {
namespace {

constexpr int Threads = 8;
constexpr int Calls = 20000;
constexpr int WarmUpCalls = 800;
constexpr auto TimeLimit = std::chrono::seconds(100);
constexpr size_t FileSizes[] = {0, 1, 9, 4095, 65536, 100000, 1000000, 4096000, 4096001};
constexpr size_t FileCount = sizeof FileSizes / sizeof FileSizes[0];

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own quarantine and shadow memory grow as the test runs;
// their leak and race checks stand in for this one.
constexpr bool MeasureResidentMemory = false;
#elif defined(_WIN32)
constexpr bool MeasureResidentMemory = false;
#else
constexpr bool MeasureResidentMemory = true;
#endif

int64_t ResidentBytes() {
#if defined(_WIN32)
  return 0;
#else
  long total = 0, resident = 0;
  FILE *statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr)
    return -1;
  const int fields = std::fscanf(statm, "%ld %ld", &total, &resident);
  std::fclose(statm);
  return fields == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : -1;
#endif
}

// Lets the main thread measure the process while every worker waits. It
// spins on atomics rather than waiting on a condition variable, whose
// Windows emulation creates its handles lazily and would be counted.
class Gate {
public:
  void ArriveAndWait() {
    const int round = round_.load();
    arrived_++;
    while (round_.load() == round)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void WaitForAll() {
    while (arrived_.load() != Threads)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Open() {
    arrived_ = 0;
    round_++;
  }

private:
  std::atomic<int> arrived_{0};
  std::atomic<int> round_{0};
};

struct OwnFile {
  std::string names[2]; // the file lives at one of them, moving between the two
  int at = 0;
  uint32_t crc = 0;
  size_t size = 0;
};

thread_local int callbackReports = 0;
thread_local bool callbackCancels = false;

TamvornBool TAMVORN_STDCALL CountReports(int32_t) {
  ++callbackReports;
  return callbackCancels ? 0 : 1;
}

struct Shared {
  std::string commonFile; // read by every thread at once
  uint32_t commonCRC = 0;
  std::atomic<int> calls{0};
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::chrono::steady_clock::time_point deadline;
  std::mutex mutex;
  std::vector<std::string> firstWrong;
};

std::string NameOf(int thread, size_t file, const char *kind) {
  char name[64];
  std::snprintf(name, sizeof name, "t%d-%zu-%s.bin", thread, file, kind);
  return name;
}

class Worker {
public:
  Worker(int index, const ScratchDirectory &scratch, const std::vector<uint8_t> &pattern, Shared *shared)
      : index_(index), shared_(shared), random_(1000u + static_cast<uint32_t>(index)) {
    for (size_t k = 0; k < FileCount; ++k) {
      OwnFile &file = files_[k];
      file.names[0] = scratch.PathOf(NameOf(index, k, "a"));
      file.names[1] = scratch.PathOf(NameOf(index, k, "b"));
      std::vector<uint8_t> bytes(pattern.begin(), pattern.begin() + static_cast<ptrdiff_t>(FileSizes[k]));
      if (!bytes.empty())
        bytes[0] = static_cast<uint8_t>(index * 16 + k); // no two files alike
      WriteAll(file.names[0], bytes);
      file.crc = ReferenceCRC32C(bytes);
      file.size = bytes.size();
    }
    victim_ = scratch.PathOf(NameOf(index, FileCount, "victim"));
    missing_ = scratch.PathOf(NameOf(index, FileCount, "missing"));
  }

  // Makes `count` calls, or fewer once the run must stop.
  void Run(int count) {
    for (int made = 0; made < count && !shared_->stop;) {
      made += OneStep();
      if (std::chrono::steady_clock::now() > shared_->deadline)
        shared_->stop = true;
    }
  }

private:
  const LoadedLibrary &library() const { return Library(); }
  OwnFile &AnyFile() { return files_[random_() % FileCount]; }
  const char *Where(const OwnFile &file) const { return file.names[file.at].c_str(); }
  const char *Elsewhere(const OwnFile &file) const { return file.names[1 - file.at].c_str(); }

  void Expect(TamvornBool got, TamvornBool expected, const char *what, const char *path = "") {
    shared_->calls++;
    if (got == expected)
      return;
    shared_->wrong++;
    char message[512];
    std::snprintf(message, sizeof message, "thread %d: %s %s", index_, what, path);
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->firstWrong.size() < 10)
      shared_->firstWrong.push_back(message);
  }

  // One mixed step; returns how many calls it made.
  int OneStep() {
    const unsigned choice = random_() % 100;
    if (choice < 35) {
      OwnFile &file = AnyFile();
      callbackReports = 0;
      callbackCancels = false;
      Expect(library().checkCRC(Where(file), file.crc, CountReports), 1, "check", Where(file));
      const int chunks = static_cast<int>((file.size + 4095999) / 4096000);
      if (callbackReports != chunks)
        Expect(0, 1, "reports for", Where(file));
      return 1;
    }
    if (choice < 50) {
      OwnFile &file = AnyFile();
      Expect(library().checkCRC(Where(file), file.crc ^ (1u << (random_() % 32)), nullptr), 0, "mismatch",
             Where(file));
      return 1;
    }
    if (choice < 55) {
      Expect(library().checkCRC(shared_->commonFile.c_str(), shared_->commonCRC, nullptr), 1, "common file");
      return 1;
    }
    if (choice < 60) {
      OwnFile &file = AnyFile();
      callbackCancels = true;
      Expect(library().checkCRC(Where(file), ~file.crc, CountReports), file.size > 0 ? 1 : 0, "cancel");
      callbackCancels = false;
      return 1;
    }
    if (choice < 65) {
      Expect(library().checkCRC(missing_.c_str(), 0, CountReports), 0, "missing file");
      return 1;
    }
    if (choice < 85) {
      OwnFile &file = AnyFile();
      const TamvornBool overwrite = static_cast<TamvornBool>(random_() % 2);
      Expect(library().renameFile(Where(file), Elsewhere(file), overwrite), 1, "move", Where(file));
      file.at = 1 - file.at;
      return 1;
    }
    if (choice < 92) {
      // Onto another file without overwrite: refused, both left as they were.
      OwnFile &from = AnyFile();
      OwnFile &onto = AnyFile();
      if (&from == &onto)
        return 0;
      Expect(library().renameFile(Where(from), Where(onto), 0), 0, "move onto a file");
      Expect(library().checkCRC(Where(onto), onto.crc, nullptr), 1, "file left in place");
      return 2;
    }
    if (choice < 97) {
      // Onto a throw-away file with overwrite, then back.
      OwnFile &file = AnyFile();
      WriteAll(victim_, {1, 2, 3});
      Expect(library().renameFile(Where(file), victim_.c_str(), 1), 1, "move over a file");
      Expect(library().checkCRC(victim_.c_str(), file.crc, nullptr), 1, "moved contents");
      Expect(library().renameFile(victim_.c_str(), Where(file), 0), 1, "move back");
      return 3;
    }
    Expect(library().renameFile(missing_.c_str(), victim_.c_str(), 1), 0, "move a missing file");
    return 1;
  }

  int index_;
  Shared *shared_;
  std::mt19937 random_;
  OwnFile files_[FileCount];
  std::string victim_, missing_;
};

TEST(Soak, MixedCallsFromEightThreads) {
  ScratchDirectory scratch;
  const std::vector<uint8_t> pattern = PatternBytes(FileSizes[FileCount - 1], 77);
  Shared shared;
  const std::vector<uint8_t> common = PatternBytes(6000000, 78);
  shared.commonFile = scratch.Write("common.bin", common);
  shared.commonCRC = ReferenceCRC32C(common);
  std::vector<Worker> workers;
  workers.reserve(Threads);
  for (int t = 0; t < Threads; ++t)
    workers.emplace_back(t, scratch, pattern, &shared);

  Gate gate;
  const auto started = std::chrono::steady_clock::now();
  shared.deadline = started + TimeLimit;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      workers[t].Run(WarmUpCalls / Threads);
      gate.ArriveAndWait();
      workers[t].Run(Calls / Threads);
      gate.ArriveAndWait();
    });

  gate.WaitForAll();
  const int warmUpCalls = shared.calls.exchange(0);
  const int handlesBefore = OpenHandleCount();
  const int64_t residentBefore = ResidentBytes();
  const auto mainStarted = std::chrono::steady_clock::now();
  gate.Open();
  gate.WaitForAll();
  const auto mainEnded = std::chrono::steady_clock::now();
  const int handlesAfter = OpenHandleCount();
  const int64_t residentAfter = ResidentBytes();
  gate.Open();
  for (std::thread &thread : threads)
    thread.join();

  const double seconds = std::chrono::duration<double>(mainEnded - mainStarted).count();
  std::printf("soak: %d warm-up calls, then %d calls in %.1f s from %d threads; %d wrong; "
              "handles %d -> %d; resident %lld -> %lld KiB%s\n",
              warmUpCalls, shared.calls.load(), seconds, Threads, shared.wrong.load(), handlesBefore,
              handlesAfter, static_cast<long long>(residentBefore / 1024),
              static_cast<long long>(residentAfter / 1024),
              shared.stop ? " (stopped at the time limit)" : "");
  ::testing::Test::RecordProperty("calls", shared.calls.load());

  EXPECT_EQ(shared.wrong.load(), 0) << ::testing::PrintToString(shared.firstWrong);
  if (!shared.stop) {
    EXPECT_GE(shared.calls.load(), Calls);
  }
  EXPECT_GE(shared.calls.load(), Calls / 10) << "too few calls before the time limit to mean anything";
  EXPECT_EQ(handlesAfter, handlesBefore) << "descriptors or handles grew";
  if (MeasureResidentMemory) {
    EXPECT_LT(residentAfter - residentBefore, 8 << 20) << "resident memory grew";
  }
}

} // namespace
} // namespace tamvorn::testing
