// CheckCRC as a host calls it: through the loaded library, with a callback
// that records what it is told and answers from a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "files.h"
#include "library.h"
#include "thread_error.h"
#if !defined(_WIN32)
#include "lease.h"
#endif

#if !defined(_WIN32)
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tamvorn::testing {
namespace {

constexpr uint32_t Chunk = 4096000;

// What the callback saw, and what it should do at each report. One per
// thread, so that a nested check's callback keeps its own record.
struct CallbackScript {
  std::vector<int32_t> reports;
  // Returns the 32-bit value the callback hands back; only its low byte may count.
  std::function<uint32_t(int32_t permille, size_t index)> answer;
};
thread_local CallbackScript *activeScript = nullptr;

uint32_t TAMVORN_STDCALL RecordingCallback(int32_t permille) {
  CallbackScript &script = *activeScript;
  const size_t index = script.reports.size();
  script.reports.push_back(permille);
  return script.answer ? script.answer(permille, index) : 1u;
}

// The callback returns a full 32-bit register, as hosts in other languages
// may; the library must read only its low byte.
ProgressCallback Recording() {
  return reinterpret_cast<ProgressCallback>(reinterpret_cast<void (*)()>(&RecordingCallback));
}

class CheckCRCTest : public ::testing::Test {
protected:
  void SetUp() override { activeScript = &script_; }
  void TearDown() override { activeScript = nullptr; }

  uint8_t Check(const std::string &path, uint32_t expected, bool withCallback = true) {
    script_.reports.clear();
    return Library().checkCRC(path.c_str(), expected, withCallback ? Recording() : nullptr);
  }

  ScratchDirectory scratch_;
  CallbackScript script_;
};

TEST_F(CheckCRCTest, ReportsEachChunkAndComparesAllBits) {
  struct Case {
    const char *name;
    size_t size;
    std::vector<int32_t> reports;
  };
  const Case cases[] = {
      {"empty", 0, {}},
      {"one byte", 1, {1000}},
      // The longest file read through the small window, and the shortest
      // read through each larger one.
      {"the small window's length", 64000, {1000}},
      {"a byte more", 64001, {1000}},
      {"exactly one chunk", Chunk, {1000}},
      {"one chunk and a byte", Chunk + 1, {999, 1000}},
      {"ten million", 10000000, {409, 819, 1000}},
      {"three chunks", 3 * Chunk, {333, 666, 1000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = PatternBytes(c.size, static_cast<uint32_t>(c.size));
    const std::string path = scratch_.Write("file.bin", bytes);
    const uint32_t crc = ReferenceCRC32C(bytes);

    EXPECT_EQ(Check(path, crc), 1);
    EXPECT_EQ(script_.reports, c.reports);
    for (uint32_t flipped : {crc ^ 1u, crc ^ 0x80000000u, ~crc}) {
      EXPECT_EQ(Check(path, flipped), 0);
      EXPECT_EQ(script_.reports, c.reports);
    }
    // Without a callback the outcome is the same and nothing is reported.
    EXPECT_EQ(Check(path, crc, false), 1);
    EXPECT_EQ(Check(path, crc ^ 1u, false), 0);
    EXPECT_TRUE(script_.reports.empty());
  }
}

TEST_F(CheckCRCTest, NineDigitsHaveTheirPublishedValue) {
  const std::string path = scratch_.Write("digits.txt", std::string("123456789"));
  EXPECT_EQ(Check(path, 0xE3069283u), 1);
  EXPECT_EQ(script_.reports, (std::vector<int32_t>{1000}));
  EXPECT_EQ(Check(path, 0), 0);
}

TEST_F(CheckCRCTest, EmptyFileMatchesOnlyZero) {
  const std::string path = scratch_.Write("empty.bin", std::vector<uint8_t>{});
  EXPECT_EQ(Check(path, 0), 1);
  EXPECT_EQ(Check(path, 0xE3069283u), 0);
  EXPECT_TRUE(script_.reports.empty());
}

TEST_F(CheckCRCTest, WhatCannotBeReadIsFalseEvenForZero) {
  std::filesystem::create_directory(scratch_.root() / "directory");
  const std::string paths[] = {scratch_.PathOf("missing.bin"), scratch_.PathOf("missing/dir/file"), "",
                               scratch_.PathOf("directory")};
  for (const std::string &path : paths) {
    EXPECT_EQ(Check(path, 0), 0) << path;
    EXPECT_TRUE(script_.reports.empty()) << path;
  }
  EXPECT_EQ(Library().checkCRC(nullptr, 0, Recording()), 0);
}

TEST_F(CheckCRCTest, CancellationReadsTheLowByteOfTheAnswer) {
  struct Case {
    const char *name;
    uint32_t answerAtFirst;
    std::vector<int32_t> reports;
  };
  const Case cases[] = {
      {"zero stops", 0u, {333}},
      {"0x100 stops", 0x100u, {333}},
      {"0xFFFFFF00 stops", 0xFFFFFF00u, {333}},
      {"0x101 goes on", 0x101u, {333, 666, 1000}},
      {"2 goes on", 2u, {333, 666, 1000}},
  };
  const std::vector<uint8_t> bytes = PatternBytes(3 * Chunk, 5);
  const std::string path = scratch_.Write("three.bin", bytes);
  const uint32_t wrong = ReferenceCRC32C(bytes) ^ 1u;
  for (const Case &c : cases) {
    script_.answer = [&](int32_t, size_t index) { return index == 0 ? c.answerAtFirst : 1u; };
    // A cancelled check reports success, even though the CRC is wrong.
    const bool cancelled = (c.answerAtFirst & 0xFFu) == 0;
    EXPECT_EQ(Check(path, wrong), cancelled ? 1 : 0) << c.name;
    EXPECT_EQ(script_.reports, c.reports) << c.name;
  }
}

TEST_F(CheckCRCTest, CancellingAtTheLastReportStillReportsSuccess) {
  const std::vector<uint8_t> bytes = PatternBytes(Chunk + 10, 9);
  const std::string path = scratch_.Write("two.bin", bytes);
  script_.answer = [](int32_t permille, size_t) { return permille == 1000 ? 0u : 1u; };
  EXPECT_EQ(Check(path, ReferenceCRC32C(bytes) ^ 0xFFu), 1);
  EXPECT_EQ(script_.reports, (std::vector<int32_t>{999, 1000}));
}

TEST_F(CheckCRCTest, HashesTheFileAsTheReadsFindIt) {
  const std::vector<uint8_t> first = PatternBytes(Chunk, 21);
  const std::vector<uint8_t> second = PatternBytes(Chunk, 22);
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());

  // Grown to twice its measured size while the first report is handled.
  std::string path = scratch_.Write("grows.bin", first);
  script_.answer = [&](int32_t, size_t index) {
    if (index == 0)
      AppendAll(path, second);
    return 1u;
  };
  EXPECT_EQ(Check(path, ReferenceCRC32C(both)), 1);
  EXPECT_EQ(script_.reports, (std::vector<int32_t>{1000, 2000}));

  // Shrunk to its first half at the first report.
  path = scratch_.Write("shrinks.bin", both);
  script_.answer = [&](int32_t, size_t index) {
    if (index == 0)
      Truncate(path, Chunk);
    return 1u;
  };
  EXPECT_EQ(Check(path, ReferenceCRC32C(first)), 1);
  EXPECT_EQ(script_.reports, (std::vector<int32_t>{500}));
}

TEST_F(CheckCRCTest, ACallbackMayItselfCheckAnotherFile) {
  const std::vector<uint8_t> outerBytes = PatternBytes(2 * Chunk + 3, 31);
  const std::string outer = scratch_.Write("outer.bin", outerBytes);
  const std::string inner = scratch_.Write("inner.txt", std::string("123456789"));
  std::vector<uint8_t> innerResults;
  script_.answer = [&](int32_t, size_t) {
    innerResults.push_back(Library().checkCRC(inner.c_str(), 0xE3069283u, nullptr));
    innerResults.push_back(Library().checkCRC(inner.c_str(), 0, nullptr));
    return 1u;
  };
  EXPECT_EQ(Check(outer, ReferenceCRC32C(outerBytes)), 1);
  EXPECT_EQ(script_.reports, (std::vector<int32_t>{499, 999, 1000}));
  EXPECT_EQ(innerResults, (std::vector<uint8_t>{1, 0, 1, 0, 1, 0}));
}

// Just over 4 GiB of zeros, held sparse: every chunk is hashed although the
// single-precision size rounds down to 2^32.
TEST_F(CheckCRCTest, MeasuresAndHashesFilesBeyondFourGiB) {
  const std::string path = scratch_.Write("sparse.bin", std::vector<uint8_t>{});
  Truncate(path, 4294967297ull);
  // Independently computed, with rhash --crc32c.
  const uint32_t crcOfZeros = 0x6064A37Au;
  EXPECT_EQ(Check(path, crcOfZeros), 1);
  ASSERT_EQ(script_.reports.size(), 1049u);
  EXPECT_EQ(script_.reports.front(), 0);
  EXPECT_EQ(script_.reports.back(), 1000);
  EXPECT_TRUE(std::is_sorted(script_.reports.begin(), script_.reports.end()));
}

// The codes a host finds in the thread's error when nothing failed, and
// where the file system refused.
struct Reason {
  uint32_t crcDiffers, cancelled, invalidArgument, missingFile, missingDirectory, directory;
};
#if defined(_WIN32)
constexpr Reason Reasons = {
    ERROR_CRC,          ERROR_CANCELLED, ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
    ERROR_ACCESS_DENIED};
#else
constexpr Reason Reasons = {EBADMSG, ECANCELED, EINVAL, ENOENT, ENOENT, EISDIR};
#endif

// Every answer, 0 or 1, leaves its reason in the thread's error, whatever
// the host had there before.
TEST_F(CheckCRCTest, EveryAnswerLeavesItsReasonInTheThreadsError) {
  const std::vector<uint8_t> bytes = PatternBytes(2 * Chunk, 41);
  const std::string file = scratch_.Write("two.bin", bytes);
  const std::string empty = scratch_.Write("empty.bin", std::vector<uint8_t>{});
  std::filesystem::create_directory(scratch_.root() / "directory");
  const uint32_t crc = ReferenceCRC32C(bytes);
  struct Case {
    const char *name;
    std::string path;
    uint32_t expected;
    bool stopAtFirst;
    uint8_t result;
    uint32_t reason;
  };
  const Case cases[] = {
      {"a match", file, crc, false, 1, 0},
      {"an empty file that matches", empty, 0, false, 1, 0},
      {"a CRC that differs", file, crc ^ 1u, false, 0, Reasons.crcDiffers},
      {"an empty file that differs", empty, 1, false, 0, Reasons.crcDiffers},
      {"a stop, the CRC wrong", file, crc ^ 1u, true, 1, Reasons.cancelled},
      {"a stop, the CRC right", file, crc, true, 1, Reasons.cancelled},
      {"a missing file", scratch_.PathOf("missing.bin"), 0, false, 0, Reasons.missingFile},
      {"a missing directory", scratch_.PathOf("missing/file.bin"), 0, false, 0, Reasons.missingDirectory},
      {"a directory", scratch_.PathOf("directory"), 0, false, 0, Reasons.directory},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    script_.answer = [&](int32_t, size_t) { return c.stopAtFirst ? 0u : 1u; };
    SetThreadError(LeftByTheHost);
    const uint8_t result = Check(c.path, c.expected);
    const uint32_t reason = ThreadError();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(reason, c.reason);
  }
  // A null and an empty path are refused as RenameFile refuses them.
  for (const char *invalid : {static_cast<const char *>(nullptr), ""}) {
    SCOPED_TRACE(invalid == nullptr ? "null path" : "empty path");
    SetThreadError(LeftByTheHost);
    const uint8_t result = Library().checkCRC(invalid, 0, nullptr);
    const uint32_t reason = ThreadError();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reason, Reasons.invalidArgument);
  }
}

// What the host's callback leaves in the thread's error, its own or that of
// a failing check it makes, is not taken for the outer check's reason.
TEST_F(CheckCRCTest, TheCallbacksOwnErrorsDoNotBecomeTheReason) {
  const std::vector<uint8_t> bytes = PatternBytes(Chunk + 1, 43);
  const std::string file = scratch_.Write("two.bin", bytes);
  const std::string missing = scratch_.PathOf("missing.bin");
  const uint32_t crc = ReferenceCRC32C(bytes);
  script_.answer = [&](int32_t, size_t index) {
    if (index == 0)
      EXPECT_EQ(Library().checkCRC(missing.c_str(), 0, nullptr), 0);
    else
      SetThreadError(LeftByTheHost);
    return 1u;
  };
  const uint8_t match = Check(file, crc);
  const uint32_t matchReason = ThreadError();
  const uint8_t differs = Check(file, crc ^ 1u);
  const uint32_t differsReason = ThreadError();
  EXPECT_EQ(match, 1);
  EXPECT_EQ(matchReason, 0u);
  EXPECT_EQ(differs, 0);
  EXPECT_EQ(differsReason, Reasons.crcDiffers);
}

// A file still held open by its writer is measured at the length it has
// now, not at the length last recorded in its directory: the reports end
// at 1000.
TEST_F(CheckCRCTest, AFileBeingWrittenIsMeasuredAtItsCurrentLength) {
  const std::vector<uint8_t> start = PatternBytes(Chunk, 45), more = PatternBytes(3 * Chunk, 46);
  std::vector<uint8_t> whole = start;
  whole.insert(whole.end(), more.begin(), more.end());
  const std::string path = scratch_.Write("being-written.bin", start);
  std::FILE *writer = std::fopen(path.c_str(), "ab");
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(std::fwrite(more.data(), 1, more.size(), writer), more.size());
  ASSERT_EQ(std::fflush(writer), 0);
  EXPECT_EQ(Check(path, ReferenceCRC32C(whole)), 1);
  EXPECT_EQ(script_.reports, (std::vector<int32_t>{250, 500, 750, 1000}));
  std::fclose(writer);
}

// A symbolic link is measured as the file it leads to, as it is read.
TEST_F(CheckCRCTest, ASymbolicLinkIsMeasuredAsItsTarget) {
  const std::vector<uint8_t> bytes = PatternBytes(2 * Chunk, 47);
  const std::string target = scratch_.Write("target.bin", bytes);
  const std::filesystem::path link = scratch_.root() / "link.bin";
#if defined(_WIN32)
  // Without the privilege where developer mode allows it.
  constexpr DWORD Unprivileged = 0x2;
  // Wine's answers success and makes nothing.
  if (!CreateSymbolicLinkW(link.c_str(), (scratch_.root() / "target.bin").c_str(), Unprivileged) ||
      !std::filesystem::exists(link))
    GTEST_SKIP() << "cannot make a symbolic link here";
#else
  std::filesystem::create_symlink(scratch_.root() / "target.bin", link);
#endif
  EXPECT_EQ(Check(scratch_.PathOf("link.bin"), ReferenceCRC32C(bytes)), 1);
  EXPECT_EQ(script_.reports, (std::vector<int32_t>{500, 1000}));
}

#if defined(_WIN32)
// Measured, since its attributes may be read whatever its holder shares,
// but not opened for reading: false, with no report.
TEST_F(CheckCRCTest, AFileHeldWithoutReadSharingIsFalse) {
  const std::string path = scratch_.Write("held.txt", std::string("123456789"));
  HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const uint8_t result = Check(path, 0xE3069283u);
  const uint32_t reason = ThreadError();
  CloseHandle(holder);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(reason, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(script_.reports.empty());
}
#endif

#if !defined(_WIN32)
TEST_F(CheckCRCTest, AFifoIsRefusedWithoutBlocking) {
  const std::string path = scratch_.PathOf("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto result = std::async(std::launch::async, [&] { return Library().checkCRC(path.c_str(), 0, nullptr); });
  // A refusal comes at once; the bound only tells it from an open that waits
  // for a writer, on however slow a machine.
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Unblock the check so that the test can end, then fail.
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
      close(writer);
    FAIL() << "CheckCRC blocked on a FIFO";
  }
  EXPECT_EQ(result.get(), 0);
  // Refused without being opened: it is not a file to read.
  errno = 0;
  const uint8_t again = Library().checkCRC(path.c_str(), 0, nullptr);
  const int reason = errno;
  EXPECT_EQ(again, 0);
  EXPECT_EQ(reason, ENXIO);
}

// A /proc file is measured empty and reads as bytes: it reports all of its
// measured size, never a negative value, and its CRC is that of the bytes
// read.
TEST_F(CheckCRCTest, AProcFileMeasuredEmptyReportsAllOfIt) {
  const std::string path = "/proc/self/cmdline";
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  ASSERT_EQ(info.st_size, 0) << "measured empty";
  const std::vector<uint8_t> bytes = ReadAll(path);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(Check(path, ReferenceCRC32C(bytes)), 1);
  EXPECT_EQ(script_.reports, (std::vector<int32_t>{1000}));
  EXPECT_EQ(Check(path, ReferenceCRC32C(bytes) ^ 1u), 0);
}

// While another process holds a write lease, the open waits for the lease
// to be broken, as any reader's does, and the check then reads the file.
TEST_F(CheckCRCTest, ALeasedFileIsCheckedOnceTheLeaseIsBroken) {
  const std::string path = scratch_.Write("leased.txt", std::string("123456789"));
  LeaseHolder lease(path);
  if (!lease.held)
    GTEST_SKIP() << "cannot take a write lease here";
  EXPECT_EQ(Check(path, 0xE3069283u), 1);
  EXPECT_TRUE(lease.WasBroken());
  EXPECT_EQ(script_.reports, (std::vector<int32_t>{1000}));
}

// Where /proc is not mounted, as in some containers, the open cannot wait
// on the very file it found, so it asks again until the holder lets go.
TEST_F(CheckCRCTest, ALeasedFileIsCheckedWithoutProc) {
  enum : int { Checked = 0, Unchecked = 1, NoNamespace = 2, NoLease = 3 };
  const std::string path = scratch_.Write("leased.txt", std::string("123456789"));
  Library(); // loaded before the fork, so the child only calls
  const pid_t child = fork();
  if (child == 0) {
    // A mount namespace of its own, in which an empty tmpfs hides /proc.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)
      _exit(NoNamespace);
    LeaseHolder lease(path);
    if (!lease.held)
      _exit(NoLease);
    const bool checked = Library().checkCRC(path.c_str(), 0xE3069283u, nullptr) == 1;
    _exit(checked && lease.WasBroken() ? Checked : Unchecked);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == NoNamespace)
    GTEST_SKIP() << "cannot hide /proc: a mount namespace needs CAP_SYS_ADMIN";
  if (WEXITSTATUS(status) == NoLease)
    GTEST_SKIP() << "cannot take a write lease here";
  EXPECT_EQ(WEXITSTATUS(status), Checked);
}

TEST_F(CheckCRCTest, AFileThatCannotBeReadIsFalse) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  const std::string path = scratch_.Write("secret.bin", std::string("123456789"));
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const uint8_t result = Check(path, 0xE3069283u);
  const int reason = errno;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(reason, EACCES);
}
#endif

} // namespace
} // namespace tamvorn::testing
