// The moves of held files: renames through their handles, each checked
// afterwards where wine renames by name.
#include "platform/win32/rename_common.h"
#include "platform/win32/retry.h"
#include "platform/win32/wide_path.h"

namespace tamvorn::platform {
namespace {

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

// The copy's own attributes once it has its final name: the source's, kept
// in `arrival` with FILE_ATTRIBUTE_NORMAL as a mark that there is a note.
void GiveArrivalAttributes(const HeldEntry &held) {
  if (held.arrival == 0)
    return;
  const KeptError kept;
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(HandleOf(held), FileBasicInfo, &basic, sizeof(basic))) {
    const DWORD attributes = held.arrival & ~FILE_ATTRIBUTE_NORMAL;
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(HandleOf(held), FileBasicInfo, &basic, sizeof(basic));
  }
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

// The file must still be at `from`: a rename through the handle would move
// it from wherever it is, also from another call's temporary name after that
// call has set it aside.
bool StillAt(const char *from, const HeldEntry &held, WaitBudget *waits) {
  if (Names(from, held, waits))
    return true;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

// The held file, still at `from`, takes `to`; a copy then takes the
// attributes noted for its final name.
MoveOutcome MoveThroughHandle(const HeldEntry &held, const char *from, const char *to, bool replacing,
                              WaitBudget *waits) {
  if (!StillAt(from, held, waits))
    return MoveOutcome::Failed;
  const MoveOutcome outcome = RenameFrom(HandleOf(held), from, to, replacing, waits);
  if (outcome == MoveOutcome::Moved)
    GiveArrivalAttributes(held);
  return outcome;
}

} // namespace

MoveOutcome MoveHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *waits) {
  return MoveThroughHandle(held, from, to, false, waits);
}

// A rename through the handle moves the held file and no other.
MoveOutcome SetAsideHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *waits) {
  return MoveThroughHandle(held, from, to, false, waits);
}

MoveOutcome ReplaceWithHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *waits) {
  return MoveThroughHandle(held, from, to, true, waits);
}

} // namespace tamvorn::platform
