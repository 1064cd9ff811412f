// The x64 calling contract, checked at the machine level. There is one
// convention: the arguments travel in RCX, RDX and R8, whose upper bytes
// carry no defined value beyond each argument's width; the library must keep
// the caller's non-volatile registers; and a callback may use every register
// and stack area that the convention gives it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "files.h"
#include "library.h"

#if !defined(__x86_64__) || !defined(_WIN64)
#error "the binary contract is that of x64 Windows"
#endif

// A 64-bit host declares the exports with no convention at all, or keeps the
// 32-bit annotations it already has, which x64 compilers accept and ignore.
// Either way the header's types must be the ones it wrote.
static_assert(std::is_same_v<CheckCRCFunction, uint8_t (*)(const char *, uint32_t, uint8_t (*)(int32_t))>);
static_assert(std::is_same_v<RenameFileFunction, uint8_t (*)(const char *, const char *, uint8_t)>);
static_assert(std::is_same_v<CheckCRCFunction,
                             uint8_t(__cdecl *)(const char *, uint32_t, uint8_t(__stdcall *)(int32_t))>);
static_assert(std::is_same_v<decltype(&CheckCRC), CheckCRCFunction>);
static_assert(std::is_same_v<decltype(&RenameFile), RenameFileFunction>);

// One call through CallExport64: the export and the three argument registers
// in, RAX whole and the non-volatile registers that the call failed to keep
// out (bit 0-7: RBX, RBP, RSI, RDI, R12-R15; bit 8-17: XMM6-XMM15).
struct ExportCall {
  const void *function;
  uint64_t rcx, rdx, r8;
  uint64_t rax;
  uint64_t changed;
};
static_assert(offsetof(ExportCall, rax) == 32 && offsetof(ExportCall, changed) == 40);

extern "C" void CallExport64(ExportCall *call);
// The progress callback in assembly: it asks CallbackAnswer what to return,
// then uses every register and stack area it may, and returns the answer in
// all 64 bits of RAX.
extern "C" uint8_t ClobberingCallback(int32_t permille);
extern "C" uint64_t CallbackAnswer(int32_t permille);
extern "C" int callbackMisaligned;
int callbackMisaligned = 0;

// Canaries: every non-volatile register holds one of these across the call,
// and junk fills the volatile ones that carry no argument.
asm(R"(
    .section .rdata,"dr"
    .p2align 4
CanaryXmm:
    .quad 0x0606060606060606, 0x1606060606060606
    .quad 0x0707070707070707, 0x1707070707070707
    .quad 0x0808080808080808, 0x1808080808080808
    .quad 0x0909090909090909, 0x1909090909090909
    .quad 0x0A0A0A0A0A0A0A0A, 0x1A0A0A0A0A0A0A0A
    .quad 0x0B0B0B0B0B0B0B0B, 0x1B0B0B0B0B0B0B0B
    .quad 0x0C0C0C0C0C0C0C0C, 0x1C0C0C0C0C0C0C0C
    .quad 0x0D0D0D0D0D0D0D0D, 0x1D0D0D0D0D0D0D0D
    .quad 0x0E0E0E0E0E0E0E0E, 0x1E0E0E0E0E0E0E0E
    .quad 0x0F0F0F0F0F0F0F0F, 0x1F0F0F0F0F0F0F0F

    .macro KEEP reg, value, bit
    movabsq $\value, %rax
    cmpq  %rax, \reg
    je    1f
    btsq  $\bit, %r9
1:
    .endm

    .macro KEEPX reg, offset, bit
    movdqu CanaryXmm+\offset(%rip), %xmm0
    pcmpeqb \reg, %xmm0
    pmovmskb %xmm0, %eax
    cmpl  $0xFFFF, %eax
    je    1f
    btsq  $\bit, %r9
1:
    .endm

    # XMM6-15 kept at 32-191(%rsp), above the home space.
    .macro SAVE_XMM
    movdqu %xmm6, 32(%rsp)
    movdqu %xmm7, 48(%rsp)
    movdqu %xmm8, 64(%rsp)
    movdqu %xmm9, 80(%rsp)
    movdqu %xmm10, 96(%rsp)
    movdqu %xmm11, 112(%rsp)
    movdqu %xmm12, 128(%rsp)
    movdqu %xmm13, 144(%rsp)
    movdqu %xmm14, 160(%rsp)
    movdqu %xmm15, 176(%rsp)
    .endm

    .macro RESTORE_XMM
    movdqu 32(%rsp), %xmm6
    movdqu 48(%rsp), %xmm7
    movdqu 64(%rsp), %xmm8
    movdqu 80(%rsp), %xmm9
    movdqu 96(%rsp), %xmm10
    movdqu 112(%rsp), %xmm11
    movdqu 128(%rsp), %xmm12
    movdqu 144(%rsp), %xmm13
    movdqu 160(%rsp), %xmm14
    movdqu 176(%rsp), %xmm15
    .endm

    .text
    .globl CallExport64
CallExport64:
    pushq %rbp
    pushq %rbx
    pushq %rsi
    pushq %rdi
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    # 0-31: the callee's home space; 32-191: XMM6-15; 192: the ExportCall.
    subq  $200, %rsp
    SAVE_XMM
    movq  %rcx, 192(%rsp)

    movabsq $0x1B1B1B1B1B1B1B1B, %rbx
    movabsq $0x1A1A1A1A1A1A1A1A, %rbp
    movabsq $0x15151515151515A5, %rsi
    movabsq $0x1D1D1D1D1D1D1D1D, %rdi
    movabsq $0x1212121212121212, %r12
    movabsq $0x1313131313131313, %r13
    movabsq $0x1414141414141414, %r14
    movabsq $0x1515151515151515, %r15
    movdqu CanaryXmm+0(%rip), %xmm6
    movdqu CanaryXmm+16(%rip), %xmm7
    movdqu CanaryXmm+32(%rip), %xmm8
    movdqu CanaryXmm+48(%rip), %xmm9
    movdqu CanaryXmm+64(%rip), %xmm10
    movdqu CanaryXmm+80(%rip), %xmm11
    movdqu CanaryXmm+96(%rip), %xmm12
    movdqu CanaryXmm+112(%rip), %xmm13
    movdqu CanaryXmm+128(%rip), %xmm14
    movdqu CanaryXmm+144(%rip), %xmm15

    movq  %rcx, %rax
    movq  8(%rax), %rcx
    movq  16(%rax), %rdx
    movq  24(%rax), %r8
    movq  (%rax), %r11
    movabsq $0x9999999999999999, %r9
    movabsq $0xAAAAAAAAAAAAAAAA, %r10
    movabsq $0xEEEEEEEEEEEEEEEE, %rax
    callq *%r11

    movq  192(%rsp), %r10
    movq  %rax, 32(%r10)
    xorl  %r9d, %r9d
    KEEP  %rbx, 0x1B1B1B1B1B1B1B1B, 0
    KEEP  %rbp, 0x1A1A1A1A1A1A1A1A, 1
    KEEP  %rsi, 0x15151515151515A5, 2
    KEEP  %rdi, 0x1D1D1D1D1D1D1D1D, 3
    KEEP  %r12, 0x1212121212121212, 4
    KEEP  %r13, 0x1313131313131313, 5
    KEEP  %r14, 0x1414141414141414, 6
    KEEP  %r15, 0x1515151515151515, 7
    KEEPX %xmm6, 0, 8
    KEEPX %xmm7, 16, 9
    KEEPX %xmm8, 32, 10
    KEEPX %xmm9, 48, 11
    KEEPX %xmm10, 64, 12
    KEEPX %xmm11, 80, 13
    KEEPX %xmm12, 96, 14
    KEEPX %xmm13, 112, 15
    KEEPX %xmm14, 128, 16
    KEEPX %xmm15, 144, 17
    movq  %r9, 40(%r10)

    RESTORE_XMM
    addq  $200, %rsp
    popq  %r15
    popq  %r14
    popq  %r13
    popq  %r12
    popq  %rdi
    popq  %rsi
    popq  %rbx
    popq  %rbp
    ret

    .globl ClobberingCallback
ClobberingCallback:
    # The stack is 16-byte aligned before the call that brought us here.
    leaq  8(%rsp), %rax
    testb $15, %al
    je    1f
    incl  callbackMisaligned(%rip)
1:
    # The home space above the return address belongs to the callee, and
    # nothing below the stack pointer belongs to anyone: fill both.
    movabsq $0xDEADDEADDEADDEAD, %rax
    movq  %rax, 8(%rsp)
    movq  %rax, 16(%rsp)
    movq  %rax, 24(%rsp)
    movq  %rax, 32(%rsp)
    leaq  -256(%rsp), %rdx
2:
    movq  %rax, (%rdx)
    addq  $8, %rdx
    cmpq  %rsp, %rdx
    jb    2b

    pushq %rbx
    pushq %rsi
    pushq %rdi
    pushq %rbp
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    # 0-31: home space for CallbackAnswer; 32-191: XMM6-15.
    subq  $200, %rsp
    SAVE_XMM
    callq CallbackAnswer
    movq  %rax, %rbx

    # Every non-volatile register used, as the convention allows once saved.
    movabsq $0xC0C0C0C0C0C0C0C0, %rax
    movq  %rax, %rsi
    movq  %rax, %rdi
    movq  %rax, %rbp
    movq  %rax, %r12
    movq  %rax, %r13
    movq  %rax, %r14
    movq  %rax, %r15
    pcmpeqd %xmm6, %xmm6
    pcmpeqd %xmm7, %xmm7
    pcmpeqd %xmm8, %xmm8
    pcmpeqd %xmm9, %xmm9
    pcmpeqd %xmm10, %xmm10
    pcmpeqd %xmm11, %xmm11
    pcmpeqd %xmm12, %xmm12
    pcmpeqd %xmm13, %xmm13
    pcmpeqd %xmm14, %xmm14
    pcmpeqd %xmm15, %xmm15
    RESTORE_XMM

    # And junk left in every volatile one.
    movabsq $0xC1C1C1C1C1C1C1C1, %rcx
    movq  %rcx, %rdx
    movq  %rcx, %r8
    movq  %rcx, %r9
    movq  %rcx, %r10
    movq  %rcx, %r11
    pcmpeqd %xmm0, %xmm0
    pcmpeqd %xmm1, %xmm1
    pcmpeqd %xmm2, %xmm2
    pcmpeqd %xmm3, %xmm3
    pcmpeqd %xmm4, %xmm4
    pcmpeqd %xmm5, %xmm5
    movq  %rbx, %rax

    addq  $200, %rsp
    popq  %r15
    popq  %r14
    popq  %r13
    popq  %r12
    popq  %rbp
    popq  %rdi
    popq  %rsi
    popq  %rbx
    ret
)");

namespace tamvorn::testing {
namespace {

constexpr uint32_t Chunk = 4096000;
// Set in the upper bytes of every register that carries a narrower value.
constexpr uint64_t Junk = 0xA5A5A5A5A5A5A500ull;

struct CallbackScript {
  std::vector<int32_t> reports;
  uint64_t firstAnswer = 1; // the later ones go on
} script;

uint64_t Arg(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer); }
uint64_t Arg(const std::string &path) { return Arg(path.c_str()); }

} // namespace
} // namespace tamvorn::testing

extern "C" uint64_t CallbackAnswer(int32_t permille) {
  auto &script = tamvorn::testing::script;
  script.reports.push_back(permille);
  return script.reports.size() == 1 ? script.firstAnswer : 1;
}

namespace tamvorn::testing {
namespace {

class BinaryContract : public ::testing::Test {
protected:
  void SetUp() override {
    bytes_ = PatternBytes(3 * Chunk + 17, 77);
    file_ = scratch_.Write("three.bin", bytes_);
    crc_ = ReferenceCRC32C(bytes_);
    script = CallbackScript{};
    callbackMisaligned = 0;
  }

  // Calls an export through the harness and checks what every call must
  // keep: the caller's registers, and a result of exactly 0 or 1 in AL.
  uint8_t Call(const void *function, uint64_t rcx, uint64_t rdx, uint64_t r8) {
    script.reports.clear();
    ExportCall call{function, rcx, rdx, r8, 0, 0};
    CallExport64(&call);
    EXPECT_EQ(call.changed, 0u) << "non-volatile registers not kept (bit mask)";
    const uint8_t low = static_cast<uint8_t>(call.rax);
    EXPECT_LE(low, 1u) << "AL holds " << unsigned{low};
    return low;
  }
  uint8_t Check(uint64_t path, uint64_t crc, uint64_t progress) {
    return Call(reinterpret_cast<const void *>(Library().checkCRC), path, crc, progress);
  }
  uint8_t Rename(uint64_t source, uint64_t destination, uint64_t overwrite) {
    return Call(reinterpret_cast<const void *>(Library().renameFile), source, destination, overwrite);
  }
  static uint64_t Clobbering() { return Arg(reinterpret_cast<const void *>(&ClobberingCallback)); }

  ScratchDirectory scratch_;
  std::vector<uint8_t> bytes_;
  std::string file_;
  uint32_t crc_ = 0;
};

// The expected CRC is 32 bits in RDX and overwrite one byte in R8: junk
// above them must not count.
TEST_F(BinaryContract, EveryResultIsZeroOrOneWhateverTheUpperBytesHold) {
  const std::string missing = scratch_.PathOf("missing.bin");
  const std::string empty = scratch_.Write("empty.bin", std::vector<uint8_t>{});
  const std::string other = scratch_.PathOf("other.bin");
  const uint64_t junk32 = Junk & 0xFFFFFFFF00000000ull;
  struct Case {
    const char *name;
    bool check;
    uint64_t rcx, rdx, r8;
    uint64_t firstAnswer;
    uint8_t expected;
  };
  const Case cases[] = {
      {"null path", true, 0, junk32, 0, 1, 0},
      {"missing file", true, Arg(missing), junk32, 0, 1, 0},
      {"empty file, zero", true, Arg(empty), junk32, 0, 1, 1},
      {"empty file, non-zero", true, Arg(empty), junk32 | 5, 0, 1, 0},
      {"match", true, Arg(file_), junk32 | crc_, 0, 1, 1},
      {"mismatch", true, Arg(file_), junk32 | (~crc_ & 0xFFFFFFFFu), 0, 1, 0},
      {"match, with callback", true, Arg(file_), junk32 | crc_, Clobbering(), 1, 1},
      {"cancelled", true, Arg(file_), junk32 | (~crc_ & 0xFFFFFFFFu), Clobbering(), Junk, 1},
      {"rename of nothing", false, Arg(missing), Arg(other), Junk | 1, 1, 0},
      {"rename of null", false, 0, 0, Junk | 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    script.firstAnswer = c.firstAnswer;
    const uint8_t result = c.check ? Check(c.rcx, c.rdx, c.r8) : Rename(c.rcx, c.rdx, c.r8);
    EXPECT_EQ(result, c.expected);
  }
  EXPECT_EQ(callbackMisaligned, 0);
}

TEST_F(BinaryContract, OverwriteIsReadByItsLowByteOnly) {
  const struct {
    uint64_t r8;
    bool overwrites;
  } rows[] = {{0x100, false},   {Junk, false},       {0x0000000100000000ull, false},
              {Junk | 1, true}, {Junk | 0x80, true}, {0xFFFFFFFFFFFFFFFFull, true}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.r8);
    ScratchDirectory scratch;
    const std::string source = scratch.Write("source", std::string("alpha"));
    const std::string destination = scratch.Write("destination", std::string("beta"));
    EXPECT_EQ(Rename(Arg(source), Arg(destination), row.r8), row.overwrites ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(source), !row.overwrites);
    const std::vector<uint8_t> left = ReadAll(destination);
    EXPECT_EQ(std::string(left.begin(), left.end()), row.overwrites ? "alpha" : "beta");
  }
}

TEST_F(BinaryContract, TheCallbacksAnswerIsReadByItsLowByteOnly) {
  const struct {
    uint64_t rax;
    bool stops;
  } answers[] = {{0, true},    {0x100, true},     {0x0000000100000000ull, true},
                 {Junk, true}, {Junk | 1, false}, {0x8000000000000002ull, false}};
  const uint64_t wrong = ~crc_ & 0xFFFFFFFFu;
  for (const auto &answer : answers) {
    SCOPED_TRACE(answer.rax);
    script.firstAnswer = answer.rax;
    // A stopped check reports success without comparing.
    EXPECT_EQ(Check(Arg(file_), wrong, Clobbering()), answer.stops ? 1 : 0);
    const std::vector<int32_t> reports =
        answer.stops ? std::vector<int32_t>{333} : std::vector<int32_t>{333, 666, 999, 1000};
    EXPECT_EQ(script.reports, reports);
  }
}

// The callback fills the volatile registers with junk, uses and restores
// the non-volatile ones, and writes its home space and the stack below it.
TEST_F(BinaryContract, ACallbackUsingEveryRegisterItMayDoesNotDisturbTheCall) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Check(Arg(file_), crc_, Clobbering()), 1);
    EXPECT_EQ(script.reports, (std::vector<int32_t>{333, 666, 999, 1000}));
    EXPECT_EQ(Check(Arg(file_), crc_ ^ 0x80000000u, Clobbering()), 0);
  }
  EXPECT_EQ(callbackMisaligned, 0) << "the callback was entered with a misaligned stack";
}

// x64 Windows walks stacks by the modules' unwind data, for exceptions,
// debuggers and crash reports alike. From inside the callback the walk must
// pass through the library and come out exactly in the function that called
// it; a library frame without unwind data would send it astray.
const void *FunctionOf(const void *address) {
  DWORD64 imageBase = 0;
  const RUNTIME_FUNCTION *entry =
      RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(address), &imageBase, nullptr);
  return entry == nullptr ? nullptr : reinterpret_cast<const void *>(imageBase + entry->BeginAddress);
}

struct Walk {
  int libraryFrames = 0;
  const void *callerAfterLibrary = nullptr;
} walk;

uint8_t WalkingCallback(int32_t) {
  void *frames[64] = {};
  const USHORT count = RtlCaptureStackBackTrace(0, 64, frames, nullptr);
  const HMODULE library = static_cast<HMODULE>(Library().module);
  walk = Walk{};
  for (USHORT i = 0; i < count && walk.callerAfterLibrary == nullptr; ++i) {
    HMODULE owner = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(frames[i]), &owner);
    if (owner == library)
      ++walk.libraryFrames;
    else if (walk.libraryFrames > 0)
      walk.callerAfterLibrary = FunctionOf(frames[i]);
  }
  return 1;
}

__attribute__((noinline)) uint8_t CheckWithWalkingCallback(const std::string &path, uint32_t crc) {
  const uint8_t result = Library().checkCRC(path.c_str(), crc, &WalkingCallback);
  asm volatile("" ::: "memory"); // keeps the call from becoming a tail call
  return result;
}

TEST_F(BinaryContract, AStackWalkFromTheCallbackUnwindsThroughTheLibrary) {
  EXPECT_EQ(CheckWithWalkingCallback(file_, crc_), 1);
  EXPECT_GT(walk.libraryFrames, 0);
  EXPECT_EQ(walk.callerAfterLibrary, FunctionOf(reinterpret_cast<const void *>(&CheckWithWalkingCallback)))
      << "the walk did not come back out of the library to its caller";
}

} // namespace
} // namespace tamvorn::testing
