#include "platform/platform.h"
#include "platform/win32/wide_path.h"

namespace tamvorn::platform {

bool DeleteFileAt(const char *path) {
  const WidePath wide = ConvertPath(path);
  if (wide.text == nullptr)
    return false;
  const bool deleted = DeleteFileW(wide.text) != FALSE;
  ReleaseWidePath(wide);
  return deleted;
}

// Without MOVEFILE_REPLACE_EXISTING an existing destination is refused; with
// MOVEFILE_COPY_ALLOWED a file goes to another volume by copy and delete.
bool MoveWithoutReplacing(const char *source, const char *destination) {
  const WidePath from = ConvertPath(source);
  const WidePath to = ConvertPath(destination);
  bool moved = false;
  if (from.text != nullptr && to.text != nullptr)
    moved = MoveFileExW(from.text, to.text, MOVEFILE_COPY_ALLOWED) != FALSE;
  ReleaseWidePath(from);
  ReleaseWidePath(to);
  return moved;
}

// No access is asked for, so files that others hold open without sharing
// still answer; backup semantics lets directories be opened as well.
bool QueryFileIdentity(const char *path, bool followLinks, FileIdentity *identity) {
  const WidePath wide = ConvertPath(path);
  if (wide.text == nullptr)
    return false;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileW(wide.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  ReleaseWidePath(wide);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != FALSE;
  CloseHandle(handle);
  if (!known)
    return false;
  identity->volume = information.dwVolumeSerialNumber;
  identity->file = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

} // namespace tamvorn::platform
