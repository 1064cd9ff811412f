// Every engine case runs against every routine built for this architecture:
// the table-driven one everywhere, and each instruction-based one where the
// processor has what it needs (elsewhere its cases skip and say why).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crc32c/crc32c.h"
#include "crc32c/powers.h"
#include "files.h"
#include "guarded_memory.h"
#include "platform/platform.h"

namespace tamvorn {
namespace {

using testing::GuardedMemory;
using testing::PatternBytes;
using testing::ReferenceCRC32C;

// Pseudo-random bytes whose start() is a multiple of 64, so that an offset
// from it fixes the address within a cache line and with it the routines'
// head: up to 7 single bytes, then for the folding routines 8-byte steps up
// to the line's end.
class AlignedBytes {
public:
  AlignedBytes(size_t count, uint32_t seed) : bytes_(PatternBytes(count + 64, seed)) {
    const auto address = reinterpret_cast<uintptr_t>(bytes_.data());
    start_ = bytes_.data() + (64 - address % 64) % 64;
  }
  const uint8_t *start() const { return start_; }

private:
  std::vector<uint8_t> bytes_;
  const uint8_t *start_;
};

// The register, with no inversion, after `count` single-bit steps: written
// here from the definition rather than taken from the library.
uint32_t SlowBitSteps(uint32_t reg, uint32_t count) {
  for (uint32_t step = 0; step < count; ++step)
    reg = (reg & 1u) ? (reg >> 1) ^ 0x82F63B78u : reg >> 1;
  return reg;
}
uint32_t SlowOverZeroBytes(uint32_t reg, uint32_t bytes) { return SlowBitSteps(reg, 8 * bytes); }

// A routine as the selection prepares it when the processor answers with
// exactly the features it needs.
#define TAMVORN_ROUTINE(Type, routine, label, ...)                                                           \
  struct Type {                                                                                              \
    static constexpr const char *Name = label;                                                               \
    static constexpr ProcessorFeatures Needs{__VA_ARGS__};                                                   \
    static constexpr CRCRoutine Expected = routine;                                                          \
  }

TAMVORN_ROUTINE(SlicedRoutine, &CRC32CSliced, "Sliced", );
#if defined(__i386__) || defined(__x86_64__)
TAMVORN_ROUTINE(HardwareRoutine, &CRC32CHardware, "Hardware", .crc32 = true);
#endif
#if defined(__x86_64__)
TAMVORN_ROUTINE(StreamsRoutine, &CRC32CStreams, "Streams", .crc32 = true, .carryless = true);
#endif
#if defined(__i386__)
TAMVORN_ROUTINE(Folded128Routine, &CRC32CFolded128, "Folded128", .crc32 = true, .carryless = true);
#endif
#if defined(__i386__) || defined(__x86_64__)
TAMVORN_ROUTINE(Folded256Routine, &CRC32CFolded256, "Folded256", .crc32 = true, .carryless = true,
                .carryless256 = true);
TAMVORN_ROUTINE(FoldedRoutine, &CRC32CFolded, "Folded", .crc32 = true, .carryless = true,
                .carryless512 = true);
#endif
#if defined(__aarch64__)
TAMVORN_ROUTINE(ArmHardwareRoutine, &CRC32CArmHardware, "ArmHardware", .crc32 = true);
TAMVORN_ROUTINE(ArmStreamsRoutine, &CRC32CArmStreams, "ArmStreams", .crc32 = true, .carryless = true);
#endif

// Empty when this processor has every feature of `needs`, else the first it lacks.
std::string MissingFeature(const ProcessorFeatures &needs) {
  const ProcessorFeatures has = platform::QueryProcessorFeatures();
#if defined(__aarch64__)
  const char *names[] = {"the CRC32 instructions", "PMULL", "256-bit carry-less multiplication",
                         "512-bit carry-less multiplication"};
#else
  const char *names[] = {"SSE4.2", "PCLMULQDQ", "AVX2 with VPCLMULQDQ enabled by the system",
                         "AVX-512 with VPCLMULQDQ enabled by the system"};
#endif
  if (needs.crc32 && !has.crc32)
    return names[0];
  if (needs.carryless && !has.carryless)
    return names[1];
  if (needs.carryless256 && !has.carryless256)
    return names[2];
  if (needs.carryless512 && !has.carryless512)
    return names[3];
  return "";
}

template <typename Routine> class EngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = MissingFeature(Routine::Needs);
    if (!missing.empty())
      GTEST_SKIP() << "the processor lacks " << missing << ", which " << Routine::Name << " needs";
    routine_ = PrepareCRCRoutine([] { return Routine::Needs; });
    ASSERT_EQ(routine_, Routine::Expected);
  }
  uint32_t Hash(const void *data, size_t length, uint32_t crc = 0) const {
    return routine_(crc, static_cast<const uint8_t *>(data), static_cast<uint32_t>(length));
  }
  CRCRoutine routine_ = nullptr;
};

using Routines = ::testing::Types<SlicedRoutine
#if defined(__i386__) || defined(__x86_64__)
                                  ,
                                  HardwareRoutine
#endif
#if defined(__x86_64__)
                                  ,
                                  StreamsRoutine, Folded256Routine, FoldedRoutine
#endif
#if defined(__i386__)
                                  ,
                                  Folded128Routine, Folded256Routine, FoldedRoutine
#endif
#if defined(__aarch64__)
                                  ,
                                  ArmHardwareRoutine, ArmStreamsRoutine
#endif
                                  >;
class RoutineNames {
public:
  template <typename T> static std::string GetName(int) { return T::Name; }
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

// The reference CRC of every prefix of a range: entry n covers its first n
// bytes.
std::vector<uint32_t> PrefixCRCs(const uint8_t *data, size_t count, uint32_t crc) {
  std::vector<uint32_t> prefixes = {crc};
  for (size_t i = 0; i < count; ++i)
    prefixes.push_back(crc = ReferenceCRC32C(data + i, 1, crc));
  return prefixes;
}

TYPED_TEST(EngineTest, MatchesReferenceAtEveryLengthAndOffset) {
  // Up to 4,200 bytes every stage but the longest of each routine is
  // reached (the plain steps below the folding, triples of 64, 256 and
  // 512-byte streams and the first 4,096-byte one, the shorter blocks of
  // folding beside streams, every count of folding passes, registers and
  // lanes), with every head length, every tail length and every count of
  // the last stages' steps; and from every address within a cache line.
  constexpr size_t Longest = 4200;
  const AlignedBytes bytes(Longest + 64, 7);
  for (size_t offset = 0; offset < 64; ++offset) {
    const uint32_t crc = offset % 2 == 0 ? 0u : 0x9E3779B9u;
    const std::vector<uint32_t> expected = PrefixCRCs(bytes.start() + offset, Longest, crc);
    for (size_t length = 0; length <= Longest; ++length)
      ASSERT_EQ(this->Hash(bytes.start() + offset, length, crc), expected[length])
          << "offset " << offset << " length " << length;
  }
}

// The blocks of every routine: the triples of CRC32CHardware (768 and
// 24,576 bytes) and of the streams routines (192, 1,536 and 12,288), and
// the blocks of folding beside streams of CRC32CFolded (992 to 63,488) and
// CRC32CFolded256 (832 to 26,624), and as 32-bit x86 builds them (2,432 and
// 9,728; 1,600 and 12,800) with CRC32CFolded128 (1,088 and 17,408).
constexpr uint32_t BlockBytes[] = {192,   768,   832,   992,   1088,  1536,  1600,  1664,
                                   1984,  2432,  3328,  3968,  6656,  7936,  9728,  12288,
                                   12800, 13312, 15872, 17408, 24576, 26624, 31744, 63488};

TYPED_TEST(EngineTest, MatchesReferenceAtStageBoundaries) {
  // The end of the input just before, on and after each block's edge, after
  // two blocks and a short block, and where a long input's steps to a
  // cache line take the bytes that would complete a block; from each kind
  // of start, and from a running register as well as from zero.
  // One block of each length of every folding routine, one after another:
  // the accumulators carried from every length of block to the next.
  std::vector<uint32_t> lengths = {24583,
                                   25344,
                                   2 * 24576 + 800,
                                   63488 + 31744 + 15872 + 7936 + 3968 + 1984 + 992,
                                   26624 + 13312 + 6656 + 3328 + 1664 + 832,
                                   9728 + 2432,
                                   12800 + 1600,
                                   17408 + 1088};
  for (uint32_t block : BlockBytes)
    for (uint32_t length :
         {block - 1, block, block + 1, block + 63, block + 64, block + 65, 2 * block + 1984 + 7})
      lengths.push_back(length);
  const uint32_t longest = *std::max_element(lengths.begin(), lengths.end());
  const AlignedBytes bytes(longest + 64, 5);
  for (size_t offset : {0, 1, 7, 8, 63})
    for (uint32_t crc : {0u, 0xD15EA5E5u})
      for (uint32_t length : lengths)
        EXPECT_EQ(this->Hash(bytes.start() + offset, length, crc),
                  ReferenceCRC32C(bytes.start() + offset, length, crc))
            << "offset " << offset << " length " << length << " crc " << crc;
}

TYPED_TEST(EngineTest, MatchesReferenceOverAWholeChunk) {
  const AlignedBytes bytes(4096000 + 1, 9);
  for (size_t offset : {0, 1})
    EXPECT_EQ(this->Hash(bytes.start() + offset, 4096000), ReferenceCRC32C(bytes.start() + offset, 4096000))
        << "offset " << offset;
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

TYPED_TEST(EngineTest, ChainsAcrossLongRandomCutsFromAnyStart) {
  // Pieces long enough to reach the long stage, each starting wherever the
  // previous one ended, so most start misaligned.
  std::mt19937 generator(23);
  const AlignedBytes bytes(200000 + 8, 4);
  for (int trial = 0; trial < 20; ++trial) {
    const size_t offset = trial % 8;
    const size_t total = 200000 - generator() % 1000;
    const uint32_t whole = ReferenceCRC32C(bytes.start() + offset, total);
    uint32_t crc = 0;
    for (size_t position = 0; position < total;) {
      const size_t piece = std::min<size_t>(total - position, generator() % 60000);
      crc = this->Hash(bytes.start() + offset + position, piece, crc);
      position += piece;
    }
    ASSERT_EQ(crc, whole) << "trial " << trial;
  }
}

// Every range here touches an unreadable page, so any read outside it
// faults. The leading guard sits at a page boundary, so ranges that touch it
// start aligned; ranges that end at the trailing guard start at every
// address modulo 8 as their length varies.
TYPED_TEST(EngineTest, ReadsNothingOutsideTheRange) {
  std::vector<uint32_t> lengths;
  for (uint32_t length = 0; length <= 800; ++length)
    lengths.push_back(length);
  for (uint32_t length : {1536u, 1664u, 1984u, 12288u, 14027u, 15872u, 24575u, 24576u, 24577u, 24583u, 25344u,
                          26624u, 26689u, 31744u, 63488u, 63553u, 2 * 24576u + 800u, 65536u})
    lengths.push_back(length);
  GuardedMemory memory(65536);
  const std::vector<uint8_t> bytes = PatternBytes(memory.size(), 13);
  memory.Place(bytes, 0);
  for (uint32_t length : lengths)
    ASSERT_EQ(this->Hash(memory.begin(), length), ReferenceCRC32C(bytes.data(), length))
        << "from the start, length " << length;
  for (uint32_t length : lengths) {
    const uint8_t *data = memory.end() - length;
    ASSERT_EQ(this->Hash(data, length), ReferenceCRC32C(bytes.data() + (data - memory.begin()), length))
        << "to the end, length " << length;
  }
}

TYPED_TEST(EngineTest, EmptyRangeAtAGuardPageReadsNothing) {
  GuardedMemory memory(1);
  EXPECT_EQ(this->Hash(memory.end(), 0, 0x12345678u), 0x12345678u);
}

TYPED_TEST(EngineTest, EqualsSlicedForAnyInput) {
  std::mt19937 generator(31);
  const AlignedBytes bytes(100000 + 8, 17);
  for (int trial = 0; trial < 300; ++trial) {
    const size_t offset = generator() % 8;
    const uint32_t length = generator() % (trial < 200 ? 2000 : 100000 - 8);
    const uint32_t crc = generator();
    ASSERT_EQ(this->Hash(bytes.start() + offset, length, crc),
              CRC32CSliced(crc, bytes.start() + offset, length))
        << "offset " << offset << " length " << length << " crc " << crc;
  }
}

TEST(Powers, EqualSingleBitStepsFromOne) {
  // x^0 is the register's top bit; each single-bit step multiplies by x.
  for (uint32_t n : {0u, 1u, 31u, 32u, 33u, 100u, 2015u, 65503u, 96223u, 1000003u})
    EXPECT_EQ(PowerOfX(n), SlowBitSteps(0x80000000u, n)) << "x^" << n;
  EXPECT_EQ(MultiplyModP(PowerOfX(40000), PowerOfX(56223)), SlowBitSteps(0x80000000u, 96223));
}

// The register holding i in byte k, advanced over `zeroBytes` zero bytes.
uint32_t SlowShiftEntry(int k, uint32_t i, uint32_t zeroBytes) {
  return SlowOverZeroBytes(i << (8 * k), zeroBytes);
}

void ExpectShiftTablesMatchDefinition() {
  for (int k = 0; k < 4; ++k)
    for (uint32_t i = 0; i < 256; ++i) {
      ASSERT_EQ(ShortShiftTables[k][i], SlowShiftEntry(k, i, 256)) << "short [" << k << "][" << i << "]";
      ASSERT_EQ(LongShiftTables[k][i], SlowShiftEntry(k, i, 8192)) << "long [" << k << "][" << i << "]";
    }
}

TEST(ShiftTables, EveryEntryMatchesItsDefinition) {
  BuildShiftTables();
  ExpectShiftTablesMatchDefinition();
}

TEST(ShiftTables, ShiftCRCAdvancesOverZeroBytes) {
  BuildShiftTables();
  std::mt19937 generator(41);
  std::vector<uint32_t> values = {0u, 1u, 0x80u, 0x80000000u, 0xFFFFFFFFu, 0x82F63B78u};
  for (int n = 0; n < 200; ++n)
    values.push_back(generator());
  for (uint32_t x : values) {
    ASSERT_EQ(ShiftCRC(ShortShiftTables, x), SlowOverZeroBytes(x, 256)) << "short, x " << x;
    ASSERT_EQ(ShiftCRC(LongShiftTables, x), SlowOverZeroBytes(x, 8192)) << "long, x " << x;
  }
}

TEST(ShiftTables, RebuildingChangesNothing) {
  BuildShiftTables();
  ShiftTableSet shortBefore, longBefore;
  std::memcpy(shortBefore, ShortShiftTables, sizeof shortBefore);
  std::memcpy(longBefore, LongShiftTables, sizeof longBefore);
  BuildShiftTables();
  EXPECT_EQ(std::memcmp(shortBefore, ShortShiftTables, sizeof shortBefore), 0);
  EXPECT_EQ(std::memcmp(longBefore, LongShiftTables, sizeof longBefore), 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(ShortShiftTables[k][0], 0u);
    EXPECT_EQ(LongShiftTables[k][0], 0u);
  }
}

TEST(SliceTables, EveryEntryMatchesItsDefinition) {
  // Entry i of table k: byte i, then k zero bytes, into a register at 0.
  BuildSliceTables();
  for (int k = 0; k < 12; ++k)
    for (uint32_t i = 0; i < 256; ++i)
      ASSERT_EQ(SliceTables[k][i], SlowOverZeroBytes(SlowBitSteps(i, 8), k)) << "[" << k << "][" << i << "]";
}

TEST(SliceTables, RebuildingChangesNothing) {
  BuildSliceTables();
  uint32_t before[12][256];
  std::memcpy(before, SliceTables, sizeof before);
  BuildSliceTables();
  EXPECT_EQ(std::memcmp(before, SliceTables, sizeof before), 0);
}

// Every answer the processor can give, as the bits crc32 (1), carryless (2),
// carryless256 (4) and carryless512 (8), and the routine each must get on
// this architecture.
constexpr unsigned Answers = 16;
ProcessorFeatures Answer(unsigned bits) {
  return {.crc32 = (bits & 1u) != 0,
          .carryless = (bits & 2u) != 0,
          .carryless256 = (bits & 4u) != 0,
          .carryless512 = (bits & 8u) != 0};
}
unsigned Bits(const ProcessorFeatures &features) {
  return (features.crc32 ? 1u : 0u) | (features.carryless ? 2u : 0u) | (features.carryless256 ? 4u : 0u) |
         (features.carryless512 ? 8u : 0u);
}
#if defined(__x86_64__)
const CRCRoutine RoutineFor[Answers] = {&CRC32CSliced, &CRC32CHardware, &CRC32CSliced, &CRC32CStreams,
                                        &CRC32CSliced, &CRC32CHardware, &CRC32CSliced, &CRC32CFolded256,
                                        &CRC32CSliced, &CRC32CHardware, &CRC32CSliced, &CRC32CFolded,
                                        &CRC32CSliced, &CRC32CHardware, &CRC32CSliced, &CRC32CFolded};
#elif defined(__i386__)
const CRCRoutine RoutineFor[Answers] = {&CRC32CSliced, &CRC32CHardware, &CRC32CSliced, &CRC32CFolded128,
                                        &CRC32CSliced, &CRC32CHardware, &CRC32CSliced, &CRC32CFolded256,
                                        &CRC32CSliced, &CRC32CHardware, &CRC32CSliced, &CRC32CFolded,
                                        &CRC32CSliced, &CRC32CHardware, &CRC32CSliced, &CRC32CFolded};
#elif defined(__aarch64__)
const CRCRoutine RoutineFor[Answers] = {&CRC32CSliced, &CRC32CArmHardware, &CRC32CSliced, &CRC32CArmStreams,
                                        &CRC32CSliced, &CRC32CArmHardware, &CRC32CSliced, &CRC32CArmStreams,
                                        &CRC32CSliced, &CRC32CArmHardware, &CRC32CSliced, &CRC32CArmStreams,
                                        &CRC32CSliced, &CRC32CArmHardware, &CRC32CSliced, &CRC32CArmStreams};
#endif

bool ReadsShiftTables(CRCRoutine routine) {
#if defined(__aarch64__)
  return routine == &CRC32CArmHardware;
#else
  return routine == &CRC32CHardware;
#endif
}

// Every answer, supplied by the test rather than asked of the processor.
// Each starts from the all-zero tables of a freshly loaded library and
// leaves every table built.
class PreparationTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::memset(ShortShiftTables, 0, sizeof ShortShiftTables);
    std::memset(LongShiftTables, 0, sizeof LongShiftTables);
    std::memset(SliceTables, 0, sizeof SliceTables);
  }
  void TearDown() override {
    BuildSliceTables();
    BuildShiftTables();
  }
};

TEST_F(PreparationTest, EveryAnswerGetsItsRoutineAndTheTablesThatRoutineReads) {
  const unsigned has = Bits(platform::QueryProcessorFeatures());
  for (unsigned bits = 0; bits < Answers; ++bits) {
    SetUp();
    const CRCRoutine routine = PrepareCRCRoutine([bits] { return Answer(bits); });
    EXPECT_EQ(routine, RoutineFor[bits]) << "answer " << bits;
    EXPECT_EQ(SliceTables[0][128], 0x82F63B78u) << "answer " << bits;
    EXPECT_EQ(SliceTables[11][255], SlowOverZeroBytes(SlowBitSteps(255, 8), 11)) << "answer " << bits;
    if (ReadsShiftTables(routine)) {
      ExpectShiftTablesMatchDefinition();
    } else {
      for (int k = 0; k < 4; ++k)
        for (uint32_t i = 0; i < 256; ++i)
          ASSERT_TRUE(ShortShiftTables[k][i] == 0 && LongShiftTables[k][i] == 0)
              << "answer " << bits << " [" << k << "][" << i << "]";
    }
    // Run only what this processor can; the typed cases cover each routine.
    if ((bits & has) == bits) {
      const std::vector<uint8_t> bytes = PatternBytes(30000, bits);
      EXPECT_EQ(routine(0, bytes.data(), static_cast<uint32_t>(bytes.size())), ReferenceCRC32C(bytes))
          << "answer " << bits;
    }
  }
}

TEST_F(PreparationTest, BuildsTheSliceTablesBeforeAskingTheProcessor) {
  BuildSliceTables();
  static uint32_t complete[12][256];
  std::memcpy(complete, SliceTables, sizeof complete);
  for (unsigned bits = 0; bits < Answers; ++bits) {
    std::memset(SliceTables, 0, sizeof SliceTables);
    bool completeWhenAsked = false;
    PrepareCRCRoutine([&] {
      completeWhenAsked = std::memcmp(SliceTables, complete, sizeof complete) == 0;
      return Answer(bits);
    });
    EXPECT_TRUE(completeWhenAsked) << "the processor was asked first, answer " << bits;
  }
}

TEST(Selection, FollowsTheProcessor) {
  const CRCRoutine expected = RoutineFor[Bits(platform::QueryProcessorFeatures())];
  EXPECT_EQ(SelectCRCRoutine(), expected);
  EXPECT_EQ(SelectCRCRoutine(), expected);
  EXPECT_EQ(ActiveCRCRoutineForInspection(), expected);
}

TEST(SliceTables, HoldTheNamedEntries) {
  PrepareCRCRoutine([] { return ProcessorFeatures{}; });
  EXPECT_EQ(SliceTables[0][0], 0u);
  EXPECT_EQ(SliceTables[0][1], 0xF26B8303u);
  EXPECT_EQ(SliceTables[0][128], 0x82F63B78u);
  for (int k = 0; k < 12; ++k)
    EXPECT_EQ(SliceTables[k][0], 0u) << "table " << k;
}

} // namespace
} // namespace tamvorn
