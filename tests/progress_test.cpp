// The progress figures a host sees, driven over simulated chunk lengths so
// that files far larger than any disk here can be followed to their end.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "progress.h"
#include "verify.h"

namespace tamvorn {
namespace {

struct Reports {
  uint64_t count = 0;
  int32_t first = 0;
  int32_t last = 0;
  bool neverDecreased = true;
};

// Feeds a file of `size` bytes that does not change, chunk by chunk.
Reports FollowFile(uint64_t size) {
  ProgressMeter meter = StartProgress(SizeAsSingle(static_cast<int64_t>(size)));
  Reports reports;
  for (uint64_t done = 0; done < size;) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(ReadChunkSize, size - done));
    done += chunk;
    const int32_t permille = AdvanceProgress(&meter, chunk);
    if (reports.count == 0)
      reports.first = permille;
    else if (permille < reports.last)
      reports.neverDecreased = false;
    reports.last = permille;
    ++reports.count;
  }
  return reports;
}

std::vector<int32_t> ReportsFor(float measuredSize, const std::vector<uint32_t> &chunks) {
  ProgressMeter meter = StartProgress(measuredSize);
  std::vector<int32_t> reports;
  for (uint32_t chunk : chunks)
    reports.push_back(AdvanceProgress(&meter, chunk));
  return reports;
}

TEST(Progress, FollowsFilesThatDoNotChange) {
  struct Case {
    uint64_t size;
    uint64_t chunks;
    int32_t first;
    int32_t last;
  };
  const Case cases[] = {
      {9, 1, 1000, 1000},
      {4096000, 1, 1000, 1000},
      {4096001, 2, 999, 1000},
      {10000000, 3, 409, 1000},
      {12288000, 3, 333, 1000},
      {1000000000, 245, 4, 1000},
      {4294967297, 1049, 0, 1000},
      {100000000000, 24415, 0, 1000},
      {500000000000, 122071, 0, 1000},
      // Past about 550 GB the single-precision total drifts from the true
      // count and the last report falls short of 1000.
      {550000000000, 134278, 0, 999},
      {600000000000, 146485, 0, 999},
      {700000000000, 170899, 0, 998},
      {1000000000000, 244141, 0, 996},
  };
  for (const Case &c : cases) {
    const Reports reports = FollowFile(c.size);
    EXPECT_EQ(reports.count, c.chunks) << c.size;
    EXPECT_EQ(reports.first, c.first) << c.size;
    EXPECT_EQ(reports.last, c.last) << c.size;
    EXPECT_TRUE(reports.neverDecreased) << c.size;
  }
}

TEST(Progress, ReportsEachChunkOfTenMillionBytes) {
  EXPECT_EQ(ReportsFor(10000000.0f, {4096000, 4096000, 1808000}), (std::vector<int32_t>{409, 819, 1000}));
  EXPECT_EQ(ReportsFor(12288000.0f, {4096000, 4096000, 4096000}), (std::vector<int32_t>{333, 666, 1000}));
}

TEST(Progress, FollowsTheBytesReadWhenTheFileChanged) {
  // Grown to twice its measured size, then shrunk to half of it.
  EXPECT_EQ(ReportsFor(4096000.0f, {4096000, 4096000}), (std::vector<int32_t>{1000, 2000}));
  EXPECT_EQ(ReportsFor(8192000.0f, {4096000}), (std::vector<int32_t>{500}));
}

// Reports a host can show whatever the file did: a file measured empty has
// done all of its measured size with every chunk, and one grown far past
// its measured size stops at the largest value instead of wrapping to a
// negative one.
TEST(Progress, ReportsStayInTheRangeAHostCanShow) {
  struct Case {
    const char *name;
    float measuredSize;
    std::vector<uint32_t> chunks;
    std::vector<int32_t> reports;
  };
  const Case cases[] = {
      {"measured empty", 0.0f, {5}, {1000}},
      {"measured empty, three chunks", 0.0f, {4096000, 4096000, 7}, {1000, 1000, 1000}},
      {"measured empty, an empty chunk", 0.0f, {0}, {1000}},
      {"just below the limit, then past it", 1.0f, {2147483, 2}, {2147483008, INT_MAX}},
      {"past the limit at once", 1.0f, {4096000}, {INT_MAX}},
      {"measured at 3 bytes, grown to 3 chunks",
       3.0f,
       {4096000, 4096000, 4096000},
       {1365333376, INT_MAX, INT_MAX}},
      {"grown a thousandfold", 4096.0f, {4096000, 4096000, 4096000}, {1000000, 2000000, 3000000}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ReportsFor(c.measuredSize, c.chunks), c.reports) << c.name;
}

// A file that keeps growing, chunk after chunk, up to where the byte total
// itself stops growing in single precision: the reports never fall.
TEST(Progress, ReportsNeverDecreaseAsAFileGrows) {
  for (const float measuredSize : {0.0f, 1.0f, 1000.0f, 4096000.0f, 1e9f}) {
    ProgressMeter meter = StartProgress(measuredSize);
    int32_t last = 0;
    for (int chunk = 0; chunk < 2000000; ++chunk) {
      const int32_t permille = AdvanceProgress(&meter, chunk % 7 == 0 ? 1 : 4096000);
      ASSERT_GE(permille, last) << measuredSize << " at chunk " << chunk;
      last = permille;
    }
  }
}

TEST(Progress, SizesRoundThroughDoubleToSingle) {
  struct Case {
    int64_t position;
    float expected;
  };
  const Case cases[] = {
      {-1, -1.0f},
      {0, 0.0f},
      {16777216, 16777216.0f},
      {16777217, 16777216.0f}, // 24 significant bits
      {16777219, 16777220.0f},
      {4294967297, 4294967296.0f},
      // Straight to single this would round up; through double the low bit
      // is lost first and the tie then goes to even.
      {(int64_t{1} << 60) + (int64_t{1} << 36) + 1, 1152921504606846976.0f},
  };
  for (const Case &c : cases)
    EXPECT_EQ(SizeAsSingle(c.position), c.expected) << c.position;
}

} // namespace
} // namespace tamvorn
