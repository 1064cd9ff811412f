// Loading, unloading and the export table as a host meets them.
#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "files.h"
#include "library.h"

namespace tamvorn::testing {
namespace {

TEST(LibraryFrame, ExportsBothFunctionsByTheirPlainNames) {
  void *module = LoadLibraryModule();
  ASSERT_NE(module, nullptr);
  EXPECT_NE(FindExport(module, "CheckCRC"), nullptr);
  EXPECT_NE(FindExport(module, "RenameFile"), nullptr);
  for (const char *absent : {"_CheckCRC", "CheckCRC@12", "DllMain", "SelectCRCRoutine", "VerifyFile"})
    EXPECT_EQ(FindExport(module, absent), nullptr) << absent;
  UnloadLibraryModule(module);
}

// Each load starts from zeroed engine state; reloading must select afresh
// and still answer correctly, with no state carried over.
TEST(LibraryFrame, WorksAcrossRepeatedLoadAndUnload) {
  ScratchDirectory scratch;
  const std::string digits = scratch.Write("digits.txt", std::string("123456789"));
  for (int round = 0; round < 5; ++round) {
    void *module = LoadLibraryModule();
    ASSERT_NE(module, nullptr);
    if (round % 2 == 0) {
      auto check = reinterpret_cast<CheckCRCFunction>(FindExport(module, "CheckCRC"));
      EXPECT_EQ(check(digits.c_str(), 0xE3069283u, nullptr), 1) << round;
      EXPECT_EQ(check(digits.c_str(), 0xE3069282u, nullptr), 0) << round;
    }
    UnloadLibraryModule(module);
  }
}

TEST(LibraryFrame, RenameIsCallableBeforeAnyCheck) {
  ScratchDirectory scratch;
  void *module = LoadLibraryModule();
  ASSERT_NE(module, nullptr);
  auto rename = reinterpret_cast<RenameFileFunction>(FindExport(module, "RenameFile"));
  const std::string missing = scratch.PathOf("missing");
  EXPECT_EQ(rename(missing.c_str(), scratch.PathOf("other").c_str(), 0), 0);
  EXPECT_EQ(rename(nullptr, nullptr, 1), 0);
  UnloadLibraryModule(module);
}

#if defined(_WIN32)
// The loader calls the entry point for four reasons; each must succeed, and
// a refused process attach would make LoadLibrary fail for every host.
TEST(LibraryFrame, EntryPointSucceedsForEveryReason) {
  void *module = LoadLibraryModule();
  ASSERT_NE(module, nullptr);
  auto *base = static_cast<uint8_t *>(module);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
#if defined(_WIN64)
  ASSERT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
#else
  ASSERT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
#endif
  using EntryPoint = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
  const auto entry = reinterpret_cast<EntryPoint>(base + nt->OptionalHeader.AddressOfEntryPoint);
  for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH})
    EXPECT_EQ(entry(static_cast<HINSTANCE>(module), reason, nullptr), TRUE) << reason;
  // It holds nothing, so the library still works afterwards.
  ScratchDirectory scratch;
  const std::string digits = scratch.Write("digits.txt", std::string("123456789"));
  auto check = reinterpret_cast<CheckCRCFunction>(FindExport(module, "CheckCRC"));
  EXPECT_EQ(check(digits.c_str(), 0xE3069283u, nullptr), 1);
  UnloadLibraryModule(module);
}
#endif

} // namespace
} // namespace tamvorn::testing
