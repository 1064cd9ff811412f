// The 32-bit calling contract, checked at the machine level: who removes
// the argument slots, what the result register holds, and that a caller
// which only keeps the stack 4-byte aligned is served.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "files.h"
#include "library.h"

#if !defined(__i386__)
#error "the binary contract is that of 32-bit x86"
#endif

// The declarations that 32-bit hosts have always compiled against: cdecl
// exports and a stdcall callback, which a plain function does not match.
static_assert(std::is_same_v<ProgressCallback, uint8_t(__stdcall *)(int32_t)>);
static_assert(!std::is_same_v<ProgressCallback, uint8_t (*)(int32_t)>);
static_assert(std::is_same_v<CheckCRCFunction,
                             uint8_t(__cdecl *)(const char *, uint32_t, uint8_t(__stdcall *)(int32_t))>);
static_assert(std::is_same_v<RenameFileFunction, uint8_t(__cdecl *)(const char *, const char *, uint8_t)>);
static_assert(std::is_same_v<decltype(&CheckCRC), CheckCRCFunction>);
static_assert(std::is_same_v<decltype(&RenameFile), RenameFileFunction>);

// CallWithSlots(function, a, b, c, padding, &removed) pushes three 4-byte
// slots after lowering the stack by `padding` bytes from a 16-byte boundary,
// calls, and reports how many slot bytes remain pushed on return (12 when
// the callee removed nothing, as cdecl requires). Returns EAX whole.
extern "C" uint32_t CallWithSlots(const void *function, uint32_t a, uint32_t b, uint32_t c, uint32_t padding,
                                  uint32_t *remaining);
asm(R"(
    .text
    .globl _CallWithSlots
_CallWithSlots:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  %esp, %esi
    andl  $-16, %esp
    subl  24(%ebp), %esp
    movl  %esp, %edi
    pushl 20(%ebp)
    pushl 16(%ebp)
    pushl 12(%ebp)
    call  *8(%ebp)
    movl  %edi, %ecx
    subl  %esp, %ecx
    movl  28(%ebp), %edx
    movl  %ecx, (%edx)
    movl  %esi, %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");

namespace tamvorn::testing {
namespace {

constexpr uint32_t Chunk = 4096000;

uint32_t Slot(const void *pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Frame addresses of the callback, one per call. If the library mistook the
// callee-removes convention, its stack pointer would drift between calls.
std::vector<uintptr_t> callbackFrames;
uint32_t callbackAnswer = 1;

__attribute__((noinline)) uint8_t TAMVORN_STDCALL FrameRecordingCallback(int32_t) {
  callbackFrames.push_back(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
  return static_cast<uint8_t>(callbackAnswer);
}

struct Call {
  uint32_t result;
  uint32_t remaining;
};

Call CallExport(const void *function, uint32_t a, uint32_t b, uint32_t c, uint32_t padding) {
  Call call{};
  call.result = CallWithSlots(function, a, b, c, padding, &call.remaining);
  return call;
}

class BinaryContract : public ::testing::Test {
protected:
  void SetUp() override {
    bytes_ = PatternBytes(3 * Chunk + 17, 77);
    file_ = scratch_.Write("three.bin", bytes_);
    crc_ = ReferenceCRC32C(bytes_);
    callbackFrames.clear();
    callbackAnswer = 1;
  }
  const void *checkCRC() const { return reinterpret_cast<const void *>(Library().checkCRC); }
  const void *renameFile() const { return reinterpret_cast<const void *>(Library().renameFile); }

  ScratchDirectory scratch_;
  std::vector<uint8_t> bytes_;
  std::string file_;
  uint32_t crc_ = 0;
};

// Padding 4 leaves the callee's stack as GCC likes it; 8, 12 and 16 leave it
// only 4-byte aligned, which is all that many 32-bit callers promise.
TEST_F(BinaryContract, CheckCRCIsCdeclAndServesAnyStackAlignment) {
  for (uint32_t padding : {4u, 8u, 12u, 16u}) {
    SCOPED_TRACE(padding);
    const Call match = CallExport(checkCRC(), Slot(file_.c_str()), crc_, 0, padding);
    EXPECT_EQ(match.remaining, 12u) << "the export removed argument slots";
    EXPECT_EQ(match.result & 0xFFu, 1u);
    const Call mismatch = CallExport(checkCRC(), Slot(file_.c_str()), crc_ ^ 1u, 0, padding);
    EXPECT_EQ(mismatch.remaining, 12u);
    EXPECT_EQ(mismatch.result & 0xFFu, 0u);
  }
}

TEST_F(BinaryContract, TheCallbackRemovesItsOwnArgument) {
  const Call call = CallExport(checkCRC(), Slot(file_.c_str()), crc_,
                               Slot(reinterpret_cast<const void *>(&FrameRecordingCallback)), 8);
  EXPECT_EQ(call.result & 0xFFu, 1u);
  EXPECT_EQ(call.remaining, 12u);
  ASSERT_EQ(callbackFrames.size(), 4u);
  for (uintptr_t frame : callbackFrames)
    EXPECT_EQ(frame, callbackFrames.front()) << "the stack drifted between callbacks";
}

TEST_F(BinaryContract, EveryResultIsZeroOrOneInTheLowByte) {
  const std::string missing = scratch_.PathOf("missing.bin");
  const std::string empty = scratch_.Write("empty.bin", std::vector<uint8_t>{});
  const std::string other = scratch_.PathOf("other.bin");
  struct Case {
    const char *name;
    const void *function;
    uint32_t a, b, c;
    uint32_t expected;
    uint32_t callbackAnswer;
  };
  const Case cases[] = {
      {"null path", checkCRC(), 0, 0, 0, 0, 1},
      {"missing file", checkCRC(), Slot(missing.c_str()), 0, 0, 0, 1},
      {"empty file, zero", checkCRC(), Slot(empty.c_str()), 0, 0, 1, 1},
      {"empty file, non-zero", checkCRC(), Slot(empty.c_str()), 5, 0, 0, 1},
      {"match", checkCRC(), Slot(file_.c_str()), crc_, 0, 1, 1},
      {"mismatch", checkCRC(), Slot(file_.c_str()), ~crc_, 0, 0, 1},
      {"cancelled", checkCRC(), Slot(file_.c_str()), ~crc_,
       Slot(reinterpret_cast<const void *>(&FrameRecordingCallback)), 1, 0},
      {"rename of nothing", renameFile(), Slot(missing.c_str()), Slot(other.c_str()), 0, 0, 1},
      {"rename of null", renameFile(), 0, 0, 0x101, 0, 1},
  };
  for (const Case &c : cases) {
    callbackAnswer = c.callbackAnswer;
    const Call call = CallExport(c.function, c.a, c.b, c.c, 12);
    EXPECT_EQ(call.result & 0xFFu, c.expected) << c.name;
    EXPECT_EQ(call.remaining, 12u) << c.name;
  }
}

} // namespace
} // namespace tamvorn::testing
