/*
 * Converts the wide command-line arguments to 8-bit strings in the code page that FileCodePage
 * reports. Each goes through Narrow, which also tells whether the conversion lost anything. The
 * first lossy argument is reported and ends the loop with false, leaving the ones before it in the
 * caller's vector.
 */
#include "arguments.h"

#include <windows.h>

#include "output.h"
#include "win32/wide_path.h"

namespace tamvorn::tool {
namespace {

// CP_ACP is only an alias, so the actual ANSI page decides: a process whose ANSI page is 65001
// counts as UTF-8.
bool IsUTF8(UINT codePage) { return codePage == CP_UTF8 || (codePage == CP_ACP && GetACP() == CP_UTF8); }

// `wide` in the code page, with the default character for anything it
// cannot hold; `exact` says whether it held everything, checked both by the
// conversion's own report and by converting back.
std::string Narrow(UINT codePage, const std::wstring &wide, bool *exact) {
  *exact = true;
  // WideCharToMultiByte fails on a zero length, which would mark an empty argument as inexact.
  if (wide.empty())
    return {};
  const bool utf8 = IsUTF8(codePage);
  // For UTF-8 the call refuses both WC_NO_BEST_FIT_CHARS and a used-default pointer as invalid
  // parameters, so each case gets its own pair.
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL *const reportDefault = utf8 ? nullptr : &usedDefault;
  const int wideLength = static_cast<int>(wide.size());
  int length =
      WideCharToMultiByte(codePage, flags, wide.data(), wideLength, nullptr, 0, nullptr, reportDefault);
  if (length <= 0) {
    *exact = false;
    // Only an invalid UTF-16 sequence fails; show it with replacements.
    length = WideCharToMultiByte(codePage, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string shown(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
      WideCharToMultiByte(codePage, 0, wide.data(), wideLength, shown.data(), length, nullptr, nullptr);
    return shown;
  }
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), wideLength, narrow.data(), length, nullptr,
                      reportDefault);
  if (usedDefault) {
    *exact = false;
    return narrow;
  }
  const int backLength = MultiByteToWideChar(codePage, 0, narrow.data(), length, nullptr, 0);
  std::wstring back(static_cast<size_t>(backLength > 0 ? backLength : 0), L'\0');
  if (backLength > 0)
    MultiByteToWideChar(codePage, 0, narrow.data(), length, back.data(), backLength);
  *exact = back == wide;
  return narrow;
}

} // namespace

bool ArgumentsInFileCodePage(int argc, wchar_t **argv, std::vector<std::string> *arguments) {
  const UINT codePage = FileCodePage();
  for (int index = 1; index < argc; ++index) {
    bool exact = false;
    std::string narrow = Narrow(codePage, argv[index], &exact);
    if (!exact) {
      // CP_ACP and CP_OEMCP are the placeholders 0 and 1; the message needs the real number, such
      // as 1252.
      const UINT shownPage = codePage == CP_ACP ? GetACP() : codePage == CP_OEMCP ? GetOEMCP() : codePage;
      ReportError(narrow, "cannot be named in code page " + std::to_string(shownPage) +
                              ", which the library's file calls use: nothing was done");
      return false;
    }
    arguments->push_back(std::move(narrow));
  }
  return true;
}

} // namespace tamvorn::tool
