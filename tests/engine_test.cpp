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
// from it fixes the address modulo 64 and with it the routines' head and
// the steps to a cache line.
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

TYPED_TEST(EngineTest, MatchesReferenceAtEveryLengthAndOffset) {
  // Up to 4,200 bytes every stage but the longest of each routine is
  // reached (triples of 256 and 512-byte streams, the shorter blocks of
  // folding beside streams, every count of folding passes, registers and
  // lanes), with every head length, every tail length and every count of the
  // last stages' steps, from every place in a cache line. The reference
  // grows by one byte a length.
  constexpr size_t Longest = 4200;
  const AlignedBytes bytes(Longest + 64, 7);
  for (size_t offset = 0; offset < 64; ++offset) {
    const uint8_t *data = bytes.start() + offset;
    uint32_t expected = 0;
    for (size_t length = 0; length <= Longest;
         expected = ReferenceCRC32C(data + length, 1, expected), ++length)
      ASSERT_EQ(this->Hash(data, length), expected) << "offset " << offset << " length " << length;
  }
}

TYPED_TEST(EngineTest, MatchesReferenceAroundFoldedBlocks) {
  // The mixed blocks of the folding routines built for 32-bit x86, and
  // their shorter blocks: one and two of them, with a byte less or more, and
  // a block and 64 bytes, from which a long input first steps to a cache
  // line.
  struct Block {
    const char *routine;
    uint32_t bytes;
  };
  const Block blocks[] = {{"Folded", 9728},           {"Folded, short", 2432}, {"Folded256", 12800},
                          {"Folded256, short", 1600}, {"Folded128", 17408},    {"Folded128, short", 1088}};
  const AlignedBytes bytes(2 * 17408 + 128 + 64, 19);
  for (const Block &block : blocks)
    for (uint32_t length : {block.bytes - 1, block.bytes, block.bytes + 1, block.bytes + 63, block.bytes + 64,
                            block.bytes + 65, 2 * block.bytes - 1, 2 * block.bytes, 2 * block.bytes + 127})
      for (size_t offset : {0, 1, 7, 8, 63})
        EXPECT_EQ(this->Hash(bytes.start() + offset, length), ReferenceCRC32C(bytes.start() + offset, length))
            << block.routine << ": offset " << offset << " length " << length;
}

TYPED_TEST(EngineTest, MatchesReferenceAtStageBoundaries) {
  // Lengths that put the end of the input just before, on and after the
  // edges of each routine's triples and folding passes, from each kind of
  // start.
  const uint32_t lengths[] = {3,     767,   768,   769,   1503,  1504,  1505,           1535,  1536,
                              1537,  1983,  1984,  1985,  12031, 12032, 12033,          12287, 12288,
                              12289, 13887, 14027, 15871, 15872, 15873, 18047,          24063, 24064,
                              24065, 24575, 24576, 24577, 24583, 25344, 2 * 24576 + 800};
  const AlignedBytes bytes(2 * 24576 + 800 + 8, 5);
  for (size_t offset : {0, 1, 7})
    for (uint32_t length : lengths)
      EXPECT_EQ(this->Hash(bytes.start() + offset, length), ReferenceCRC32C(bytes.start() + offset, length))
          << "offset " << offset << " length " << length;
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
  for (uint32_t length :
       {1536u, 12288u, 14027u, 24575u, 24576u, 24577u, 24583u, 25344u, 2 * 24576u + 800u, 65536u})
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
