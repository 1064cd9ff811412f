// The library's import table is rewritten after it is loaded, so that its
// KERNEL32 calls come here first; each one forwards to the original entry
// unless the armed plan says otherwise. The DLL itself is not changed.
#include <windows.h>

#include <cwchar>
#include <map>
#include <string>

#include "import_patch.h"
#include "library.h"
#include "seam_state.h"

namespace tamvorn::testing::seam {
namespace {

decltype(&CreateFileW) createFileNext;
decltype(&ReadFile) readFileNext;
decltype(&CloseHandle) closeHandleNext;
decltype(&GetFileAttributesExW) attributesNext;
decltype(&MultiByteToWideChar) convertNext;
decltype(&HeapAlloc) heapAllocNext;
decltype(&HeapFree) heapFreeNext;

// Passing -1 makes the count include the terminator, so "a.txt" gives 6 and is cut to 5. A
// terminator left in the string would keep it from ever equalling a path in the hooks. A failed
// conversion gives an empty string.
std::wstring WideOf(const std::string &path) {
  const int count = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), count);
  wide.resize(static_cast<size_t>(count > 0 ? count - 1 : 0));
  return wide;
}

// Compared character by character, so another spelling of the same file is not watched.
std::wstring planPathWide;

HANDLE WINAPI CreateFileHook(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE templateFile) {
  const bool watched = armed && path != nullptr && planPathWide == path;
  if (watched && OpenShouldFail()) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = createFileNext(path, access, share, security, disposition, flags, templateFile);
  // Done for any file, because Windows may reuse a closed handle's value, and closing the new file
  // must not look like a second close.
  if (armed && handle != INVALID_HANDLE_VALUE)
    HandleOpened(reinterpret_cast<intptr_t>(handle));
  if (watched && handle != INVALID_HANDLE_VALUE) {
    ++tally.opens;
    WatchStream(reinterpret_cast<intptr_t>(handle));
  }
  return handle;
}

BOOL WINAPI ReadFileHook(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED overlapped) {
  Stream *stream = armed ? FindStream(reinterpret_cast<intptr_t>(handle)) : nullptr;
  if (stream == nullptr)
    return readFileNext(handle, buffer, count, got, overlapped);
  ++tally.reads;
  const int64_t allowed = AllowedRead(stream, count);
  if (allowed < 0) {
    if (got != nullptr)
      *got = 0;
    SetLastError(ERROR_IO_DEVICE);
    return FALSE;
  }
  const BOOL ok = readFileNext(handle, buffer, static_cast<DWORD>(allowed), got, overlapped);
  // Advances by what was really read, not by what was allowed, so a short read does not bring the
  // planned error closer.
  if (ok && got != nullptr)
    stream->delivered += *got;
  return ok;
}

BOOL WINAPI CloseHandleHook(HANDLE handle) {
  // Counted before the real close: once that returns, another thread's open could get the same
  // handle value.
  if (armed)
    CountClose(reinterpret_cast<intptr_t>(handle));
  return closeHandleNext(handle);
}

BOOL WINAPI AttributesHook(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information) {
  const bool watched = armed && path != nullptr && planPathWide == path;
  if (watched && MeasureShouldFail()) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  const BOOL measured = attributesNext(path, level, information);
  // Runs after the real query, so a change the callback makes to the file comes too late for what
  // `information` already holds.
  if (watched)
    Measured();
  return measured;
}

int WINAPI ConvertHook(UINT codePage, DWORD flags, LPCCH text, int length, LPWSTR wide, int capacity) {
  if (armed) {
    ++conversionsSeen;
    // Conversions count from 1, so 2 fails just the second one, -1 fails each one and 0 fails
    // none.
    if (plan.failPathConversion == -1 || plan.failPathConversion == conversionsSeen) {
      ++tally.faults;
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  }
  return convertNext(codePage, flags, text, length, wide, capacity);
}

LPVOID WINAPI HeapAllocHook(HANDLE heap, DWORD flags, SIZE_T size) {
  const bool window = armed && IsReadWindow(size);
  // exhaustHeap refuses every block, failChunkBuffer only window-sized ones, such as 64040 bytes,
  // which lies between 64000 and 68095. HeapAlloc sets no last error when it fails, so neither
  // does this.
  if (armed && (plan.exhaustHeap || (window && plan.failChunkBuffer))) {
    ++tally.faults;
    return nullptr;
  }
  LPVOID block = heapAllocNext(heap, flags, size);
  if (armed && block != nullptr)
    ++tally.heapTaken;
  if (window && block != nullptr) {
    ++tally.buffersTaken;
    WindowTaken(block);
  }
  return block;
}

BOOL WINAPI HeapFreeHook(HANDLE heap, DWORD flags, LPVOID block) {
  if (armed && block != nullptr)
    ++tally.heapGiven;
  // The null test matters here: empty slots hold null, so WindowGiven would take a null block for
  // a window.
  if (armed && block != nullptr && WindowGiven(block))
    ++tally.buffersGiven;
  return heapFreeNext(heap, flags, block);
}

} // namespace

bool Install(std::string *why) {
  static bool installed = false;
  // Once patched, the hooks stay in place between plans and pass calls through while nothing is
  // armed.
  if (installed)
    return true;
  HMODULE module = reinterpret_cast<HMODULE>(Library().module);
  const bool patched = PatchImport(module, "CreateFileW", &CreateFileHook, &createFileNext) &&
                       PatchImport(module, "ReadFile", &ReadFileHook, &readFileNext) &&
                       PatchImport(module, "CloseHandle", &CloseHandleHook, &closeHandleNext) &&
                       PatchImport(module, "GetFileAttributesExW", &AttributesHook, &attributesNext) &&
                       PatchImport(module, "MultiByteToWideChar", &ConvertHook, &convertNext) &&
                       PatchImport(module, "HeapAlloc", &HeapAllocHook, &heapAllocNext) &&
                       PatchImport(module, "HeapFree", &HeapFreeHook, &heapFreeNext);
  if (!patched)
    *why = "the library does not import a call that the seam needs";
  installed = patched;
  return patched;
}

// Called before the flag is set; converting the path once leaves the hooks only a comparison to
// make.
void PlanChanged() { planPathWide = WideOf(plan.path); }

} // namespace tamvorn::testing::seam
