#include "platform/win32/retry.h"

namespace tamvorn::platform {
namespace {

bool IsHoldersRefusal(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

uint32_t StartJitter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const uint32_t seed = static_cast<uint32_t>(counter.QuadPart) ^ GetCurrentThreadId() * 2654435761u;
  // Zero would stay zero through the shifts and xors in WaitAfter, leaving no jitter.
  return seed != 0 ? seed : 1;
}

// What makes an open's access denied last: a directory opened as a file, or
// a read-only file opened to be written.
bool OpenRefusalLasts(const wchar_t *path, DWORD access, DWORD flags) {
  const DWORD attributes = GetFileAttributesW(path);
  // Attributes that cannot be read prove nothing lasting, so the open is tried again.
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(flags & FILE_FLAG_BACKUP_SEMANTICS))
    return true;
  const DWORD writing = GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA;
  return (attributes & FILE_ATTRIBUTE_READONLY) && (access & writing);
}

} // namespace

Patience::Patience(WaitBudget *budget)
    : own_{HolderPatienceMs, 0}, budget_(budget != nullptr ? budget : &own_), sleep_(1),
      jitter_(StartJitter()) {}

bool Patience::WaitAfter(DWORD error, bool lasting) {
  if (!IsHoldersRefusal(error) || lasting)
    return false;
  const DWORD waited = budget_->spentMs;
  if (waited >= budget_->limitMs)
    return false;
  jitter_ ^= jitter_ << 13;
  jitter_ ^= jitter_ >> 17;
  jitter_ ^= jitter_ << 5;
  const DWORD spread = sleep_ / 2;
  DWORD pause = sleep_ - sleep_ / 4 + (spread > 0 ? jitter_ % (spread + 1) : 0);
  if (pause > budget_->limitMs - waited)
    pause = budget_->limitMs - waited;
  if (pause == 0)
    pause = 1;
  Sleep(pause);
  budget_->spentMs += pause;
  sleep_ = sleep_ * 2 < LongestSleepMs ? sleep_ * 2 : LongestSleepMs;
  return true;
}

HANDLE CreateFilePatiently(const wchar_t *path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                           WaitBudget *waits) {
  Patience patience(waits);
  for (;;) {
    HANDLE handle = CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
      return handle;
    const DWORD error = GetLastError();
    const bool lasting = error == ERROR_ACCESS_DENIED && OpenRefusalLasts(path, access, flags);
    if (!patience.WaitAfter(error, lasting)) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
  }
}

namespace {

// A file marked for deletion is neither renamed nor deleted again while it
// waits for its last handle to close.
bool IsDeletePending(HANDLE file) {
  FILE_STANDARD_INFO standard;
  return GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard)) &&
         standard.DeletePending;
}

} // namespace

bool SetInformationPatiently(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void *information, DWORD size,
                             WaitBudget *waits) {
  Patience patience(waits);
  for (;;) {
    if (SetFileInformationByHandle(file, kind, information, size))
      return true;
    const DWORD error = GetLastError();
    const bool lasting =
        error == ERROR_ACCESS_DENIED && (kind == FileDispositionInfo || IsDeletePending(file));
    if (!patience.WaitAfter(error, lasting)) {
      SetLastError(error);
      return false;
    }
  }
}

} // namespace tamvorn::platform
