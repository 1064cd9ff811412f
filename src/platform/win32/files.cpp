#include "platform/platform.h"
#include "platform/win32/retry.h"
#include "platform/win32/wide_path.h"

namespace tamvorn::platform {
namespace {

HANDLE HandleOf(InputFile file) { return reinterpret_cast<HANDLE>(file.handle); }

// Sharing for readers and writers, not for deletion. A directory cannot be
// opened without backup semantics, and anything but a disk file is refused.
// A short-lived holder that shares less is waited for.
HANDLE OpenSharedForReading(const wchar_t *path) {
  HANDLE handle = CreateFilePatiently(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

} // namespace

bool OpenInputFile(const char *path, InputFile *file) {
  const WidePath wide = ConvertPath(path);
  if (wide.text == nullptr)
    return false;
  HANDLE handle = OpenSharedForReading(wide.text);
  ReleaseWidePath(wide);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

// Here the type check costs no extra request to wine's server, since the
// seek fetches the handle's descriptor either way; it stays.
bool OpenFileToMeasure(const char *path, InputFile *file) { return OpenInputFile(path, file); }

// The open already asked for sequential reading, at no cost.
void AdviseReadingToTheEnd(InputFile, float) {}

bool MeasureInputFile(InputFile file, int64_t *size) {
  LARGE_INTEGER zero, end;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(HandleOf(file), zero, &end, FILE_END))
    return false;
  *size = end.QuadPart;
  return true;
}

bool ReadInputFile(InputFile file, uint8_t *buffer, uint32_t capacity, uint32_t *delivered) {
  uint32_t total = 0;
  while (total < capacity) {
    DWORD got = 0;
    if (!ReadFile(HandleOf(file), buffer + total, capacity - total, &got, nullptr)) {
      *delivered = total;
      return false;
    }
    if (got == 0)
      break;
    total += got;
  }
  *delivered = total;
  return true;
}

void CloseInputFile(InputFile file) { CloseHandle(HandleOf(file)); }

// The process heap serves a block this small from its committed segments;
// only blocks near half a megabyte and above go to VirtualAlloc of their
// own. It aligns to 8 bytes, so the window starts at the next cache line.
bool AllocateReadWindow(size_t size, ReadWindow *window) {
  void *block = HeapAlloc(GetProcessHeap(), 0, size + WindowAlignment - 1);
  if (block == nullptr)
    return false;
  const uintptr_t aligned =
      (reinterpret_cast<uintptr_t>(block) + WindowAlignment - 1) & ~(WindowAlignment - 1);
  window->bytes = reinterpret_cast<uint8_t *>(aligned);
  window->block = block;
  return true;
}

void ReleaseReadWindow(ReadWindow window) { HeapFree(GetProcessHeap(), 0, window.block); }

} // namespace tamvorn::platform
