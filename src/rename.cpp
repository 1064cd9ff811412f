#include "rename.h"

#include "platform/platform.h"

namespace tamvorn {
namespace {

using platform::Entry;
using platform::EntryKind;
using platform::FileIdentity;
using platform::MoveOutcome;

constexpr uint32_t CopyChunkSize = 256 * 1024;
constexpr uint32_t NameAttempts = 64;

bool IsUsablePath(const char *path) { return path != nullptr && path[0] != '\0'; }

bool SameIdentity(const FileIdentity &a, const FileIdentity &b) {
  return a.volume == b.volume && a.file == b.file;
}

// A hidden name in the directory of another path, so that moving between
// the two stays on one volume: ".tamvorn-" and six letters or digits.
class SiblingName {
public:
  SiblingName() = default;
  ~SiblingName() { platform::ReleaseMemory(text_); }
  SiblingName(const SiblingName &) = delete;
  SiblingName &operator=(const SiblingName &) = delete;

  bool Pick(const char *beside, uint32_t seed) {
    static const char Prefix[] = ".tamvorn-";
    constexpr size_t PrefixLength = sizeof(Prefix) - 1;
    constexpr size_t RandomLength = 6;
    const size_t directoryLength = platform::DirectoryPartLength(beside);
    if (text_ == nullptr) {
      text_ =
          static_cast<char *>(platform::AllocateMemory(directoryLength + PrefixLength + RandomLength + 1));
      if (text_ == nullptr)
        return false;
    }
    char *at = text_;
    for (size_t i = 0; i < directoryLength; ++i)
      *at++ = beside[i];
    for (size_t i = 0; i < PrefixLength; ++i)
      *at++ = Prefix[i];
    uint32_t mixed = Mix(seed);
    for (size_t i = 0; i < RandomLength; ++i, mixed /= 36)
      *at++ = "abcdefghijklmnopqrstuvwxyz0123456789"[mixed % 36];
    *at = '\0';
    return true;
  }

  const char *text() const { return text_; }

private:
  static uint32_t Mix(uint32_t value) {
    value ^= value >> 16;
    value *= 0x7FEB352Du;
    value ^= value >> 15;
    value *= 0x846CA68Bu;
    return value ^ (value >> 16);
  }

  char *text_ = nullptr;
};

// Moves `path` to a fresh temporary name beside it, never replacing anything.
bool SetAside(const char *path, SiblingName *aside) {
  const uint32_t seed = platform::NameSeed();
  for (uint32_t attempt = 0; attempt < NameAttempts; ++attempt) {
    if (!aside->Pick(path, seed + attempt))
      return false;
    const MoveOutcome outcome = platform::RenameWithoutReplacing(path, aside->text());
    if (outcome == MoveOutcome::Moved)
      return true;
    if (outcome != MoveOutcome::Taken)
      return false;
  }
  return false;
}

// Where another party has taken `path` meanwhile, what was set aside stays
// under its temporary name rather than replace theirs.
void PutBack(const SiblingName &aside, const char *path) {
  platform::RenameWithoutReplacing(aside.text(), path);
}

bool IsStill(const char *path, const FileIdentity &expected) {
  Entry entry;
  return platform::QueryEntry(path, false, &entry) && entry.kind != EntryKind::Directory &&
         SameIdentity(entry.identity, expected);
}

// Removes the file at `path` only while it is still the expected one. It is
// set aside first, so that a file another party puts at `path` meanwhile is
// never the one removed.
bool RemoveIfStill(const char *path, const FileIdentity &expected) {
  SiblingName aside;
  if (!SetAside(path, &aside))
    return false;
  if (IsStill(aside.text(), expected) && platform::DeleteFileAt(aside.text()))
    return true;
  PutBack(aside, path);
  return false;
}

// The file that a move replaces, kept under a temporary name until the move
// has succeeded, so that any failure can put it back.
class ReplacedFile {
public:
  bool SetAsideFrom(const char *path, const FileIdentity &expected) {
    if (!SetAside(path, &aside_))
      return false;
    path_ = path;
    if (IsStill(aside_.text(), expected))
      return true;
    Restore();
    return false;
  }
  void Restore() {
    if (path_ != nullptr)
      PutBack(aside_, path_);
    path_ = nullptr;
  }
  void Discard() {
    if (path_ != nullptr)
      platform::DeleteFileAt(aside_.text());
    path_ = nullptr;
  }

private:
  SiblingName aside_;
  const char *path_ = nullptr;
};

bool CopyContents(platform::InputFile from, platform::OutputFile to) {
  uint8_t *buffer = static_cast<uint8_t *>(platform::AllocateMemory(CopyChunkSize));
  if (buffer == nullptr)
    return false;
  bool copied = true;
  for (;;) {
    uint32_t got = 0;
    copied = platform::ReadInputFile(from, buffer, CopyChunkSize, &got) &&
             (got == 0 || platform::WriteOutputFile(to, buffer, got));
    if (!copied || got < CopyChunkSize)
      break;
  }
  platform::ReleaseMemory(buffer);
  return copied;
}

bool CreateFileBeside(const char *beside, SiblingName *name, platform::OutputFile *file) {
  const uint32_t seed = platform::NameSeed();
  for (uint32_t attempt = 0; attempt < NameAttempts; ++attempt) {
    if (!name->Pick(beside, seed + attempt))
      return false;
    const platform::CreateOutcome outcome = platform::CreateNewFile(name->text(), file);
    if (outcome == platform::CreateOutcome::Created)
      return true;
    if (outcome != platform::CreateOutcome::Taken)
      return false;
  }
  return false;
}

// Writes a flushed copy of the source under a temporary name beside the
// destination. On failure nothing of it is left.
bool WriteCopyBeside(const char *source, const FileIdentity &expected, const char *destination,
                     SiblingName *copy, FileIdentity *copied) {
  platform::InputFile from;
  if (!platform::OpenInputFile(source, &from))
    return false;
  FileIdentity opened;
  platform::OutputFile to;
  bool written = false;
  if (platform::IdentifyInputFile(from, &opened) && SameIdentity(opened, expected) &&
      CreateFileBeside(destination, copy, &to)) {
    written = CopyContents(from, to);
    if (written)
      platform::CarryAttributes(from, to);
    written = platform::FinishOutputFile(to) && written;
    Entry entry{};
    written = written && platform::QueryEntry(copy->text(), false, &entry);
    *copied = entry.identity;
    if (!written)
      platform::DeleteFileAt(copy->text());
  }
  platform::CloseInputFile(from);
  return written;
}

// Another volume: copy, put the copy in place, then remove the source. Only
// a file travels this way. Until the source is gone every step is undone on
// failure, the replaced destination included.
TamvornBool CopyAcross(const char *source, const char *destination, const Entry &moved,
                       const Entry *replaced) {
  if (moved.kind != EntryKind::File)
    return 0;
  SiblingName copy;
  FileIdentity copied;
  if (!WriteCopyBeside(source, moved.identity, destination, &copy, &copied))
    return 0;
  ReplacedFile old;
  if (replaced != nullptr && !old.SetAsideFrom(destination, replaced->identity)) {
    platform::DeleteFileAt(copy.text());
    return 0;
  }
  if (platform::RenameWithoutReplacing(copy.text(), destination) != MoveOutcome::Moved) {
    platform::DeleteFileAt(copy.text());
    old.Restore();
    return 0;
  }
  platform::FlushDirectoryOf(destination);
  if (!RemoveIfStill(source, moved.identity)) {
    // Take the copy back rather than leave the file in two places.
    if (RemoveIfStill(destination, copied))
      old.Restore();
    return 0;
  }
  old.Discard();
  return 1;
}

// A directory cannot replace a file in one step, so the file is set aside
// while the directory takes its name.
TamvornBool MoveDirectoryOverFile(const char *source, const char *destination, const Entry &moved,
                                  const Entry &replaced) {
  if (moved.identity.volume != replaced.identity.volume)
    return 0;
  ReplacedFile old;
  if (!old.SetAsideFrom(destination, replaced.identity))
    return 0;
  if (platform::RenameWithoutReplacing(source, destination) != MoveOutcome::Moved) {
    old.Restore();
    return 0;
  }
  old.Discard();
  return 1;
}

// Both paths reach one file: the same name, two hard links, or a source that
// is a symbolic link to the destination. Replacing would lose it.
bool SameFile(const char *source, const Entry &moved, const Entry &replaced) {
  if (SameIdentity(moved.identity, replaced.identity))
    return true;
  Entry target;
  return platform::QueryEntry(source, true, &target) && SameIdentity(target.identity, replaced.identity);
}

TamvornBool Overwrite(const char *source, const char *destination, const Entry &moved,
                      const Entry &replaced) {
  if (replaced.kind == EntryKind::Directory || SameFile(source, moved, replaced) ||
      !platform::MayBeReplaced(destination))
    return 0;
  if (moved.kind == EntryKind::Directory)
    return MoveDirectoryOverFile(source, destination, moved, replaced);
  switch (platform::RenameOverFile(source, destination)) {
  case MoveOutcome::Moved:
    return 1;
  case MoveOutcome::OtherVolume:
    return CopyAcross(source, destination, moved, &replaced);
  case MoveOutcome::Taken:
  case MoveOutcome::Failed:
    break;
  }
  return 0;
}

} // namespace

TamvornBool MoveFileTo(const char *sourcePath, const char *destinationPath, TamvornBool overwrite) {
  if (!IsUsablePath(sourcePath) || !IsUsablePath(destinationPath))
    return 0;
  Entry moved;
  if (!platform::QueryEntry(sourcePath, false, &moved))
    return 0;
  Entry replaced;
  if (overwrite != 0 && platform::QueryEntry(destinationPath, false, &replaced))
    return Overwrite(sourcePath, destinationPath, moved, replaced);
  // Nothing is replaced from here on: a destination that exists, or appears
  // meanwhile, makes the move fail.
  switch (platform::RenameWithoutReplacing(sourcePath, destinationPath)) {
  case MoveOutcome::Moved:
    return 1;
  case MoveOutcome::OtherVolume:
    return CopyAcross(sourcePath, destinationPath, moved, nullptr);
  case MoveOutcome::Taken:
  case MoveOutcome::Failed:
    break;
  }
  return 0;
}

} // namespace tamvorn
