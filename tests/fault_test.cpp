// Faults injected under the loaded library: read errors, failed opens,
// measurements, allocations and path conversions, and files changed between
// the measurement and the read. Each must give its documented result and
// leave nothing behind: every open closed, every buffer released, no
// descriptor or handle more than before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "files.h"
#include "library.h"
#include "reliability/handles.h"
#include "reliability/seam.h"
#include "thread_error.h"

namespace tamvorn::testing {
namespace {

constexpr uint32_t Chunk = 4096000;

std::vector<int32_t> *reports = nullptr;

TamvornBool TAMVORN_STDCALL Record(int32_t permille) {
  if (reports != nullptr)
    reports->push_back(permille);
  return 1;
}

// The codes the seam's faults leave, which the check must hand on.
#if defined(_WIN32)
constexpr uint32_t OpenFault = ERROR_TOO_MANY_OPEN_FILES, MeasureFault = ERROR_NOT_READY,
                   ReadFault = ERROR_IO_DEVICE, AllocationFault = ERROR_NOT_ENOUGH_MEMORY,
                   ConversionFault = ERROR_NO_UNICODE_TRANSLATION;
constexpr uint32_t Missing = ERROR_FILE_NOT_FOUND, NotAFile = ERROR_ACCESS_DENIED, CRCDiffers = ERROR_CRC;
#else
constexpr uint32_t OpenFault = EMFILE, MeasureFault = EOVERFLOW, ReadFault = EIO, AllocationFault = ENOMEM;
constexpr uint32_t Missing = ENOENT, NotAFile = EISDIR, CRCDiffers = EBADMSG;
#endif

class FaultTest : public ::testing::Test {
protected:
  // The first file calls and traces of a process may open handles of the
  // runtime's, the platform's or GoogleTest's own that stay for good (under
  // wine they do); make them before anything is counted.
  static void SetUpTestSuite() {
    SCOPED_TRACE("the first trace opens GoogleTest's thread-local bookkeeping on Windows");
    ScratchDirectory scratch;
    const std::string first = scratch.Write("first.bin", PatternBytes(100, 1));
    const std::string second = scratch.PathOf("second.bin");
    Library().checkCRC(first.c_str(), 0, Record);
    Library().renameFile(first.c_str(), second.c_str(), 1);
    ReadAll(second);
  }

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(seam::Install(&why)) << why;
    reports = &reports_;
    handlesBefore_ = OpenHandleCount();
  }

  void TearDown() override {
    reports = nullptr;
    EXPECT_EQ(OpenHandleCount(), handlesBefore_) << "descriptors or handles were left open";
  }

  std::string File(const std::string &name, size_t size, uint32_t seed = 7) {
    return scratch_.Write(name, PatternBytes(size, seed));
  }

  // Runs CheckCRC with the plan armed and checks that it gave back all it
  // took; the thread's error it left is then in `reason_`.
  TamvornBool CheckUnder(seam::Plan plan, uint32_t expected) {
    reports_.clear();
    TamvornBool result;
    {
      seam::Armed armed(std::move(plan), &tally_);
      SetThreadError(LeftByTheHost);
      result = Library().checkCRC(plan_path(), expected, Record);
      reason_ = ThreadError();
    }
    ExpectNothingLeft();
    return result;
  }

  static void TearDownTestSuite() {
    std::printf("faults: %d injected over %d armed calls\n", faultsInjected, armedCalls);
  }

  void ExpectNothingLeft() const {
    faultsInjected += tally_.faults;
    ++armedCalls;
    EXPECT_EQ(tally_.opens, tally_.closes) << "a stream was left open";
    EXPECT_EQ(tally_.closedAgain, 0) << "a stream was closed twice";
    EXPECT_EQ(tally_.buffersTaken, tally_.buffersGiven) << "a chunk buffer was not released";
    EXPECT_EQ(tally_.heapTaken, tally_.heapGiven) << "a heap block was not freed";
  }

  const char *plan_path() const { return path_.c_str(); }

  ScratchDirectory scratch_;
  std::string path_;
  seam::Tally tally_;
  std::vector<int32_t> reports_;
  uint32_t reason_ = 0;
  int handlesBefore_ = 0;
  static inline int faultsInjected = 0;
  static inline int armedCalls = 0;
};

// The reads of a file of three chunks fail at a point; whatever arrived
// before, the check is false, with the CRC of the whole file and with the
// CRC of the bytes before the error alike.
TEST_F(FaultTest, ReadErrorsGiveFalse) {
  const size_t size = 2 * Chunk + 1808000;
  const std::vector<uint8_t> bytes = PatternBytes(size, 11);
  path_ = scratch_.Write("three-chunks.bin", bytes);
  const int64_t errorPoints[] = {0, 1, 1000000, Chunk - 1, Chunk, Chunk + 12345, 2 * Chunk, size - 1};
  for (const int64_t errorAt : errorPoints) {
    SCOPED_TRACE("read error after " + std::to_string(errorAt) + " bytes");
    const uint32_t whole = ReferenceCRC32C(bytes);
    const uint32_t before = ReferenceCRC32C(bytes.data(), static_cast<size_t>(errorAt));
    seam::Plan plan;
    plan.path = path_;
    plan.readErrorAt = errorAt;
    EXPECT_EQ(CheckUnder(plan, whole), 0);
    EXPECT_EQ(reason_, ReadFault);
    EXPECT_GE(tally_.faults, 1);
    EXPECT_EQ(tally_.measures, 1);
    EXPECT_EQ(tally_.opens, 1) << "measured by the path's attributes, then opened once to read";
    EXPECT_LE(reports_.size(), static_cast<size_t>(errorAt / Chunk)) << "a chunk cut short was reported";
    EXPECT_EQ(CheckUnder(plan, before), 0);
  }
}

// Faults the library rides out: reads that deliver less than asked and, on
// POSIX, reads interrupted by a signal. The chunks, the reports and the
// result stay those of an undisturbed check.
TEST_F(FaultTest, ShortAndInterruptedReadsChangeNothing) {
  const std::vector<uint8_t> bytes = PatternBytes(2 * Chunk + 1808000, 12);
  path_ = scratch_.Write("three-chunks.bin", bytes);
  struct Case {
    const char *name;
    uint32_t pieceLimit;
    bool interrupt;
  };
  // The library asks for at most a window of 409,600 bytes at a time; a
  // read one byte short of that must not end the chunk.
  std::vector<Case> cases = {{"reads of at most 65,536 bytes", 65536, false},
                             {"reads of at most 409,599 bytes", 409599, false},
                             {"reads of at most 4,095 bytes", 4095, false}};
#if !defined(_WIN32)
  cases.push_back({"every read interrupted once", 0, true});
  cases.push_back({"small reads, each interrupted once", 100000, true});
#endif
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    seam::Plan plan;
    plan.path = path_;
    plan.readPieceLimit = c.pieceLimit;
    plan.interruptReads = c.interrupt;
    EXPECT_EQ(CheckUnder(plan, ReferenceCRC32C(bytes)), 1);
    EXPECT_EQ(reason_, 0u) << "a fault ridden out is no reason";
    EXPECT_GE(tally_.faults, 1);
    EXPECT_EQ(reports_, (std::vector<int32_t>{409, 819, 1000}));
    EXPECT_EQ(CheckUnder(plan, ReferenceCRC32C(bytes) ^ 1u), 0);
    EXPECT_EQ(reason_, CRCDiffers);
  }
}

// Measuring, opening and allocating fail: false, even for the CRC of no
// data, and nothing is read or reported. A failed measurement ends the call
// before anything is opened or allocated.
TEST_F(FaultTest, FailedMeasureOpenOrAllocationGivesFalse) {
  path_ = File("two-chunks.bin", Chunk + 1);
  struct Case {
    const char *name;
    bool failMeasure;
    bool failOpen;
    bool failBuffer;
    uint32_t reason;
  };
  const Case cases[] = {{"measuring fails", true, false, false, MeasureFault},
                        {"the reading open fails", false, true, false, OpenFault},
                        {"the chunk buffer cannot be had", false, false, true, AllocationFault}};
  const uint32_t crc = ReferenceCRC32C(ReadAll(path_));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const uint32_t expected : {crc, 0u}) {
      seam::Plan plan;
      plan.path = path_;
      plan.failOpen = c.failOpen;
      plan.failMeasure = c.failMeasure;
      plan.failChunkBuffer = c.failBuffer;
      EXPECT_EQ(CheckUnder(plan, expected), 0);
      EXPECT_EQ(reason_, c.reason);
      EXPECT_EQ(tally_.faults, 1);
      EXPECT_TRUE(reports_.empty());
      if (c.failMeasure) {
        EXPECT_EQ(tally_.opens, 0) << "opened after a failed measurement";
        EXPECT_EQ(tally_.buffersTaken, 0) << "allocated after a failed measurement";
      }
    }
  }
}

#if !defined(_WIN32)
// A kernel without statx, or a container's filter that refuses calls it
// does not know, answers ENOSYS or EPERM for the call itself: the check
// measures the file another way and verifies it as ever.
TEST_F(FaultTest, RefusedStatxStillMeasures) {
  path_ = File("two-chunks.bin", Chunk + 1);
  const uint32_t crc = ReferenceCRC32C(ReadAll(path_));
  for (const int refusal : {ENOSYS, EPERM}) {
    SCOPED_TRACE(refusal);
    seam::Plan plan;
    plan.path = path_;
    plan.refuseStatx = refusal;
    EXPECT_EQ(CheckUnder(plan, crc), 1);
    EXPECT_EQ(reports_, (std::vector<int32_t>{999, 1000}));
    EXPECT_EQ(CheckUnder(plan, crc ^ 1u), 0);
    EXPECT_EQ(reason_, CRCDiffers);
  }
}
#endif

// A file written between the measurement and the read: measured empty, it
// reports all of its measured size with every chunk; measured at a few
// bytes and grown to megabytes, its reports stop at the largest value a
// host can show instead of wrapping to a negative one.
TEST_F(FaultTest, ReportsOfAFileWrittenAfterItWasMeasuredStayShowable) {
  const std::vector<uint8_t> written = PatternBytes(2 * Chunk + 5, 63);
  struct Case {
    const char *name;
    size_t measured;
    std::vector<int32_t> reports;
  };
  const Case cases[] = {{"measured empty", 0, {1000, 1000, 1000}},
                        {"measured at 3 bytes", 3, {1365333376, 2147483647, 2147483647}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> start(written.begin(), written.begin() + static_cast<ptrdiff_t>(c.measured));
    const std::vector<uint8_t> rest(written.begin() + static_cast<ptrdiff_t>(c.measured), written.end());
    path_ = scratch_.Write("being-written.bin", start);
    seam::Plan plan;
    plan.path = path_;
    plan.afterMeasure = [&] { AppendAll(path_, rest); };
    EXPECT_EQ(CheckUnder(plan, ReferenceCRC32C(written)), 1);
    EXPECT_EQ(reports_, c.reports);
  }
}

// A file that ends where it was measured to end is read without the empty
// read that would confirm it, even where the file system delivers less than
// asked; one that has grown since, or that ends early, is read until a read
// delivers nothing.
TEST_F(FaultTest, TheReadsStopAtTheMeasuredEnd) {
  const std::vector<uint8_t> small = PatternBytes(1024, 61), more = PatternBytes(1000, 62);
  const std::vector<uint8_t> much = PatternBytes(200000 - 1024, 63);
  std::vector<uint8_t> grown = small, grownPastTheWindow = small;
  grown.insert(grown.end(), more.begin(), more.end());
  grownPastTheWindow.insert(grownPastTheWindow.end(), much.begin(), much.end());
  struct Case {
    const char *name;
    uint32_t pieceLimit;
    std::function<void(const std::string &)> change;
    std::vector<uint8_t> found;
    int reads;
  };
  const Case cases[] = {
      {"as measured", 0, nullptr, small, 1},
      {"as measured, reads of 100 bytes", 100, nullptr, small, 11},
      {"grown after it was measured", 0, [&](const std::string &p) { AppendAll(p, more); }, grown, 2},
      // Through the small window of 64,000 bytes taken for the small file.
      {"grown past the window", 0, [&](const std::string &p) { AppendAll(p, much); }, grownPastTheWindow, 5},
      {"shrunk after it was measured", 0, [](const std::string &p) { Truncate(p, 1000); },
       std::vector<uint8_t>(small.begin(), small.begin() + 1000), 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    path_ = scratch_.Write("small.bin", small);
    seam::Plan plan;
    plan.path = path_;
    plan.readPieceLimit = c.pieceLimit;
    if (c.change)
      plan.afterMeasure = [&] { c.change(path_); };
    EXPECT_EQ(CheckUnder(plan, ReferenceCRC32C(c.found)), 1);
    EXPECT_EQ(tally_.reads, c.reads);
    EXPECT_EQ(tally_.buffersTaken, 1);
    EXPECT_EQ(reports_.size(), 1u);
  }
}

// What cannot be measured gives false at once: nothing is opened or
// allocated and nothing is reported.
TEST_F(FaultTest, WhatCannotBeMeasuredIsNeitherOpenedNorAllocated) {
  std::filesystem::create_directory(scratch_.root() / "directory");
  std::vector<std::string> paths = {scratch_.PathOf("missing.bin"), scratch_.PathOf("directory")};
#if !defined(_WIN32)
  const std::string fifo = scratch_.PathOf("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(fifo);
  paths.push_back("/dev/null");
#endif
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    path_ = path;
    seam::Plan plan;
    plan.path = path_;
    EXPECT_EQ(CheckUnder(plan, 0), 0);
    EXPECT_NE(reason_, 0u);
    EXPECT_EQ(tally_.measures, 1);
    EXPECT_EQ(tally_.opens, 0);
    EXPECT_EQ(tally_.buffersTaken, 0);
    EXPECT_TRUE(reports_.empty());
  }
}

#if defined(_WIN32)
// Converting the 8-bit path to a wide one fails: at the measurement
// (conversions 1 and 2: the length, then the text) or at the reading open
// (3 and 4), or the heap is exhausted. CheckCRC is false and RenameFile
// false with both paths unchanged.
TEST_F(FaultTest, FailedPathConversionGivesFalse) {
  path_ = File("two-chunks.bin", Chunk + 1);
  const uint32_t crc = ReferenceCRC32C(ReadAll(path_));
  for (const int failing : {1, 2, 3, 4, -1}) {
    SCOPED_TRACE("conversion " + std::to_string(failing) + " fails");
    seam::Plan plan;
    plan.path = path_;
    plan.failPathConversion = failing;
    EXPECT_EQ(CheckUnder(plan, crc), 0);
    EXPECT_EQ(reason_, ConversionFault);
    EXPECT_EQ(tally_.faults, 1) << "one conversion failed, then the call ended";
  }
  seam::Plan exhausted;
  exhausted.path = path_;
  exhausted.exhaustHeap = true;
  EXPECT_EQ(CheckUnder(exhausted, crc), 0);
  EXPECT_EQ(reason_, AllocationFault);

  const std::string source = File("source.bin", 100), destination = scratch_.PathOf("destination.bin");
  for (const bool exhaust : {false, true}) {
    for (const TamvornBool overwrite : {0, 1}) {
      seam::Plan plan;
      plan.path = source;
      plan.failPathConversion = exhaust ? 0 : -1;
      plan.exhaustHeap = exhaust;
      {
        seam::Armed armed(plan, &tally_);
        EXPECT_EQ(Library().renameFile(source.c_str(), destination.c_str(), overwrite), 0);
      }
      ExpectNothingLeft();
      EXPECT_TRUE(std::filesystem::exists(source));
      EXPECT_FALSE(std::filesystem::exists(destination));
    }
  }
}
#endif

// The file changes between the measurement and the read. The CRC covers the
// bytes that the read finds, the reports follow them against the measured
// size, and a file gone by then, or no longer a file, gives false.
TEST_F(FaultTest, FileChangedBetweenMeasurementAndRead) {
  namespace fs = std::filesystem;
  const std::vector<uint8_t> original = PatternBytes(2 * Chunk, 21);
  const std::vector<uint8_t> firstHalf(original.begin(), original.begin() + Chunk);
  std::vector<uint8_t> doubled = original;
  doubled.insert(doubled.end(), original.begin(), original.end());
  const std::vector<uint8_t> replacement = PatternBytes(Chunk / 2, 22);

  struct Case {
    const char *name;
    std::function<void(const std::string &)> change;
    std::vector<uint8_t> found; // what the read then finds
    bool gone;
    std::vector<int32_t> reports;
    uint32_t reason = 0; // when gone
  };
  const std::string other = scratch_.PathOf("replacement.bin");
  const Case cases[] = {
      {"deleted", [](const std::string &p) { fs::remove(p); }, {}, true, {}, Missing},
      {"truncated to nothing", [](const std::string &p) { Truncate(p, 0); }, {}, false, {}},
      {"truncated to half", [](const std::string &p) { Truncate(p, Chunk); }, firstHalf, false, {500}},
      {"grown to twice its size",
       [&](const std::string &p) { AppendAll(p, original); },
       doubled,
       false,
       {500, 1000, 1500, 2000}},
      {"replaced by another file",
       [&](const std::string &p) {
         WriteAll(other, replacement);
         fs::rename(other, p);
       },
       replacement,
       false,
       {250}},
      // Last: the path is a directory from here on. The reading open must
      // refuse what is no longer a regular file, and close it just once.
      {"replaced by a directory",
       [](const std::string &p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       {},
       true,
       {},
       NotAFile},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    path_ = scratch_.Write("changing.bin", original);
    seam::Plan plan;
    plan.path = path_;
    plan.afterMeasure = [&] { c.change(path_); };
    const uint32_t found = ReferenceCRC32C(c.found);
    EXPECT_EQ(CheckUnder(plan, found), c.gone ? 0 : 1);
    EXPECT_EQ(reason_, c.gone ? c.reason : 0u);
    EXPECT_EQ(tally_.faults, 1) << "the change was made";
    EXPECT_EQ(reports_, c.reports);
    if (!c.gone) {
      path_ = scratch_.Write("changing.bin", original);
      EXPECT_EQ(CheckUnder(plan, ReferenceCRC32C(original)), found == ReferenceCRC32C(original) ? 1 : 0);
    }
  }
}

// A host whose callback calls back into the library at every report: checks
// of another file and of the file under check, and moves of a third file and
// of the file under check. Each inner call gives its own right answer and the
// outer check goes on undisturbed, reading through its open stream.
struct Reentry {
  std::string outer, inner, movable, aside;
  uint32_t innerCRC = 0, outerCRC = 0;
  std::vector<std::string> wrong; // inner calls that gave the wrong answer
  int reports = 0;
};
Reentry *reentry = nullptr;

void ExpectInner(TamvornBool got, TamvornBool expected, const char *what) {
  if (got != expected)
    reentry->wrong.push_back(std::string(what) + " at report " + std::to_string(reentry->reports));
}

TamvornBool TAMVORN_STDCALL CallBackIn(int32_t) {
  ++reentry->reports;
  const LoadedLibrary &library = Library();
  ExpectInner(library.checkCRC(reentry->inner.c_str(), reentry->innerCRC, Record), 1, "inner check");
  ExpectInner(library.checkCRC(reentry->inner.c_str(), ~reentry->innerCRC, nullptr), 0, "inner mismatch");
  ExpectInner(library.checkCRC(reentry->outer.c_str(), reentry->outerCRC, nullptr), 1, "outer file again");
  ExpectInner(library.renameFile(reentry->movable.c_str(), reentry->aside.c_str(), 0), 1, "move away");
  ExpectInner(library.renameFile(reentry->aside.c_str(), reentry->movable.c_str(), 1), 1, "move back");
  // Windows shares the file under check for reading and writing only, so it
  // cannot be renamed; POSIX renames it under the open stream.
#if defined(_WIN32)
  const TamvornBool movable = 0;
#else
  const TamvornBool movable = 1;
#endif
  ExpectInner(library.renameFile(reentry->outer.c_str(), reentry->aside.c_str(), 0), movable, "move outer");
  if (movable)
    ExpectInner(library.renameFile(reentry->aside.c_str(), reentry->outer.c_str(), 0), 1, "outer back");
  return 1;
}

TEST_F(FaultTest, CallbackThatCallsBothExports) {
  const std::vector<uint8_t> outer = PatternBytes(2 * Chunk + 1808000, 31);
  Reentry context;
  context.outer = scratch_.Write("outer.bin", outer);
  context.inner = File("inner.bin", Chunk + 1, 32);
  context.movable = File("movable.bin", 1000, 33);
  context.aside = scratch_.PathOf("aside.bin");
  context.innerCRC = ReferenceCRC32C(ReadAll(context.inner));
  context.outerCRC = ReferenceCRC32C(outer);
  reentry = &context;
  for (const bool match : {true, false}) {
    SCOPED_TRACE(match ? "outer CRC right" : "outer CRC wrong");
    context.reports = 0;
    context.wrong.clear();
    const uint32_t expected = match ? context.outerCRC : context.outerCRC ^ 0x80000000u;
    EXPECT_EQ(Library().checkCRC(context.outer.c_str(), expected, CallBackIn), match ? 1 : 0);
    EXPECT_EQ(context.reports, 3);
    EXPECT_TRUE(context.wrong.empty()) << ::testing::PrintToString(context.wrong);
    EXPECT_EQ(ReadAll(context.outer), outer);
  }
  reentry = nullptr;
}

// A callback that keeps the host busy for a while at every report: the
// check waits for it with its stream open and buffer held, and then goes on
// or stops as told.
int slowReports = 0;
bool slowCancels = false;

TamvornBool TAMVORN_STDCALL TakeALongTime(int32_t) {
  ++slowReports;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return slowCancels ? 0 : 1;
}

TEST_F(FaultTest, CallbackThatTakesALongTime) {
  const std::vector<uint8_t> bytes = PatternBytes(2 * Chunk + 1808000, 41);
  path_ = scratch_.Write("slow.bin", bytes);
  struct Case {
    bool cancels;
    uint32_t expected;
    TamvornBool result;
    int reports;
  };
  const Case cases[] = {{false, ReferenceCRC32C(bytes), 1, 3},
                        {false, ReferenceCRC32C(bytes) ^ 4u, 0, 3},
                        {true, ReferenceCRC32C(bytes) ^ 4u, 1, 1}};
  for (const Case &c : cases) {
    slowReports = 0;
    slowCancels = c.cancels;
    seam::Plan watchOnly;
    watchOnly.path = path_;
    TamvornBool result;
    {
      seam::Armed armed(watchOnly, &tally_);
      result = Library().checkCRC(path_.c_str(), c.expected, TakeALongTime);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(slowReports, c.reports);
    ExpectNothingLeft();
  }
}

#if !defined(_WIN32)
// A C++ exception thrown by the callback reaches the host, which catches it,
// with the file closed and the window given back: at the first report, at a
// middle one and at the last, and from a check nested in the callback.
struct Thrown {
  int report;
};
int throwAtReport = 0;
int reportsBeforeThrow = 0;

TamvornBool TAMVORN_STDCALL ThrowAtReport(int32_t) {
  if (++reportsBeforeThrow == throwAtReport)
    throw Thrown{reportsBeforeThrow};
  return 1;
}

std::string nestedPath;
TamvornBool TAMVORN_STDCALL CheckAgainAndThrow(int32_t) {
  reportsBeforeThrow = 0;
  throwAtReport = 2;
  Library().checkCRC(nestedPath.c_str(), 0, ThrowAtReport);
  return 1;
}

TEST_F(FaultTest, ExceptionFromTheCallbackReachesTheHostWithAllReleased) {
  const std::vector<uint8_t> bytes = PatternBytes(2 * Chunk + 1808000, 51);
  path_ = scratch_.Write("throwing.bin", bytes);
  for (const int at : {1, 2, 3}) {
    SCOPED_TRACE("thrown at report " + std::to_string(at));
    throwAtReport = at;
    reportsBeforeThrow = 0;
    int caught = 0;
    seam::Plan watchOnly;
    watchOnly.path = path_;
    {
      seam::Armed armed(watchOnly, &tally_);
      try {
        Library().checkCRC(path_.c_str(), ReferenceCRC32C(bytes), ThrowAtReport);
      } catch (const Thrown &thrown) {
        caught = thrown.report;
      }
    }
    EXPECT_EQ(caught, at);
    EXPECT_EQ(tally_.opens, 1);
    EXPECT_EQ(tally_.buffersTaken, 1);
    ExpectNothingLeft();
  }
  // The library goes on working afterwards.
  EXPECT_EQ(Library().checkCRC(path_.c_str(), ReferenceCRC32C(bytes), Record), 1);

  nestedPath = path_;
  seam::Plan watchOnly;
  watchOnly.path = path_;
  bool caught = false;
  {
    seam::Armed armed(watchOnly, &tally_);
    try {
      Library().checkCRC(path_.c_str(), ReferenceCRC32C(bytes), CheckAgainAndThrow);
    } catch (const Thrown &) {
      caught = true;
    }
  }
  EXPECT_TRUE(caught) << "the nested check's exception passed through the outer check";
  EXPECT_EQ(tally_.measures, 2);
  EXPECT_EQ(tally_.opens, 2) << "both checks measured and opened the file";
  EXPECT_EQ(tally_.buffersTaken, 2);
  ExpectNothingLeft();
}
#endif

} // namespace
} // namespace tamvorn::testing
