#include "platform/win32/wide_path.h"

namespace tamvorn::platform {
namespace {

// Beyond this length the plain Win32 path functions start refusing names
// (MAX_PATH less room for an 8.3 file name), so longer ones get the prefix.
constexpr int LongPathThreshold = MAX_PATH - 12;

wchar_t *AllocateWide(size_t count) {
  return static_cast<wchar_t *>(HeapAlloc(GetProcessHeap(), 0, count * sizeof(wchar_t)));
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

wchar_t *MultiByteToWide(const char *path) {
  const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int count = MultiByteToWideChar(codePage, 0, path, -1, nullptr, 0);
  if (count <= 0)
    return nullptr;
  wchar_t *wide = AllocateWide(static_cast<size_t>(count));
  if (wide == nullptr)
    return nullptr;
  if (MultiByteToWideChar(codePage, 0, path, -1, wide, count) != count) {
    FreeWide(wide);
    return nullptr;
  }
  return wide;
}

// \\?\C:\dir\file for a drive path, \\?\UNC\server\share\file for a UNC one.
wchar_t *WithLongPathPrefix(const wchar_t *relative) {
  const DWORD needed = GetFullPathNameW(relative, 0, nullptr, nullptr);
  if (needed == 0)
    return nullptr;
  wchar_t *full = AllocateWide(needed);
  if (full == nullptr)
    return nullptr;
  const DWORD written = GetFullPathNameW(relative, needed, full, nullptr);
  if (written == 0 || written >= needed) {
    FreeWide(full);
    return nullptr;
  }
  const bool unc = StartsWith(full, L"\\\\");
  const wchar_t *prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
  const wchar_t *rest = unc ? full + 1 : full;
  const size_t prefixLength = unc ? 7 : 4;
  wchar_t *prefixed = AllocateWide(prefixLength + written + 1);
  if (prefixed != nullptr) {
    CopyWide(prefixed, prefix);
    CopyWide(prefixed + prefixLength, rest);
  }
  FreeWide(full);
  return prefixed;
}

int WideLength(const wchar_t *text) {
  int length = 0;
  while (text[length] != 0)
    ++length;
  return length;
}

} // namespace

WidePath ConvertPath(const char *path) {
  if (path == nullptr)
    return WidePath{nullptr};
  wchar_t *wide = MultiByteToWide(path);
  if (wide == nullptr || WideLength(wide) < LongPathThreshold || StartsWith(wide, L"\\\\?\\") ||
      StartsWith(wide, L"\\\\.\\"))
    return WidePath{wide};
  wchar_t *prefixed = WithLongPathPrefix(wide);
  FreeWide(wide);
  return WidePath{prefixed};
}

void ReleaseWidePath(WidePath path) { FreeWide(path.text); }

} // namespace tamvorn::platform
