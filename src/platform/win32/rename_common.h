// What the Win32 rename steps share: the access a held handle asks for,
// how a handle is identified, opened by path and asked whether a path names
// it, and the keeper of the thread's error across clean-up.
#ifndef TAMVORN_WIN32_RENAME_COMMON_H
#define TAMVORN_WIN32_RENAME_COMMON_H

#include <windows.h>

#include "platform/platform.h"

namespace tamvorn::platform {

// What a held handle may do: be identified, renamed and deleted. Without
// data access it takes no part in sharing checks with other openers, apart
// from asking them to share deletion.
constexpr DWORD HeldAccess = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The entry itself: a directory opens too, and a reparse point is not
// followed.
constexpr DWORD EntryFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// What a copy is while it has a temporary name: left alone by the shell's
// listings and by the indexer.
constexpr DWORD TemporaryAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

inline HANDLE HandleOf(InputFile file) { return reinterpret_cast<HANDLE>(file.handle); }
inline HANDLE HandleOf(const HeldEntry &held) { return reinterpret_cast<HANDLE>(held.handle); }

// Keeps the thread's error across clean-up calls, so that a failure's
// reason survives whatever is undone after it.
class KeptError {
public:
  KeptError() : error_(GetLastError()) {}
  ~KeptError() { SetLastError(error_); }
  KeptError(const KeptError &) = delete;
  KeptError &operator=(const KeptError &) = delete;

private:
  DWORD error_;
};

inline void CloseKeepingError(HANDLE handle) {
  const KeptError kept;
  CloseHandle(handle);
}

bool IdentifyHandle(HANDLE handle, FileIdentity *identity);

// CreateFileW of an 8-bit path, waiting for holders out of `waits`.
HANDLE OpenPath(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                WaitBudget *waits);

// Whether `path` names the file behind `file` now, both asked now: a FAT
// file's index may change when it is renamed.
bool NamesFile(const char *path, HANDLE file, WaitBudget *waits);

// The deletion through the handle, or with `deleting` false its undoing.
bool MarkForDeletion(HANDLE handle, bool deleting, WaitBudget *waits);

} // namespace tamvorn::platform

#endif
