#include "platform/platform.h"
#include "platform/win32/wide_path.h"

namespace tamvorn::platform {
namespace {

HANDLE HandleOf(InputFile file) { return reinterpret_cast<HANDLE>(file.handle); }
HANDLE HandleOf(OutputFile file) { return reinterpret_cast<HANDLE>(file.handle); }

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION &information) {
  return FileIdentity{information.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// Opens what a path names with the given access; backup semantics lets
// directories be opened as well.
HANDLE OpenEntry(const char *path, DWORD access, DWORD share, bool followLinks) {
  const WidePath wide = ConvertPath(path);
  if (wide.text == nullptr)
    return INVALID_HANDLE_VALUE;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileW(wide.text, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  ReleaseWidePath(wide);
  return handle;
}

MoveOutcome Move(const char *from, const char *to, DWORD flags) {
  const WidePath source = ConvertPath(from);
  const WidePath destination = ConvertPath(to);
  MoveOutcome outcome = MoveOutcome::Failed;
  if (source.text != nullptr && destination.text != nullptr) {
    if (MoveFileExW(source.text, destination.text, flags))
      outcome = MoveOutcome::Moved;
    else if (GetLastError() == ERROR_NOT_SAME_DEVICE)
      outcome = MoveOutcome::OtherVolume;
    else if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS)
      outcome = MoveOutcome::Taken;
  }
  ReleaseWidePath(source);
  ReleaseWidePath(destination);
  return outcome;
}

} // namespace

void *AllocateMemory(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void ReleaseMemory(void *memory) {
  if (memory != nullptr)
    HeapFree(GetProcessHeap(), 0, memory);
}

// No access is asked for, so files that others hold open without sharing
// still answer.
bool QueryEntry(const char *path, bool followLinks, Entry *entry) {
  HANDLE handle = OpenEntry(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, followLinks);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != FALSE;
  CloseHandle(handle);
  if (!known)
    return false;
  const DWORD attributes = information.dwFileAttributes;
  entry->kind = (attributes & FILE_ATTRIBUTE_DIRECTORY)       ? EntryKind::Directory
                : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Other
                                                              : EntryKind::File;
  entry->identity = IdentityOf(information);
  return true;
}

// A read-only file is not replaced. Neither is one that anyone holds open:
// an open that shares nothing fails while another handle exists.
bool MayBeReplaced(const char *path) {
  HANDLE handle = OpenEntry(path, DELETE | FILE_READ_ATTRIBUTES, 0, false);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool writable = GetFileInformationByHandle(handle, &information) &&
                        (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  CloseHandle(handle);
  return writable;
}

bool DeleteFileAt(const char *path) {
  const WidePath wide = ConvertPath(path);
  if (wide.text == nullptr)
    return false;
  const bool deleted = DeleteFileW(wide.text) != FALSE;
  ReleaseWidePath(wide);
  return deleted;
}

MoveOutcome RenameWithoutReplacing(const char *from, const char *to) { return Move(from, to, 0); }

MoveOutcome RenameOverFile(const char *from, const char *to) {
  return Move(from, to, MOVEFILE_REPLACE_EXISTING);
}

// A separator, or the colon of a drive-relative path, ends the directory
// part. Trail bytes of a double-byte character can look like a backslash, so
// the walk steps over whole characters.
size_t DirectoryPartLength(const char *path) {
  const UINT codePage = FileCodePage();
  size_t length = 0;
  for (size_t at = 0; path[at] != '\0';) {
    const char c = path[at];
    if (c == '\\' || c == '/' || (c == ':' && at == 1))
      length = at + 1;
    at += IsDBCSLeadByteEx(codePage, static_cast<BYTE>(c)) && path[at + 1] != '\0' ? 2 : 1;
  }
  return length;
}

uint32_t NameSeed() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<uint32_t>(counter.QuadPart) ^ static_cast<uint32_t>(counter.QuadPart >> 32) ^
         GetCurrentProcessId() << 16 ^ GetCurrentThreadId() * 2654435761u;
}

CreateOutcome CreateNewFile(const char *path, OutputFile *file) {
  const WidePath wide = ConvertPath(path);
  if (wide.text == nullptr)
    return CreateOutcome::Failed;
  HANDLE handle =
      CreateFileW(wide.text, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  ReleaseWidePath(wide);
  if (handle == INVALID_HANDLE_VALUE)
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateOutcome::Taken
                                                                       : CreateOutcome::Failed;
  file->handle = reinterpret_cast<intptr_t>(handle);
  return CreateOutcome::Created;
}

bool WriteOutputFile(OutputFile file, const uint8_t *bytes, uint32_t count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(HandleOf(file), bytes, count, &written, nullptr) || written == 0)
      return false;
    bytes += written;
    count -= written;
  }
  return true;
}

bool FinishOutputFile(OutputFile file) {
  const bool flushed = FlushFileBuffers(HandleOf(file)) != FALSE;
  return CloseHandle(HandleOf(file)) != FALSE && flushed;
}

bool IdentifyInputFile(InputFile file, FileIdentity *identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(HandleOf(file), &information))
    return false;
  *identity = IdentityOf(information);
  return true;
}

// Times, and the attributes that describe the file rather than protect it:
// a read-only source cannot be removed, so it never arrives.
void CarryAttributes(InputFile from, OutputFile to) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(HandleOf(from), FileBasicInfo, &basic, sizeof(basic)))
    return;
  basic.FileAttributes &= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (basic.FileAttributes == 0)
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(HandleOf(to), FileBasicInfo, &basic, sizeof(basic));
}

void FlushDirectoryOf(const char *) {}

} // namespace tamvorn::platform
