#include "platform/win32/wide_path.h"

namespace tamvorn::platform {
namespace {

// Beyond this length the plain Win32 path functions start refusing names
// (MAX_PATH less room for an 8.3 file name), so longer ones get the prefix.
constexpr DWORD LongPathThreshold = MAX_PATH - 12;

// HeapAlloc leaves the thread's error as it was; a failure must say why.
wchar_t *AllocateWide(size_t count) {
  void *block = HeapAlloc(GetProcessHeap(), 0, count * sizeof(wchar_t));
  if (block == nullptr)
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return static_cast<wchar_t *>(block);
}

void FreeWide(wchar_t *text) {
  if (text != nullptr)
    HeapFree(GetProcessHeap(), 0, text);
}

void CopyWide(wchar_t *to, const wchar_t *from) {
  while ((*to++ = *from++) != 0) {
  }
}

bool StartsWith(const wchar_t *text, const wchar_t *prefix) {
  for (; *prefix != 0; ++text, ++prefix)
    if (*text != *prefix)
      return false;
  return true;
}

// \\?\ and \\.\ names are already in the system's own form.
bool IsVerbatim(const wchar_t *path) { return StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\"); }

// A byte sequence that is no character in the code page fails the
// conversion. Converted leniently, every such sequence of a double-byte code
// page (a lead byte at the end, or before a byte that cannot follow it)
// becomes the one default character, so unrelated names would meet on one
// file. The same holds for malformed UTF-8 where that is the ANSI code page.
//
// Single-byte code pages lose nothing by the check. In the ones hosts run
// with (1252, and 437 or 850 for OEM) the system's tables give every byte a
// character of its own, the bytes that the code page leaves undefined
// included (0x81 in 1252 is U+0081), and for a single-byte table the check
// refuses only a byte that maps to the default character; wine refuses none
// of the 256 there either. Wine is stricter only with the few bytes that it
// maps into the private use area (0xAA in 1253, for one): wine refuses them,
// and Windows, by that rule, would accept them.
wchar_t *MultiByteToWide(const char *path) {
  const UINT codePage = FileCodePage();
  const int count = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (count <= 0)
    return nullptr;
  wchar_t *wide = AllocateWide(static_cast<size_t>(count));
  if (wide == nullptr)
    return nullptr;
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path, -1, wide, count) != count) {
    FreeWide(wide);
    return nullptr;
  }
  return wide;
}

// The absolute form, with separators and . and .. settled, or null when
// the system cannot make one.
wchar_t *FullPathName(const wchar_t *path, DWORD *length) {
  const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (needed == 0)
    return nullptr;
  wchar_t *full = AllocateWide(needed);
  if (full == nullptr)
    return nullptr;
  *length = GetFullPathNameW(path, needed, full, nullptr);
  if (*length == 0 || *length >= needed) {
    FreeWide(full);
    return nullptr;
  }
  return full;
}

// \\?\C:\dir\file for a drive path, \\?\UNC\server\share\file for a UNC one.
// The prefix turns off the system's clean-up of the name, so `full` must be
// the settled absolute form.
wchar_t *WithLongPathPrefix(const wchar_t *full, DWORD length) {
  const bool unc = StartsWith(full, L"\\\\");
  const wchar_t *prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
  const wchar_t *rest = unc ? full + 1 : full;
  const size_t prefixLength = unc ? 7 : 4;
  wchar_t *prefixed = AllocateWide(prefixLength + length + 1);
  if (prefixed != nullptr) {
    CopyWide(prefixed, prefix);
    CopyWide(prefixed + prefixLength, rest);
  }
  return prefixed;
}

// What the limit applies to is the absolute name that the system makes of
// the path: a short relative name under a deep current directory is a long
// one. A name that fits is handed on as given, exactly as the 8-bit file
// functions would hand it on.
wchar_t *ForFileFunctions(wchar_t *wide) {
  if (IsVerbatim(wide))
    return wide;
  DWORD length = 0;
  wchar_t *full = FullPathName(wide, &length);
  if (full == nullptr || length < LongPathThreshold) {
    FreeWide(full);
    return wide;
  }
  FreeWide(wide);
  if (IsVerbatim(full))
    return full;
  wchar_t *prefixed = WithLongPathPrefix(full, length);
  FreeWide(full);
  return prefixed;
}

} // namespace

UINT FileCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

WidePath ConvertPath(const char *path) {
  if (path == nullptr)
    return WidePath{nullptr};
  wchar_t *wide = MultiByteToWide(path);
  if (wide == nullptr)
    return WidePath{nullptr};
  return WidePath{ForFileFunctions(wide)};
}

void ReleaseWidePath(WidePath path) { FreeWide(path.text); }

} // namespace tamvorn::platform
