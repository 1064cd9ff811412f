#include "win32/wide_path.h"

namespace tamvorn::tool {
namespace {

// Beyond this length the plain Win32 path functions start refusing names
// (MAX_PATH less room for an 8.3 file name).
constexpr size_t LongPathThreshold = MAX_PATH - 12;

bool IsVerbatim(const std::wstring &path) {
  return path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0 || path.rfind(L"\\??\\", 0) == 0;
}

// The absolute form, with separators and . and .. settled; empty when the
// system cannot make one.
std::wstring FullPathName(const std::wstring &path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0)
    return {};
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed)
    return {};
  full.resize(length);
  return full;
}

} // namespace

UINT FileCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

bool WidePathFor(const std::string &path, std::wstring *wide) {
  wide->clear();
  if (path.empty())
    return true;
  const UINT codePage = FileCodePage();
  const int length = static_cast<int>(path.size());
  const int count = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
  if (count <= 0)
    return false;
  wide->assign(static_cast<size_t>(count), L'\0');
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path.data(), length, wide->data(), count) != count)
    return false;
  if (IsVerbatim(*wide))
    return true;
  const std::wstring full = FullPathName(*wide);
  if (full.size() < LongPathThreshold)
    return true;
  if (IsVerbatim(full))
    *wide = full;
  else if (full.rfind(L"\\\\", 0) == 0)
    *wide = L"\\\\?\\UNC" + full.substr(1);
  else
    *wide = L"\\\\?\\" + full;
  return true;
}

} // namespace tamvorn::tool
