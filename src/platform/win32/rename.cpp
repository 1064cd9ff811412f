#include "platform/platform.h"
#include "platform/win32/retry.h"
#include "platform/win32/wide_path.h"

namespace tamvorn::platform {
namespace {

constexpr uint32_t CopyChunkSize = 256 * 1024;
constexpr uint32_t NameAttempts = 64;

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
// What a copy takes over from its source with its final name: what
// describes the file rather than protects it. A read-only source cannot be
// removed after its copy, so it never arrives.
constexpr DWORD CarriedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HANDLE HandleOf(InputFile file) { return reinterpret_cast<HANDLE>(file.handle); }
HANDLE HandleOf(const HeldEntry &held) { return reinterpret_cast<HANDLE>(held.handle); }

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION &information) {
  return FileIdentity{information.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

bool IdentifyHandle(HANDLE handle, FileIdentity *identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information))
    return false;
  *identity = IdentityOf(information);
  return true;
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

HANDLE OpenPath(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                WaitBudget *waits) {
  const WidePath wide = ConvertPath(path);
  if (wide.text == nullptr)
    return INVALID_HANDLE_VALUE;
  HANDLE handle = CreateFilePatiently(wide.text, access, share, disposition, flags, waits);
  const DWORD error = GetLastError();
  ReleaseWidePath(wide);
  SetLastError(error);
  return handle;
}

// Closes a handle without letting the close change the thread's error.
void CloseKeepingError(HANDLE handle) {
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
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

// FILE_RENAME_INFO with the new name. Wine reads the name up to its
// terminator rather than by its length, so the terminator is there too.
FILE_RENAME_INFO *RenameInformation(const char *to, bool replacing, DWORD *size) {
  const WidePath wide = ConvertPath(to);
  if (wide.text == nullptr)
    return nullptr;
  size_t length = 0;
  while (wide.text[length] != L'\0')
    ++length;
  *size = static_cast<DWORD>(offsetof(FILE_RENAME_INFO, FileName) + (length + 1) * sizeof(wchar_t));
  auto *information = static_cast<FILE_RENAME_INFO *>(AllocateMemory(*size));
  if (information == nullptr) {
    ReleaseWidePath(wide);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  information->ReplaceIfExists = replacing ? TRUE : FALSE;
  information->RootDirectory = nullptr;
  information->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
  for (size_t i = 0; i <= length; ++i)
    information->FileName[i] = wide.text[i];
  ReleaseWidePath(wide);
  return information;
}

MoveOutcome OutcomeOf(DWORD error) {
  switch (error) {
  case ERROR_ALREADY_EXISTS:
  case ERROR_FILE_EXISTS:
    SetLastError(ERROR_ALREADY_EXISTS);
    return MoveOutcome::Taken;
  case ERROR_NOT_SAME_DEVICE:
    SetLastError(error);
    return MoveOutcome::OtherVolume;
  default:
    SetLastError(error);
    return MoveOutcome::Failed;
  }
}

// Renames the file behind `handle`, whatever its name is by then: a rename
// through the handle cannot reach another file.
MoveOutcome RenameHandle(HANDLE handle, const char *to, bool replacing, WaitBudget *waits) {
  DWORD size = 0;
  FILE_RENAME_INFO *information = RenameInformation(to, replacing, &size);
  if (information == nullptr)
    return MoveOutcome::Failed;
  const bool renamed = SetInformationPatiently(handle, FileRenameInfo, information, size, waits);
  const DWORD error = GetLastError();
  ReleaseMemory(information);
  if (renamed)
    return MoveOutcome::Moved;
  return OutcomeOf(error);
}

bool MarkForDeletion(HANDLE handle, bool deleting, WaitBudget *waits) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = deleting ? TRUE : FALSE;
  return SetInformationPatiently(handle, FileDispositionInfo, &disposition, sizeof(disposition), waits);
}

// The copy's own attributes once it has its final name: the source's, kept
// in `arrival` with FILE_ATTRIBUTE_NORMAL as a mark that there is a note.
void GiveArrivalAttributes(const HeldEntry &held) {
  if (held.arrival == 0)
    return;
  const DWORD error = GetLastError();
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(HandleOf(held), FileBasicInfo, &basic, sizeof(basic))) {
    const DWORD attributes = held.arrival & ~FILE_ATTRIBUTE_NORMAL;
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(HandleOf(held), FileBasicInfo, &basic, sizeof(basic));
  }
  SetLastError(error);
}

// A temporary name beside `path`: its directory, ".tamvorn-" and six
// letters or digits. Null when there is no memory for it.
char *TemporaryNameBeside(const char *path, uint32_t seed) {
  static const char Prefix[] = ".tamvorn-";
  constexpr size_t PrefixLength = sizeof(Prefix) - 1;
  constexpr size_t RandomLength = 6;
  const size_t directoryLength = DirectoryPartLength(path);
  auto *name = static_cast<char *>(AllocateMemory(directoryLength + PrefixLength + RandomLength + 1));
  if (name == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  char *at = name;
  for (size_t i = 0; i < directoryLength; ++i)
    *at++ = path[i];
  for (size_t i = 0; i < PrefixLength; ++i)
    *at++ = Prefix[i];
  uint32_t mixed = seed * 2654435761u;
  mixed ^= mixed >> 15;
  for (size_t i = 0; i < RandomLength; ++i, mixed /= 36)
    *at++ = "abcdefghijklmnopqrstuvwxyz0123456789"[mixed % 36];
  *at = '\0';
  return name;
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

// Windows renames the file behind the handle. Wine renames the name that
// the handle last gave the file, so a file that another party put at `from`
// in the instant after the caller's check would be moved instead: afterwards
// `to` must name the held file, and what went there by mistake goes back,
// replacing nothing.
MoveOutcome RenameFrom(HANDLE file, const char *from, const char *to, bool replacing, WaitBudget *waits) {
  const MoveOutcome outcome = RenameHandle(file, to, replacing, waits);
  if (outcome != MoveOutcome::Moved || NamesFile(to, file, waits))
    return outcome;
  HANDLE moved = OpenPath(to, HeldAccess, ShareAll, OPEN_EXISTING, EntryFlags, waits);
  if (moved != INVALID_HANDLE_VALUE) {
    RenameHandle(moved, from, false, waits);
    CloseHandle(moved);
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return MoveOutcome::Failed;
}

// Moves the held file away from `path` to a fresh temporary name beside it.
// Null, with the thread's error, when it stays where it was.
char *SetAsideThroughHandle(HANDLE handle, const char *path, WaitBudget *waits) {
  const uint32_t seed = NameSeed();
  for (uint32_t attempt = 0; attempt < NameAttempts; ++attempt) {
    char *aside = TemporaryNameBeside(path, seed + attempt);
    if (aside == nullptr)
      return nullptr;
    const MoveOutcome outcome = RenameFrom(handle, path, aside, false, waits);
    if (outcome == MoveOutcome::Moved)
      return aside;
    ReleaseMemory(aside);
    if (outcome != MoveOutcome::Taken)
      return nullptr;
  }
  return nullptr;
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

// The file must still be at `from`: a rename through the handle would move
// it from wherever it is, also from another call's temporary name after that
// call has set it aside.
bool StillAt(const char *from, const HeldEntry &held, WaitBudget *waits) {
  if (Names(from, held, waits))
    return true;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

MoveOutcome MoveHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *waits) {
  if (!StillAt(from, held, waits))
    return MoveOutcome::Failed;
  const MoveOutcome outcome = RenameFrom(HandleOf(held), from, to, false, waits);
  if (outcome == MoveOutcome::Moved)
    GiveArrivalAttributes(held);
  return outcome;
}

// A rename through the handle moves the held file and no other.
MoveOutcome SetAsideHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *waits) {
  return MoveHeld(held, from, to, waits);
}

MoveOutcome ReplaceWithHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *waits) {
  if (!StillAt(from, held, waits))
    return MoveOutcome::Failed;
  const MoveOutcome outcome = RenameFrom(HandleOf(held), from, to, true, waits);
  if (outcome == MoveOutcome::Moved)
    GiveArrivalAttributes(held);
  return outcome;
}

bool MarkForRemoval(const HeldEntry &held, WaitBudget *waits) {
  return MarkForDeletion(HandleOf(held), true, waits);
}

void UnmarkForRemoval(const HeldEntry &held, WaitBudget *waits) {
  const DWORD error = GetLastError();
  MarkForDeletion(HandleOf(held), false, waits);
  SetLastError(error);
}

bool RemoveMarked(const HeldEntry &, const char *, WaitBudget *) { return true; }

// Through the handle, which reaches only the held file. It goes once the
// last handle to it is closed, the caller's held one included. Wine removes
// it then by the name this handle last gave it, which another handle's
// rename (another call's) leaves behind; so the handle first gives it a
// fresh temporary name of its own.
// A file that cannot be deleted gets the caller's name back.
bool RemoveHeld(const HeldEntry &held, const char *path, WaitBudget *waits) {
  char *fresh = SetAsideThroughHandle(HandleOf(held), path, waits);
  const bool marked = MarkForDeletion(HandleOf(held), true, waits);
  if (!marked && fresh != nullptr) {
    const DWORD error = GetLastError();
    RenameFrom(HandleOf(held), fresh, path, false, waits);
    SetLastError(error);
  }
  ReleaseMemory(fresh);
  return marked;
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
  const DWORD error = GetLastError();
  MarkForDeletion(handle, true, waits);
  CloseHandle(handle);
  SetLastError(error);
  return CreateOutcome::Failed;
}

namespace {

bool WriteAll(HANDLE file, const uint8_t *bytes, uint32_t count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(file, bytes, count, &written, nullptr))
      return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

bool CopyContents(InputFile from, HANDLE to) {
  auto *buffer = static_cast<uint8_t *>(AllocateMemory(CopyChunkSize));
  if (buffer == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  bool copied = true;
  for (;;) {
    uint32_t got = 0;
    copied = ReadInputFile(from, buffer, CopyChunkSize, &got) && (got == 0 || WriteAll(to, buffer, got));
    if (!copied || got < CopyChunkSize)
      break;
  }
  const DWORD error = GetLastError();
  ReleaseMemory(buffer);
  SetLastError(error);
  return copied;
}

// The source's times now; its attributes are noted for the copy's final
// name, and until then the copy stays hidden and unindexed.
void CarryDescription(InputFile from, HeldEntry *to) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(HandleOf(from), FileBasicInfo, &basic, sizeof(basic)))
    return;
  to->arrival = (basic.FileAttributes & CarriedAttributes) | FILE_ATTRIBUTE_NORMAL;
  basic.FileAttributes = TemporaryAttributes;
  SetFileInformationByHandle(HandleOf(*to), FileBasicInfo, &basic, sizeof(basic));
}

} // namespace

bool CopyIntoHeldFile(InputFile from, HeldEntry *to) {
  if (!CopyContents(from, HandleOf(*to)))
    return false;
  CarryDescription(from, to);
  return FlushFileBuffers(HandleOf(*to)) != FALSE;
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
