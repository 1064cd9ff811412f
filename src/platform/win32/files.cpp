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
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    SetLastError(ERROR_BAD_FILE_TYPE);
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
  const DWORD error = GetLastError();
  ReleaseWidePath(wide);
  SetLastError(error);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

namespace {

// A reparse point's own attributes describe it, not its target: a symbolic
// link reports no size. It is opened, which follows it, as the reading open
// will, and asked for the size through the handle. Asking for attributes
// only is refused by no holder's sharing.
bool MeasureThroughHandle(const wchar_t *path, int64_t *size) {
  HANDLE handle =
      CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  LARGE_INTEGER end;
  const bool measured = GetFileSizeEx(handle, &end) != 0;
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  if (measured)
    *size = end.QuadPart;
  return measured;
}

// GetFileAttributesExW asks the file system for the file's own attributes
// (NtQueryFullAttributesFile), with the size it has now even while another
// process writes it, not the copy in the directory's entry that listing a
// directory gives. It takes no handle of the process's, and under wine it is
// one stat() of the Unix file instead of the three requests to wine's
// server that an open costs.
bool MeasureByAttributes(const wchar_t *path, int64_t *size) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &attributes))
    return false;
  if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    SetLastError(ERROR_ACCESS_DENIED); // as opening it to read would answer
    return false;
  }
  if (attributes.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return MeasureThroughHandle(path, size);
  *size =
      static_cast<int64_t>((static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow);
  return true;
}

} // namespace

bool MeasureFile(const char *path, int64_t *size) {
  const WidePath wide = ConvertPath(path);
  if (wide.text == nullptr)
    return false;
  const bool measured = MeasureByAttributes(wide.text, size);
  const DWORD error = GetLastError();
  ReleaseWidePath(wide);
  SetLastError(error);
  return measured;
}

// The open already asked for sequential reading, at no cost.
void AdviseReadingToTheEnd(InputFile, float) {}

bool ReadFromInputFile(InputFile file, uint8_t *buffer, uint32_t capacity, uint32_t *got) {
  DWORD count = 0;
  const bool read = ReadFile(HandleOf(file), buffer, capacity, &count, nullptr) != 0;
  *got = read ? count : 0;
  return read;
}

void CloseInputFile(InputFile file) { CloseHandle(HandleOf(file)); }

// The process heap serves a block this small from its committed segments;
// only blocks near half a megabyte and above go to VirtualAlloc of their
// own.
bool AllocateReadWindow(size_t size, ReadWindow *window) {
  void *block = HeapAlloc(GetProcessHeap(), 0, size + WindowAlignment - 1);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY); // HeapAlloc leaves it as it was
    return false;
  }
  window->bytes = FirstCacheLine(block);
  window->block = block;
  return true;
}

void ReleaseReadWindow(ReadWindow window) { HeapFree(GetProcessHeap(), 0, window.block); }

} // namespace tamvorn::platform
