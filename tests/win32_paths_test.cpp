// 8-bit paths on Windows: converted with the ANSI code page, or the OEM one
// after SetFileApisToOEM, and with no MAX_PATH limit of the library's own.
// The build runs this program under several code pages (see CMakeLists.txt);
// each group checks that it got the code page it needs.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "library.h"
#include "platform/win32/wide_path.h"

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

// What a file holds, or nothing when it cannot be opened.
std::optional<std::string> ReadWideFile(const std::wstring &path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::nullopt;
  std::string contents(4096, '\0');
  DWORD got = 0;
  ReadFile(file, contents.data(), static_cast<DWORD>(contents.size()), &got, nullptr);
  CloseHandle(file);
  contents.resize(got);
  return contents;
}

// The names in a directory, as the file system holds them.
std::vector<std::wstring> ListDirectory(const std::wstring &directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE)
    return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..")
      names.push_back(name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return names;
}

// What ConvertPath makes of a path, or "(failed)".
std::wstring Converted(const char *path) {
  const platform::WidePath wide = platform::ConvertPath(path);
  const std::wstring text = wide.text != nullptr ? std::wstring(wide.text) : std::wstring(L"(failed)");
  platform::ReleaseWidePath(wide);
  return text;
}

bool IsSingleByte(UINT codePage) {
  CPINFO info;
  return GetCPInfo(codePage, &info) && info.MaxCharSize == 1;
}

constexpr uint32_t DigitsCRC = 0xE3069283u; // CRC-32C of "123456789"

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
  EXPECT_EQ(Library().checkCRC(viaAnsi.c_str(), DigitsCRC, nullptr), 1);

  SetFileApisToOEM();
  EXPECT_EQ(Library().checkCRC(viaOem.c_str(), DigitsCRC, nullptr), 1);
  if (ansi != oem) {
    EXPECT_EQ(Library().checkCRC(viaAnsi.c_str(), DigitsCRC, nullptr), 0)
        << "the ANSI spelling still found the file under the OEM code page";
  }

  SetFileApisToANSI();
  EXPECT_EQ(Library().checkCRC(viaAnsi.c_str(), DigitsCRC, nullptr), 1);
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
  EXPECT_EQ(Library().checkCRC(path.c_str(), DigitsCRC, nullptr), 1);
  EXPECT_EQ(Library().checkCRC(path.c_str(), 0, nullptr), 0);
  // Forward slashes are ordinary separators in a long path too.
  std::string forward = path;
  for (char &c : forward)
    if (c == '\\')
      c = '/';
  EXPECT_EQ(Library().checkCRC(forward.c_str(), DigitsCRC, nullptr), 1);
  // The object manager's spelling of the same name, which must not be taken
  // for a relative path and given a second prefix.
  const std::string objectManager = "\\??\\" + path;
  EXPECT_EQ(Library().checkCRC(objectManager.c_str(), DigitsCRC, nullptr), 1);
  EXPECT_EQ(Library().checkCRC(objectManager.c_str(), 0, nullptr), 0);
}

// A current directory deep enough that a short relative name, made
// absolute, is longer than MAX_PATH. Wine does not enforce that limit, so
// the tests look at the converted name that Windows would be given.
class DeepCurrentDirectory : public Win32Paths {
protected:
  void SetUp() override {
    Library(); // loaded by name, which wine cannot do from so deep a directory
    GetCurrentDirectoryW(MAX_PATH, saved_);
    std::wstring directory = L"\\\\?\\" + WideRoot();
    for (int level = 0; level < 5; ++level) {
      directory += L"\\" + std::wstring(60, L'd');
      ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    }
    ASSERT_TRUE(CreateDirectoryW((directory + L"\\sub").c_str(), nullptr));
    if (!SetCurrentDirectoryW(directory.c_str()))
      GTEST_SKIP() << "this system refuses a current directory longer than MAX_PATH";
    deep_ = directory.substr(4);
    ASSERT_GT(deep_.size() + sizeof "\\digits.txt", size_t{MAX_PATH});
  }
  void TearDown() override {
    SetCurrentDirectoryW(saved_);
    Win32Paths::TearDown();
  }
  std::wstring deep_; // the current directory, without the prefix
  wchar_t saved_[MAX_PATH] = {};
};

TEST_F(DeepCurrentDirectory, ShortRelativeNamesAreMadeAbsoluteAndPrefixed) {
  const std::wstring prefixed = L"\\\\?\\" + deep_;
  const struct {
    const char *path;
    std::wstring expected;
  } cases[] = {
      {"digits.txt", prefixed + L"\\digits.txt"},
      {"sub\\digits.txt", prefixed + L"\\sub\\digits.txt"},
      // The prefix turns off the system's own clean-up of the name, so the
      // separators and the dot components are settled before it is added.
      {"./sub/../digits.txt", prefixed + L"\\digits.txt"},
      {"sub/./digits.txt", prefixed + L"\\sub\\digits.txt"},
      {"..\\digits.txt", prefixed.substr(0, prefixed.rfind(L'\\')) + L"\\digits.txt"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Converted(c.path), c.expected) << c.path;
}

TEST_F(DeepCurrentDirectory, RelativeNamesReachTheirFilesThroughTheLibrary) {
  CreateWideFile(L"\\\\?\\" + deep_ + L"\\digits.txt", "123456789");
  EXPECT_EQ(Library().checkCRC("digits.txt", DigitsCRC, nullptr), 1);
  EXPECT_EQ(Library().checkCRC("sub/../digits.txt", DigitsCRC, nullptr), 1);
  ASSERT_EQ(Library().renameFile("digits.txt", "sub/moved.txt", 0), 1);
  EXPECT_EQ(ReadWideFile(L"\\\\?\\" + deep_ + L"\\sub\\moved.txt"), "123456789");
  EXPECT_EQ(ReadWideFile(L"\\\\?\\" + deep_ + L"\\digits.txt"), std::nullopt);
}

TEST_F(Win32Paths, OnlyLongNamesAreRewritten) {
  const std::string longTail = "\\" + std::string(120, 'a') + "\\" + std::string(120, 'b') + "\\file.bin";
  const std::wstring wideTail =
      L"\\" + std::wstring(120, L'a') + L"\\" + std::wstring(120, L'b') + L"\\file.bin";
  const struct {
    std::string path;
    std::wstring expected;
  } cases[] = {
      {"digits.txt", L"digits.txt"},
      {"C:\\short\\..\\name.txt", L"C:\\short\\..\\name.txt"},
      {"C:/short/name.txt", L"C:/short/name.txt"},
      // Already in the system's own form: handed on exactly as given.
      {"\\\\?\\C:\\x\\..\\y", L"\\\\?\\C:\\x\\..\\y"},
      {"\\\\?\\C:" + longTail, L"\\\\?\\C:" + wideTail},
      {"\\\\.\\NUL", L"\\\\.\\NUL"},
      {"\\??\\C:\\x\\..\\y", L"\\??\\C:\\x\\..\\y"},
      {"\\??\\C:" + longTail, L"\\??\\C:" + wideTail},
      // Long absolute names, on a drive and on a share.
      {"C:" + longTail, L"\\\\?\\C:" + wideTail},
      {"C:/x/.." + longTail, L"\\\\?\\C:" + wideTail},
      {"\\\\server\\share" + longTail, L"\\\\?\\UNC\\server\\share" + wideTail},
      {"//server/share" + longTail, L"\\\\?\\UNC\\server\\share" + wideTail},
      // The prefix spelled with forward slashes, which the system settles
      // into the prefixed form itself.
      {"//?/C:/x/.." + longTail, L"\\\\?\\C:" + wideTail},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Converted(c.path.c_str()), c.expected) << c.path;
}

// Under a single-byte code page every byte above 0x7F is a character of its
// own, the few that the code page leaves undefined included (0x81 in 1252),
// so names made of them must keep working.
class SingleByteCodePage : public Win32Paths {
protected:
  // Names of 32 high bytes each, so that no name is too long for the
  // file system once stored.
  static std::vector<std::string> HighByteNames() {
    std::vector<std::string> names;
    for (int first = 0x80; first < 0x100; first += 32) {
      std::string name = "high-";
      for (int byte = first; byte < first + 32; ++byte)
        name += static_cast<char>(byte);
      names.push_back(name + ".bin");
    }
    return names;
  }

  void ExpectHighByteNamesWork(UINT codePage) {
    if (!IsSingleByte(codePage))
      GTEST_SKIP() << "code page " << codePage << " is not a single-byte one";
    for (const std::string &name : HighByteNames()) {
      // The system's own 8-bit file functions make the file.
      const std::string path = NarrowRoot() + "\\" + name;
      HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << "code page " << codePage;
      DWORD written = 0;
      WriteFile(file, "123456789", 9, &written, nullptr);
      CloseHandle(file);

      EXPECT_EQ(Library().checkCRC(path.c_str(), DigitsCRC, nullptr), 1) << "code page " << codePage;
      const std::string moved = NarrowRoot() + "\\moved-" + name;
      EXPECT_EQ(Library().renameFile(path.c_str(), moved.c_str(), 0), 1) << "code page " << codePage;
      EXPECT_EQ(Library().checkCRC(moved.c_str(), DigitsCRC, nullptr), 1) << "code page " << codePage;
      DeleteFileA(moved.c_str());
    }
  }
};

TEST_F(SingleByteCodePage, EveryHighByteWorksUnderTheAnsiCodePage) { ExpectHighByteNamesWork(GetACP()); }

TEST_F(SingleByteCodePage, EveryHighByteWorksUnderTheOemCodePage) {
  SetFileApisToOEM();
  ExpectHighByteNamesWork(GetOEMCP());
}

// Code page 932 (Shift_JIS), a double-byte one. The test runs under a
// Japanese locale, and wine stores non-ASCII names only when the host has
// that locale.
class DoubleByteCodePage : public Win32Paths {
protected:
  void SetUp() override {
    if (GetACP() != 932)
      GTEST_SKIP() << "needs ANSI code page 932, which wine gives under LC_ALL=ja_JP.UTF-8";
    HANDLE probe = CreateFileW((WideRoot() + L"\\\u3042").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
      GTEST_SKIP() << "wine cannot store a Japanese file name: the ja_JP.UTF-8 locale is missing "
                      "(scripts/install-deps.sh generates it)";
    CloseHandle(probe);
  }
  std::wstring WideOf(const std::wstring &name) const { return WideRoot() + L"\\" + name; }
  std::string NarrowOf(const std::string &name) const { return NarrowRoot() + "\\" + name; }
};

// What the conversion without checking makes of a name in code page 932.
std::wstring UncheckedConversion(const char *name) {
  wchar_t wide[MAX_PATH];
  const int length = MultiByteToWideChar(932, 0, name, -1, wide, MAX_PATH);
  return length > 0 ? std::wstring(wide) : std::wstring();
}

// Bytes that are no character in code page 932. Converted without checking,
// each of these becomes the code page's default character, so that every
// such name named one unrelated file, which a rename then replaced.
TEST_F(DoubleByteCodePage, InvalidSequencesFailWithNothingTouched) {
  const struct {
    const char *name;
    const wchar_t *collapsesTo;
  } cases[] = {
      {"abc\x82", L"abc\u30FB"},                // a lead byte with nothing after it
      {"abc\x82 def.bin", L"abc\u30FBdef.bin"}, // a lead byte before a byte that cannot follow it
      {"\x85\x40.bin", L"\u30FB.bin"},          // a pair in a row that the code page leaves empty
      {"abc\x82\\x.bin", L"abc\u30FBx.bin"},    // a lead byte that swallows the separator
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.collapsesTo);
    ASSERT_EQ(UncheckedConversion(c.name), c.collapsesTo);
    const ScratchDirectory scratch;
    const std::wstring root = scratch.root().wstring();
    const std::wstring victim = root + L"\\" + c.collapsesTo;
    CreateWideFile(root + L"\\src.bin", "source");
    CreateWideFile(victim, "123456789");
    const std::vector<std::wstring> before = ListDirectory(root);
    // Joined by hand: a path object would convert the bytes and back.
    const std::string path = scratch.root().string() + "\\" + c.name;
    const std::string source = scratch.root().string() + "\\src.bin";
    const std::string destination = scratch.root().string() + "\\dst.bin";

    EXPECT_EQ(Library().checkCRC(path.c_str(), DigitsCRC, nullptr), 0);
    EXPECT_EQ(Library().renameFile(source.c_str(), path.c_str(), 1), 0);
    EXPECT_EQ(Library().renameFile(source.c_str(), path.c_str(), 0), 0);
    EXPECT_EQ(Library().renameFile(path.c_str(), destination.c_str(), 1), 0);

    EXPECT_EQ(ListDirectory(root), before);
    EXPECT_EQ(ReadWideFile(root + L"\\src.bin"), "source");
    EXPECT_EQ(ReadWideFile(victim), "123456789");
  }
}

TEST_F(DoubleByteCodePage, ValidNamesWork) {
  const struct {
    const char *name;
    const wchar_t *wide;
  } cases[] = {
      {"\x82\xA0.txt", L"\u3042.txt"},               // hiragana a
      {"\x8A\xBF\x8E\x9A.txt", L"\u6F22\u5B57.txt"}, // two kanji
      {"\x95\x5C.txt", L"\u8868.txt"},               // a trail byte that is a backslash in ASCII
      {"\xB1.txt", L"\uFF71.txt"},                   // a half-width katakana, one byte
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.wide);
    CreateWideFile(WideOf(c.wide), "123456789");
    const std::string path = NarrowOf(c.name);
    EXPECT_EQ(Library().checkCRC(path.c_str(), DigitsCRC, nullptr), 1);
    const std::string moved = NarrowOf(std::string("moved-") + c.name);
    ASSERT_EQ(Library().renameFile(path.c_str(), moved.c_str(), 0), 1);
    EXPECT_EQ(ReadWideFile(WideOf(L"moved-" + std::wstring(c.wide))), "123456789");
    EXPECT_EQ(ReadWideFile(WideOf(c.wide)), std::nullopt);
  }
}

TEST_F(DoubleByteCodePage, LongPathsWithDoubleByteNamesWork) {
  // Each component ends in 0x95 0x5C: the backslash byte must stay inside
  // its character, also where the name is long enough for the prefix.
  std::wstring wideDirectory = L"\\\\?\\" + WideRoot();
  std::string narrowDirectory = NarrowRoot();
  for (int level = 0; level < 5; ++level) {
    wideDirectory += L"\\" + std::wstring(60, L'd') + L"\u8868";
    narrowDirectory += "\\" + std::string(60, 'd') + "\x95\x5C";
    ASSERT_TRUE(CreateDirectoryW(wideDirectory.c_str(), nullptr));
  }
  CreateWideFile(wideDirectory + L"\\\u3042.txt", "123456789");
  const std::string path = narrowDirectory + "\\\x82\xA0.txt";
  ASSERT_GT(path.size(), size_t{MAX_PATH});
  EXPECT_EQ(Library().checkCRC(path.c_str(), DigitsCRC, nullptr), 1);
  EXPECT_EQ(Converted(path.c_str()), wideDirectory + L"\\\u3042.txt");
}

} // namespace
} // namespace tamvorn::testing
