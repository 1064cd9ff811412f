// Every engine case runs against every routine: the table-driven one and,
// where the processor has SSE4.2, the one built on the CRC32 instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crc32c/crc32c.h"
#include "files.h"
#include "platform/platform.h"

namespace tamvorn {
namespace {

using testing::PatternBytes;
using testing::ReferenceCRC32C;

struct SlicedRoutine {
  static bool Available() { return true; }
  static CRCRoutine Prepare() { return PrepareCRCRoutine(false); }
};

struct HardwareRoutine {
  static bool Available() { return platform::ProcessorHasSSE42(); }
  static CRCRoutine Prepare() { return PrepareCRCRoutine(true); }
};

template <typename Routine> class EngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!Routine::Available())
      GTEST_SKIP() << "the processor lacks SSE4.2";
    routine_ = Routine::Prepare();
  }
  uint32_t Hash(const void *data, size_t length, uint32_t crc = 0) const {
    return routine_(crc, static_cast<const uint8_t *>(data), static_cast<uint32_t>(length));
  }
  CRCRoutine routine_ = nullptr;
};

using Routines = ::testing::Types<SlicedRoutine, HardwareRoutine>;
class RoutineNames {
public:
  template <typename T> static std::string GetName(int) {
    return std::is_same_v<T, SlicedRoutine> ? "Sliced" : "Hardware";
  }
};
TYPED_TEST_SUITE(EngineTest, Routines, RoutineNames);

std::vector<uint8_t> Ascending(int count) {
  std::vector<uint8_t> bytes(count);
  for (int i = 0; i < count; ++i)
    bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

TYPED_TEST(EngineTest, PublishedValues) {
  struct Case {
    const char *name;
    std::vector<uint8_t> input;
    uint32_t expected;
  };
  std::vector<uint8_t> descending = Ascending(32);
  std::reverse(descending.begin(), descending.end());
  const std::string digits = "123456789";
  const Case cases[] = {
      {"no bytes", {}, 0x00000000u},
      {"digits 1 to 9", std::vector<uint8_t>(digits.begin(), digits.end()), 0xE3069283u},
      {"32 zero bytes", std::vector<uint8_t>(32, 0x00), 0x8A9136AAu},
      {"32 bytes of 0xFF", std::vector<uint8_t>(32, 0xFF), 0x62A8AB43u},
      {"32 ascending bytes", Ascending(32), 0x46DD794Eu},
      {"32 descending bytes", descending, 0x113FDB5Cu},
  };
  for (const Case &c : cases)
    EXPECT_EQ(this->Hash(c.input.data(), c.input.size()), c.expected) << c.name;
}

TYPED_TEST(EngineTest, EmptyRangeReturnsCrcUnchangedWithoutReading) {
  for (uint32_t crc : {0u, 1u, 0xE3069283u, 0xFFFFFFFFu})
    EXPECT_EQ(this->Hash(nullptr, 0, crc), crc);
}

TYPED_TEST(EngineTest, ContinuesFromAnEarlierResult) {
  const uint32_t firstFive = this->Hash("12345", 5);
  EXPECT_EQ(this->Hash("6789", 4, firstFive), 0xE3069283u);
}

TYPED_TEST(EngineTest, MatchesReferenceAtEveryLengthAndOffset) {
  const std::vector<uint8_t> bytes = PatternBytes(128 + 8, 7);
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t length = 0; length <= 128; ++length)
      ASSERT_EQ(this->Hash(bytes.data() + offset, length), ReferenceCRC32C(bytes.data() + offset, length))
          << "offset " << offset << " length " << length;
}

TYPED_TEST(EngineTest, ChainsAcrossRandomCuts) {
  std::mt19937 generator(11);
  const std::vector<uint8_t> bytes = PatternBytes(100000, 3);
  const uint32_t whole = ReferenceCRC32C(bytes);
  for (int trial = 0; trial < 50; ++trial) {
    uint32_t crc = 0;
    size_t position = 0;
    while (position < bytes.size()) {
      const size_t piece = std::min<size_t>(bytes.size() - position, generator() % 3000);
      crc = this->Hash(bytes.data() + position, piece, crc);
      position += piece;
    }
    ASSERT_EQ(crc, whole) << "trial " << trial;
  }
}

TEST(SliceTables, HoldTheNamedEntries) {
  PrepareCRCRoutine(false);
  EXPECT_EQ(SliceTables[0][0], 0u);
  EXPECT_EQ(SliceTables[0][1], 0xF26B8303u);
  EXPECT_EQ(SliceTables[0][128], 0x82F63B78u);
  for (int k = 0; k < 12; ++k)
    EXPECT_EQ(SliceTables[k][0], 0u) << "table " << k;
}

} // namespace
} // namespace tamvorn
