// 8-bit paths on Windows: converted with the ANSI code page, or the OEM one
// after SetFileApisToOEM, and with no MAX_PATH limit of the library's own.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "files.h"
#include "library.h"

namespace tamvorn::testing {
namespace {

// The 8-bit form of a wide name in a code page, or "" when it has none.
std::string Encode(const std::wstring &wide, UINT codePage) {
  BOOL lossy = FALSE;
  char buffer[256];
  const int length = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, buffer,
                                         sizeof buffer, nullptr, &lossy);
  return length > 0 && !lossy ? std::string(buffer) : std::string();
}

void CreateWideFile(const std::wstring &path, const std::string &contents) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
  CloseHandle(file);
}

class Win32Paths : public ::testing::Test {
protected:
  void TearDown() override { SetFileApisToANSI(); }
  std::wstring WideRoot() const { return scratch_.root().wstring(); }
  std::string NarrowRoot() const { return scratch_.root().string(); }
  ScratchDirectory scratch_;
};

TEST_F(Win32Paths, NamesAboveAsciiFollowTheFileApiCodePage) {
  const std::wstring name = L"caf\u00E9-\u00FC.txt";
  const std::string ansi = Encode(name, CP_ACP);
  const std::string oem = Encode(name, CP_OEMCP);
  if (ansi.empty() || oem.empty())
    GTEST_SKIP() << "the code pages cannot spell the name";
  CreateWideFile(WideRoot() + L"\\" + name, "123456789");

  const std::string viaAnsi = NarrowRoot() + "\\" + ansi;
  const std::string viaOem = NarrowRoot() + "\\" + oem;
  EXPECT_EQ(Library().checkCRC(viaAnsi.c_str(), 0xE3069283u, nullptr), 1);

  SetFileApisToOEM();
  EXPECT_EQ(Library().checkCRC(viaOem.c_str(), 0xE3069283u, nullptr), 1);
  if (ansi != oem) {
    EXPECT_EQ(Library().checkCRC(viaAnsi.c_str(), 0xE3069283u, nullptr), 0)
        << "the ANSI spelling still found the file under the OEM code page";
  }

  SetFileApisToANSI();
  EXPECT_EQ(Library().checkCRC(viaAnsi.c_str(), 0xE3069283u, nullptr), 1);
}

TEST_F(Win32Paths, PathsLongerThanMaxPathWork) {
  std::wstring wideDirectory = L"\\\\?\\" + WideRoot();
  std::string narrowDirectory = NarrowRoot();
  const std::string part(60, 'd');
  for (int level = 0; level < 6; ++level) {
    wideDirectory += L"\\" + std::wstring(part.begin(), part.end());
    narrowDirectory += "\\" + part;
    ASSERT_TRUE(CreateDirectoryW(wideDirectory.c_str(), nullptr));
  }
  CreateWideFile(wideDirectory + L"\\digits.txt", "123456789");
  const std::string path = narrowDirectory + "\\digits.txt";
  ASSERT_GT(path.size(), 300u);
  EXPECT_EQ(Library().checkCRC(path.c_str(), 0xE3069283u, nullptr), 1);
  EXPECT_EQ(Library().checkCRC(path.c_str(), 0, nullptr), 0);
  // Forward slashes are ordinary separators in a long path too.
  std::string forward = path;
  for (char &c : forward)
    if (c == '\\')
      c = '/';
  EXPECT_EQ(Library().checkCRC(forward.c_str(), 0xE3069283u, nullptr), 1);
}

} // namespace
} // namespace tamvorn::testing
