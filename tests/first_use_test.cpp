// The process's first uses of the engine. This program is its own process
// so that nothing has been selected before these tests run, and they run in
// the order written.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "crc32c/crc32c.h"
#include "files.h"
#include "library.h"
#include "verify.h"

namespace tamvorn::testing {
namespace {

TEST(FirstUse, AnEmptyFileSelectsNothingAndTheFirstHashedByteDoes) {
  ScratchDirectory scratch;
  const std::string empty = scratch.Write("empty.bin", std::vector<uint8_t>{});
  const std::string digits = scratch.Write("digits.txt", std::string("123456789"));

  ASSERT_EQ(ActiveCRCRoutineForInspection(), nullptr);
  EXPECT_EQ(VerifyFile(empty.c_str(), 0, nullptr), 1);
  EXPECT_EQ(ActiveCRCRoutineForInspection(), nullptr);
  EXPECT_EQ(SliceTables[0][1], 0u) << "tables were built without a hashed byte";

  EXPECT_EQ(VerifyFile(digits.c_str(), 0xE3069283u, nullptr), 1);
  const CRCRoutine chosen = ActiveCRCRoutineForInspection();
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(SliceTables[0][1], 0xF26B8303u);
  EXPECT_EQ(SelectCRCRoutine(), chosen);
  EXPECT_EQ(VerifyFile(digits.c_str(), 0xE3069283u, nullptr), 1);
  EXPECT_EQ(ActiveCRCRoutineForInspection(), chosen) << "the choice changed";
}

// Many threads make the loaded library's very first calls together, so that
// they race into the one-time selection.
TEST(FirstUse, SimultaneousFirstCallsAllGetRightAnswers) {
  constexpr int Threads = 16;
  ScratchDirectory scratch;
  std::vector<std::string> paths;
  std::vector<uint32_t> crcs;
  for (int i = 0; i < Threads; ++i) {
    const std::vector<uint8_t> bytes = PatternBytes(100000 + 4099 * i, 100 + i);
    paths.push_back(scratch.Write("file" + std::to_string(i), bytes));
    crcs.push_back(ReferenceCRC32C(bytes));
  }
  const LoadedLibrary &library = Library();
  std::latch start(Threads);
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < Threads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const bool matched = library.checkCRC(paths[i].c_str(), crcs[i], nullptr) == 1;
      const bool mismatched = library.checkCRC(paths[i].c_str(), crcs[i] ^ 1u, nullptr) == 0;
      if (matched && mismatched)
        ++right;
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(right.load(), Threads);
}

} // namespace
} // namespace tamvorn::testing
