// The files the rename holds: opening, asking, creating and removing them
// through their handles.
#include "platform/win32/rename_common.h"
#include "platform/win32/retry.h"
#include "platform/win32/wide_path.h"

namespace tamvorn::platform {
namespace {

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION &information) {
  return FileIdentity{information.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// Only a name surrogate (a symbolic link, a junction, a mount point) stands
// for another file. Other reparse points (cloud placeholders, deduplicated
// files) are the file itself as far as a move is concerned.
EntryKind KindOf(HANDLE handle, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag)) ||
        IsReparseTagNameSurrogate(tag.ReparseTag))
      return EntryKind::Other;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory : EntryKind::File;
}

bool Describe(HANDLE handle, HeldEntry *held) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information))
    return false;
  held->handle = reinterpret_cast<intptr_t>(handle);
  held->kind = KindOf(handle, information.dwFileAttributes);
  held->identity = IdentityOf(information);
  held->links = information.nNumberOfLinks;
  held->arrival = 0;
  return true;
}

// The image of a running program (or a loaded DLL) cannot be deleted while
// it runs, however long one waits. Windows refuses to open it for writing
// even to an opener that shares everything; once no other handle holds the
// file (MayBeReplaced has made sure), nothing else refuses that. The open
// changes nothing in the file.
bool IsMappedImage(const char *path) {
  const WidePath wide = ConvertPath(path);
  if (wide.text == nullptr)
    return false;
  HANDLE handle = CreateFileW(wide.text, FILE_WRITE_DATA, ShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  const DWORD error = GetLastError();
  ReleaseWidePath(wide);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  SetLastError(error);
  return error == ERROR_SHARING_VIOLATION || error == ERROR_USER_MAPPED_FILE;
}

} // namespace

bool IdentifyHandle(HANDLE handle, FileIdentity *identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information))
    return false;
  *identity = IdentityOf(information);
  return true;
}

HANDLE OpenPath(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                WaitBudget *waits) {
  const WidePath wide = ConvertPath(path);
  if (wide.text == nullptr)
    return INVALID_HANDLE_VALUE;
  HANDLE handle = CreateFilePatiently(wide.text, access, share, disposition, flags, waits);
  const KeptError kept;
  ReleaseWidePath(wide);
  return handle;
}

// Both asked now: a FAT file's index may change when it is renamed.
bool NamesFile(const char *path, HANDLE file, WaitBudget *waits) {
  HANDLE handle = OpenPath(path, FILE_READ_ATTRIBUTES, ShareAll, OPEN_EXISTING, EntryFlags, waits);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  FileIdentity named, ours;
  const bool same =
      IdentifyHandle(handle, &named) && IdentifyHandle(file, &ours) && SameIdentity(named, ours);
  CloseKeepingError(handle);
  return same;
}

bool MarkForDeletion(HANDLE handle, bool deleting, WaitBudget *waits) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = deleting ? TRUE : FALSE;
  return SetInformationPatiently(handle, FileDispositionInfo, &disposition, sizeof(disposition), waits);
}

void *AllocateMemory(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void ReleaseMemory(void *memory) {
  if (memory != nullptr)
    HeapFree(GetProcessHeap(), 0, memory);
}

// No access is asked for, so files that others hold open without sharing
// still answer.
bool QueryEntry(const char *path, bool followLinks, Entry *entry, WaitBudget *waits) {
  const DWORD flags = followLinks ? FILE_FLAG_BACKUP_SEMANTICS : EntryFlags;
  HANDLE handle = OpenPath(path, FILE_READ_ATTRIBUTES, ShareAll, OPEN_EXISTING, flags, waits);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  HeldEntry described;
  const bool known = Describe(handle, &described);
  CloseKeepingError(handle);
  if (!known)
    return false;
  entry->kind = described.kind;
  entry->identity = described.identity;
  return true;
}

// A read-only file is not replaced. Neither is one that another party holds
// open: this open asks for deletion and shares only deletion, so it fails
// while anyone else has the file open for its data, or without sharing its
// deletion; the call's own held handle, which has no data access and shares
// everything, does not stand in its way. A holder that lets go soon is
// waited for.
bool MayBeReplaced(const char *path, WaitBudget *waits) {
  HANDLE handle =
      OpenPath(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_DELETE, OPEN_EXISTING, EntryFlags, waits);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != FALSE;
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!known) {
    SetLastError(error);
    return false;
  }
  if (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return !IsMappedImage(path);
}

HoldOutcome HoldEntry(const char *path, HeldEntry *held, WaitBudget *waits) {
  HANDLE handle = OpenPath(path, HeldAccess, ShareAll, OPEN_EXISTING, EntryFlags, waits);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? HoldOutcome::Nothing
                                                                          : HoldOutcome::Failed;
  }
  if (Describe(handle, held))
    return HoldOutcome::Held;
  CloseKeepingError(handle);
  return HoldOutcome::Failed;
}

void ReleaseEntry(HeldEntry *held) {
  if (held->handle == NoFile)
    return;
  CloseKeepingError(HandleOf(*held));
  held->handle = NoFile;
}

bool Names(const char *path, const HeldEntry &held, WaitBudget *waits) {
  return NamesFile(path, HandleOf(held), waits);
}

bool MarkForRemoval(const HeldEntry &held, WaitBudget *waits) {
  return MarkForDeletion(HandleOf(held), true, waits);
}

void UnmarkForRemoval(const HeldEntry &held, WaitBudget *waits) {
  const KeptError kept;
  MarkForDeletion(HandleOf(held), false, waits);
}

bool RemoveMarked(const HeldEntry &, const char *, WaitBudget *) { return true; }

// Through the handle, which reaches only the held file, at a private name
// that this handle gave it (so that wine, which removes the file by the name
// its handle last gave it, removes that one). It goes once the last handle
// to it is closed, the caller's held one included.
bool RemoveHeld(const HeldEntry &held, const char *path, WaitBudget *waits) {
  if (!NamesFile(path, HandleOf(held), waits)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  return MarkForDeletion(HandleOf(held), true, waits);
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

// The copy shares nothing while it is being written and has its temporary
// name, so that no scanner can open it and keep it from being renamed into
// place or removed; it is held with delete access for both.
CreateOutcome CreateHeldFile(const char *path, HeldEntry *file, WaitBudget *waits) {
  HANDLE handle = OpenPath(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, 0, CREATE_NEW,
                           TemporaryAttributes | FILE_FLAG_SEQUENTIAL_SCAN, waits);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateOutcome::Taken
                                                                       : CreateOutcome::Failed;
  }
  if (Describe(handle, file))
    return CreateOutcome::Created;
  const KeptError kept;
  MarkForDeletion(handle, true, waits);
  CloseHandle(handle);
  return CreateOutcome::Failed;
}

// Shares deletion as well, since the call itself holds the file with delete
// access; and follows a reparse point, so that a placeholder's filter
// delivers the data. Whether it is the held file is asked of both handles.
bool OpenHeldForReading(const HeldEntry &held, const char *path, InputFile *file, WaitBudget *waits) {
  HANDLE handle = OpenPath(path, GENERIC_READ, ShareAll, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, waits);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  FileIdentity opened, ours;
  if (GetFileType(handle) != FILE_TYPE_DISK || !IdentifyHandle(handle, &opened) ||
      !IdentifyHandle(HandleOf(held), &ours) || !SameIdentity(opened, ours)) {
    CloseHandle(handle);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

void FlushDirectoryOf(const char *) {}

} // namespace tamvorn::platform
