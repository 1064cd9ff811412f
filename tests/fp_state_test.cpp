// The exports under whatever floating-point state a host, or its callback,
// leaves on the thread: the reports and the result must not change, nothing
// may trap, and the host must find its own state again, in each callback and
// at the return.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "library.h"

namespace tamvorn::testing {
namespace {

#if defined(__i386__) || defined(__x86_64__)

// What FNSAVE stores, in the 32-bit layout that both modes use. FNSAVE then
// initialises the x87 unit, so every read below puts the image straight back.
struct X87Image {
  uint16_t control, reserved0;
  uint16_t status, reserved1;
  uint16_t tags, reserved2;
  uint32_t pointers[4];
  uint8_t registers[80];
};
static_assert(sizeof(X87Image) == 108);

constexpr uint16_t X87Default = 0x037F;
constexpr uint32_t MXCSRDefault = 0x1F80;

constexpr uint16_t X87PrecisionMask = 0x0020;
// The precision flag, with the summary and busy bits that make it pending
// when the precision exception is unmasked.
constexpr uint16_t X87PendingPrecision = 0x80A0;

// The whole of what a host could notice. The status word carries the sticky
// exception flags and whether one is pending; the tag word whether the
// register stack is empty or in MMX use.
struct FPState {
  uint16_t x87Control;
  uint16_t x87Status;
  uint16_t x87Tags;
  uint32_t mxcsr;
  friend bool operator==(const FPState &, const FPState &) = default;
};

std::ostream &operator<<(std::ostream &out, const FPState &state) {
  return out << std::hex << "{control 0x" << state.x87Control << ", status 0x" << state.x87Status
             << ", tags 0x" << state.x87Tags << ", MXCSR 0x" << state.mxcsr << std::dec << "}";
}

// Reads with no-wait instructions only, so that a pending exception stays
// pending and does not fire here.
FPState ReadFPState() {
  X87Image image;
  asm volatile("fnsave %0\n\tfrstor %0" : "=m"(image));
  uint32_t mxcsr = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  return FPState{image.control, image.status, image.tags, mxcsr};
}

// A clean x87 unit (empty stack, no flags) with the given control word.
void SetFPState(uint16_t x87Control, uint32_t mxcsr) {
  asm volatile("fninit\n\tfldcw %0\n\tldmxcsr %1" : : "m"(x87Control), "m"(mxcsr));
}

// One MMX instruction and no EMMS: every x87 register is then in use.
void LeaveMMXState() { asm volatile("movd %0, %%mm0" : : "r"(1)); }

// Raises the precision flag behind a control word that unmasks it: the next
// waiting x87 instruction, in whoever's code, takes the exception.
void LeavePendingPrecisionException() {
  X87Image image;
  asm volatile("fnsave %0" : "=m"(image));
  image.control = X87Default & ~X87PrecisionMask;
  image.status |= X87PendingPrecision;
  asm volatile("frstor %0" : : "m"(image));
}

enum class Leftover { Nothing, MMXState, PendingException };

struct HostState {
  const char *name;
  uint16_t x87Control;
  uint32_t mxcsr;
  Leftover leftover;
};

void Apply(const HostState &state) {
  SetFPState(state.x87Control, state.mxcsr);
  if (state.leftover == Leftover::MMXState)
    LeaveMMXState();
  if (state.leftover == Leftover::PendingException)
    LeavePendingPrecisionException();
}

const HostState HostStates[] = {
    {"Default", X87Default, MXCSRDefault, Leftover::Nothing},
    {"DoublePrecision", 0x027F, MXCSRDefault, Leftover::Nothing},
    {"SinglePrecision", 0x007F, MXCSRDefault, Leftover::Nothing},
    // Delphi's and Inno Setup's default: invalid, zero divide and overflow unmasked.
    {"Delphi", 0x1332, MXCSRDefault, Leftover::Nothing},
    {"TowardZero", 0x0F7F, MXCSRDefault, Leftover::Nothing},
    {"Up", 0x0B7F, MXCSRDefault, Leftover::Nothing},
    {"Down", 0x077F, MXCSRDefault, Leftover::Nothing},
    {"PrecisionUnmasked", X87Default & ~X87PrecisionMask, MXCSRDefault, Leftover::Nothing},
    {"AllUnmasked", 0x0340, MXCSRDefault, Leftover::Nothing},
    {"MXCSRAllUnmasked", X87Default, 0x0000, Leftover::Nothing},
    {"MXCSRFlushToZeroAndDenormalsAreZero", X87Default, 0x9FC0, Leftover::Nothing},
    {"MXCSRTowardZero", X87Default, 0x7F80, Leftover::Nothing},
    {"MMXWithoutEMMS", X87Default, MXCSRDefault, Leftover::MMXState},
    {"PendingPrecisionException", X87Default, MXCSRDefault, Leftover::PendingException},
    // Toward zero with every exception unmasked and denormals flushed, in both units.
    {"AllAtOnce", 0x0F40, 0xE040, Leftover::Nothing},
};

void RestoreFPState(const FPState &own) { SetFPState(own.x87Control, own.mxcsr); }

// Every state in the table can be had on any x86 processor.
std::string WhyNotHeld(const HostState &) { return ""; }

#elif defined(__aarch64__)

// FPCR holds the rounding mode, flush-to-zero, default NaN, the
// half-precision settings and the trap enables; FPSR the sticky exception
// flags and the saturation flag.
struct FPState {
  uint64_t fpcr;
  uint64_t fpsr;
  friend bool operator==(const FPState &, const FPState &) = default;
};

std::ostream &operator<<(std::ostream &out, const FPState &state) {
  return out << std::hex << "{FPCR 0x" << state.fpcr << ", FPSR 0x" << state.fpsr << std::dec << "}";
}

FPState ReadFPState() {
  FPState state;
  asm volatile("mrs %0, fpcr\n\tmrs %1, fpsr" : "=r"(state.fpcr), "=r"(state.fpsr));
  return state;
}

void RestoreFPState(const FPState &state) {
  asm volatile("msr fpcr, %0\n\tmsr fpsr, %1" : : "r"(state.fpcr), "r"(state.fpsr));
}

constexpr uint64_t RoundUp = 1u << 22;
constexpr uint64_t RoundDown = 2u << 22;
constexpr uint64_t RoundTowardZero = 3u << 22;
constexpr uint64_t FlushToZero = 1u << 24;
constexpr uint64_t DefaultNaN = 1u << 25;
constexpr uint64_t AlternativeHalfPrecision = 1u << 26;
constexpr uint64_t HalfPrecisionFlushToZero = 1u << 19;
// Invalid operation, divide by zero and overflow; then also underflow,
// inexact and input denormal.
constexpr uint64_t InvalidZeroDivideOverflowTraps = 0x0700;
constexpr uint64_t AllTraps = 0x9F00;
// The six exceptions' sticky flags and the saturation flag.
constexpr uint64_t AllFlags = 0x0800009F;

struct HostState {
  const char *name;
  FPState state;
};

void Apply(const HostState &state) { RestoreFPState(state.state); }

const HostState HostStates[] = {
    {"Default", {0, 0}},
    {"TowardZero", {RoundTowardZero, 0}},
    {"Up", {RoundUp, 0}},
    {"Down", {RoundDown, 0}},
    {"FlushToZero", {FlushToZero, 0}},
    {"DefaultNaNAndHalfPrecisionSettings",
     {DefaultNaN | AlternativeHalfPrecision | HalfPrecisionFlushToZero, 0}},
    // Flags that the host has raised and not yet looked at.
    {"FlagsRaised", {0, AllFlags}},
    {"InvalidZeroDivideOverflowTrapped", {InvalidZeroDivideOverflowTraps, 0}},
    {"AllTrapped", {AllTraps, 0}},
    {"AllAtOnce", {RoundTowardZero | FlushToZero | DefaultNaN, AllFlags}},
};

// Trapping is optional in the architecture, and most cores, qemu's among
// them, leave it out: the enable bits then read as zero whatever is written,
// so no host can leave them set.
std::string WhyNotHeld(const HostState &state) {
  const FPState own = ReadFPState();
  Apply(state);
  const FPState held = ReadFPState();
  RestoreFPState(own);
  if (held == state.state)
    return "";
  std::ostringstream why;
  why << "this processor holds " << held << " when given " << state.state
      << " (trap enables read as zero where trapping is not implemented)";
  return why.str();
}

#endif

#if defined(__i386__) || defined(__x86_64__) || defined(__aarch64__)

// Who leaves the state: the host before it calls, or its callback at the
// first report, so that the later reports are computed after it.
enum class Leaver { Host, Callback };

struct Row {
  const HostState *state;
  Leaver leaver;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const HostState &state : HostStates)
    for (Leaver leaver : {Leaver::Host, Leaver::Callback})
      rows.push_back(Row{&state, leaver});
  return rows;
}

void PrintTo(const Row &row, std::ostream *out) {
  *out << row.state->name << (row.leaver == Leaver::Host ? " by the host" : " by the callback");
}

std::string RowName(const ::testing::TestParamInfo<Row> &info) {
  return std::string(info.param.state->name) +
         (info.param.leaver == Leaver::Host ? "_ByHost" : "_ByCallback");
}

// Files whose reports move when the arithmetic is done in the host's state:
// rounding toward zero or down gives 399 and 799 for the second, rounding
// up 996 for the third; an unusable x87 stack gives -2147483648 for all.
struct FileCase {
  uint32_t size;
  std::vector<int32_t> reports;
  std::string path;
  uint32_t crc;
};

// Filled in the callback without touching the floating-point units: no
// allocation, no gtest, only integer stores.
struct Recording {
  static constexpr size_t Capacity = 8;
  int32_t reports[Capacity];
  FPState seen[Capacity];
  size_t count;
  const HostState *applyAtFirst;
  FPState left;
};
Recording *recording = nullptr;

uint8_t TAMVORN_STDCALL RecordingCallback(int32_t permille) {
  Recording &r = *recording;
  if (r.count < Recording::Capacity) {
    r.seen[r.count] = ReadFPState();
    r.reports[r.count] = permille;
  }
  if (r.count == 0 && r.applyAtFirst != nullptr) {
    Apply(*r.applyAtFirst);
    r.left = ReadFPState();
  }
  ++r.count;
  return 1;
}

// The files, written once per suite, and the test program's own state, put
// back after every case whatever a row left.
class FPStateTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDirectory();
    files_ = new std::vector<FileCase>{
        {10000000, {409, 819, 1000}, "", 0},
        {10240000, {400, 800, 1000}, "", 0},
        {4112450, {995, 1000}, "", 0},
    };
    for (FileCase &file : *files_) {
      const std::vector<uint8_t> bytes = PatternBytes(file.size, file.size);
      file.path = scratch_->Write("file-" + std::to_string(file.size), bytes);
      file.crc = ReferenceCRC32C(bytes);
    }
  }
  static void TearDownTestSuite() {
    delete files_;
    delete scratch_;
  }

  void SetUp() override { own_ = ReadFPState(); }
  void TearDown() override { Restore(); }
  void Restore() const { RestoreFPState(own_); }

  static ScratchDirectory *scratch_;
  static std::vector<FileCase> *files_;
  FPState own_{};
};

ScratchDirectory *FPStateTest::scratch_ = nullptr;
std::vector<FileCase> *FPStateTest::files_ = nullptr;

class HostFPState : public FPStateTest, public ::testing::WithParamInterface<Row> {
protected:
  void SetUp() override {
    FPStateTest::SetUp();
    recording = &recording_;
    if (const std::string why = WhyNotHeld(*GetParam().state); !why.empty())
      GTEST_SKIP() << why;
  }
  void TearDown() override {
    recording = nullptr;
    FPStateTest::TearDown();
  }

  // Puts the row's state in place when the host is to leave it, and returns
  // the state the host calls with.
  FPState Enter() const {
    if (GetParam().leaver == Leaver::Host)
      Apply(*GetParam().state);
    return ReadFPState();
  }

  Recording recording_{};
};

TEST_P(HostFPState, CheckCRCReportsTheSameAndHandsTheStateBack) {
  const Row row = GetParam();
  for (const FileCase &file : *files_) {
    SCOPED_TRACE(file.size);
    recording_ = Recording{};
    recording_.applyAtFirst = row.leaver == Leaver::Callback ? row.state : nullptr;

    const FPState entry = Enter();
    const uint8_t result = Library().checkCRC(file.path.c_str(), file.crc, &RecordingCallback);
    const FPState atReturn = ReadFPState();
    Restore();

    EXPECT_EQ(result, 1);
    ASSERT_EQ(recording_.count, file.reports.size());
    EXPECT_EQ(std::vector<int32_t>(recording_.reports, recording_.reports + recording_.count), file.reports);
    // The callback is host code: what it leaves is the host's state from
    // then on, in the later callbacks and at the return.
    const FPState hosts = row.leaver == Leaver::Host ? entry : recording_.left;
    for (size_t i = 0; i < recording_.count; ++i)
      EXPECT_EQ(recording_.seen[i], i == 0 ? entry : hosts) << "in callback " << i;
    EXPECT_EQ(atReturn, hosts) << "at the return";
  }
}

class HostFPStateWithoutCallback : public FPStateTest,
                                   public ::testing::WithParamInterface<const HostState *> {
protected:
  void SetUp() override {
    FPStateTest::SetUp();
    if (const std::string why = WhyNotHeld(*GetParam()); !why.empty())
      GTEST_SKIP() << why;
  }
  FPState Enter() const {
    Apply(*GetParam());
    return ReadFPState();
  }
};

TEST_P(HostFPStateWithoutCallback, CheckCRCAndRenameFileHandTheStateBack) {
  const FileCase &file = files_->front();
  const std::string moved = scratch_->PathOf("moved");

  FPState entry = Enter();
  const uint8_t checked = Library().checkCRC(file.path.c_str(), file.crc, nullptr);
  FPState atReturn = ReadFPState();
  const uint8_t mismatched = Library().checkCRC(file.path.c_str(), ~file.crc, nullptr);
  const FPState afterMismatch = ReadFPState();
  Restore();
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(mismatched, 0);
  EXPECT_EQ(atReturn, entry) << "after CheckCRC";
  EXPECT_EQ(afterMismatch, entry) << "after a CheckCRC that found another CRC";

  entry = Enter();
  const uint8_t renamed = Library().renameFile(file.path.c_str(), moved.c_str(), 0);
  atReturn = ReadFPState();
  Restore();
  EXPECT_EQ(renamed, 1);
  EXPECT_EQ(atReturn, entry) << "after RenameFile";
  ASSERT_EQ(Library().renameFile(moved.c_str(), file.path.c_str(), 0), 1);
}

std::vector<const HostState *> AllHostStates() {
  std::vector<const HostState *> states;
  for (const HostState &state : HostStates)
    states.push_back(&state);
  return states;
}

std::string StateName(const ::testing::TestParamInfo<const HostState *> &info) { return info.param->name; }

void PrintTo(const HostState *state, std::ostream *out) { *out << state->name; }

INSTANTIATE_TEST_SUITE_P(States, HostFPStateWithoutCallback, ::testing::ValuesIn(AllHostStates()), StateName);

INSTANTIATE_TEST_SUITE_P(States, HostFPState, ::testing::ValuesIn(Rows()), RowName);

#else

TEST(HostFPState, NoUnitsKnownHere) {
  GTEST_SKIP() << "the floating-point state is known on x86 and 64-bit ARM only";
}

#endif

} // namespace
} // namespace tamvorn::testing
