#include "rename.h"

#include "platform/platform.h"

namespace tamvorn {
namespace {

using platform::EntryKind;
using platform::ErrorCode;
using platform::FileIdentity;
using platform::HeldEntry;
using platform::MoveOutcome;
using platform::Verdict;

constexpr uint32_t NameAttempts = 64;
// Fresh looks at a destination that other callers keep changing.
constexpr uint32_t LookAttempts = 8;
// Files set aside from the destination by one call: the one it found, and
// those that other callers put there while it was placing its copy.
constexpr uint32_t MaxSetAside = LookAttempts;

bool IsUsablePath(const char *path) { return path != nullptr && path[0] != '\0'; }

bool SameIdentity(const FileIdentity &a, const FileIdentity &b) {
  return a.volume == b.volume && a.file == b.file;
}

// The reason the call answers as it does: the first real failure's code,
// kept as it happens, or the verdict where nothing failed.
class Reason {
public:
  // After a platform call reported a failure.
  void Failed() { Keep(platform::LastSystemError()); }
  void Refused(Verdict verdict) { Keep(platform::CodeFor(verdict)); }

  TamvornBool Answer(TamvornBool moved) const {
    platform::LeaveThreadError(moved   ? platform::CodeFor(Verdict::Done)
                               : kept_ ? code_
                                       : platform::LastSystemError());
    return moved;
  }

private:
  void Keep(ErrorCode code) {
    if (!kept_ && code != 0) {
      code_ = code;
      kept_ = true;
    }
  }

  ErrorCode code_ = 0;
  bool kept_ = false;
};

// What the call holds open, released however it ends.
class Held {
public:
  Held() = default;
  ~Held() { platform::ReleaseEntry(&entry); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;

  platform::HoldOutcome Hold(const char *path) {
    platform::ReleaseEntry(&entry);
    return platform::HoldEntry(path, &entry);
  }
  bool held() const { return entry.handle != platform::NoFile; }

  HeldEntry entry{platform::NoFile, EntryKind::Other, {0, 0}, 0, 0};
};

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

// A step that another party may hold up for an instant (a name being
// renamed, a file being opened) is tried again a few times.
template <typename Step> MoveOutcome Retried(Step step) {
  MoveOutcome outcome = MoveOutcome::Failed;
  for (uint32_t attempt = 0; attempt < platform::StepAttempts && outcome == MoveOutcome::Failed; ++attempt)
    outcome = step();
  return outcome;
}

// Moves the held file from `path` to a fresh temporary name beside it,
// replacing nothing.
MoveOutcome SetAside(const HeldEntry &held, const char *path, SiblingName *aside) {
  const uint32_t seed = platform::NameSeed();
  for (uint32_t attempt = 0; attempt < NameAttempts; ++attempt) {
    if (!aside->Pick(path, seed + attempt))
      return MoveOutcome::Failed;
    const MoveOutcome outcome = platform::SetAsideHeld(held, path, aside->text());
    if (outcome != MoveOutcome::Taken)
      return outcome;
  }
  return MoveOutcome::Taken;
}

// Removes the held file named `path`: it is set aside first, so that a file
// another party puts at `path` meanwhile is never the one removed. Where it
// cannot be removed once aside, it goes back.
bool Remove(const HeldEntry &held, const char *path, Reason *reason) {
  SiblingName aside;
  if (Retried([&] { return SetAside(held, path, &aside); }) != MoveOutcome::Moved) {
    reason->Failed();
    return false;
  }
  if (platform::RemoveHeld(held, aside.text()))
    return true;
  reason->Failed();
  platform::MoveHeld(held, aside.text(), path);
  return false;
}

// A file that this call moved away from the destination, and the name it
// now has.
struct SetAsideFile {
  Held file;
  SiblingName name;
};

// Everything this call set aside from the destination, in order. Only the
// first was there when the call looked; the others arrived from other
// callers while it was placing its copy.
class SetAsideFiles {
public:
  SetAsideFiles() = default;
  SetAsideFiles(const SetAsideFiles &) = delete;
  SetAsideFiles &operator=(const SetAsideFiles &) = delete;

  // Moves the held file `found` away from `destination`, taking it over.
  MoveOutcome Take(Held *found, const char *destination) {
    if (count_ == MaxSetAside)
      return MoveOutcome::Failed;
    SetAsideFile &slot = files_[count_];
    const MoveOutcome outcome = SetAside(found->entry, destination, &slot.name);
    if (outcome == MoveOutcome::Moved) {
      slot.file.entry = found->entry;
      found->entry.handle = platform::NoFile;
      ++count_;
    } else if (outcome == MoveOutcome::Failed && slot.name.text() != nullptr) {
      Adopt(&slot);
    }
    return outcome;
  }

  // After this call's file has taken the destination: what was replaced goes.
  void RemoveAll() {
    for (uint32_t i = 0; i < count_; ++i)
      platform::RemoveHeld(files_[i].file.entry, files_[i].name.text());
  }

  // The last file set aside goes back to the destination, over this call's
  // copy where the copy is there, in one step; where another caller has
  // taken the copy away meanwhile, into the free name. The others, and the
  // last too when another party has the name, stay under their temporary
  // names.
  bool PutBackOver(const char *destination, const HeldEntry *copy) {
    if (count_ == 0)
      return false;
    SetAsideFile &last = files_[count_ - 1];
    const auto putBack = [&] { return platform::MoveHeld(last.file.entry, last.name.text(), destination); };
    MoveOutcome outcome = MoveOutcome::Taken;
    if (copy != nullptr)
      outcome = Retried(
          [&] { return platform::MoveHeldOver(last.file.entry, last.name.text(), destination, *copy); });
    if (outcome == MoveOutcome::Taken)
      outcome = Retried(putBack);
    if (outcome != MoveOutcome::Moved)
      return false;
    --count_;
    return true;
  }

  uint32_t count() const { return count_; }

private:
  // Where another caller set `found` aside first, the rename moved the file
  // that had just taken the destination after it, and the way back was
  // taken too: that file is under this call's temporary name now, and is
  // kept as one more file set aside from the destination, to be replaced or
  // put back with the rest.
  void Adopt(SetAsideFile *slot) {
    if (slot->file.Hold(slot->name.text()) == platform::HoldOutcome::Held &&
        slot->file.entry.kind != EntryKind::Directory)
      ++count_;
    else
      platform::ReleaseEntry(&slot->file.entry);
  }

  SetAsideFile files_[MaxSetAside];
  uint32_t count_ = 0;
};

bool CreateCopyBeside(const char *beside, SiblingName *name, HeldEntry *file, Reason *reason) {
  const uint32_t seed = platform::NameSeed();
  for (uint32_t attempt = 0; attempt < NameAttempts; ++attempt) {
    if (!name->Pick(beside, seed + attempt))
      break;
    const platform::CreateOutcome outcome = platform::CreateHeldFile(name->text(), file);
    if (outcome == platform::CreateOutcome::Created)
      return true;
    if (outcome != platform::CreateOutcome::Taken)
      break;
  }
  reason->Failed();
  return false;
}

// A flushed copy of the held source under a temporary name beside the
// destination. On failure nothing of it is left.
bool WriteCopyBeside(const Held &source, const char *sourcePath, const char *destination, SiblingName *name,
                     Held *copy, Reason *reason) {
  platform::InputFile from;
  if (!platform::OpenHeldForReading(source.entry, sourcePath, &from)) {
    reason->Failed();
    return false;
  }
  bool written = CreateCopyBeside(destination, name, &copy->entry, reason);
  if (written && !platform::CopyIntoHeldFile(from, &copy->entry)) {
    reason->Failed();
    platform::RemoveHeld(copy->entry, name->text());
    written = false;
  }
  platform::CloseInputFile(from);
  return written;
}

// What is at the destination when this call looks: nothing, or a file it
// may replace. False when what is there must not be replaced.
bool LookAt(const char *destination, const Held &source, const char *sourcePath, Held *found, bool *present,
            Reason *reason) {
  const platform::HoldOutcome looked = found->Hold(destination);
  *present = looked == platform::HoldOutcome::Held;
  if (looked == platform::HoldOutcome::Failed) {
    reason->Failed();
    return false;
  }
  if (!*present)
    return true;
  if (found->entry.kind == EntryKind::Directory) {
    reason->Refused(Verdict::DestinationIsDirectory);
    return false;
  }
  platform::Entry target;
  if (SameIdentity(found->entry.identity, source.entry.identity) ||
      (platform::QueryEntry(sourcePath, true, &target) &&
       SameIdentity(target.identity, found->entry.identity))) {
    reason->Refused(Verdict::SameFile);
    return false;
  }
  if (!platform::MayBeReplaced(destination)) {
    reason->Failed();
    return false;
  }
  return true;
}

// Takes this call's copy back from the destination after its source could
// not be removed: the file it replaced goes back over it in one step, or,
// where it replaced nothing, the copy is set aside and removed. Where even
// that fails nothing is deleted.
void TakeBack(const char *destination, const Held &copy, SetAsideFiles *replaced) {
  if (replaced->count() > 0) {
    replaced->PutBackOver(destination, &copy.entry);
    return;
  }
  SiblingName aside;
  if (Retried([&] { return SetAside(copy.entry, destination, &aside); }) == MoveOutcome::Moved)
    platform::RemoveHeld(copy.entry, aside.text());
}

// Puts `moved`, now named `movedName`, at the destination: a copy, or
// where files are not replaced in one step the source itself. With
// `overwrite`, what is there (the file first looked at, then whatever other
// callers put there meanwhile) is set aside first; without, anything there
// makes it fail. OtherVolume is left for the caller to answer.
MoveOutcome Place(const Held &source, const char *sourcePath, const char *destination, const Held &moved,
                  const char *movedName, Held *found, bool overwrite, SetAsideFiles *replaced,
                  Reason *reason) {
  bool present = found->held();
  for (uint32_t look = 0; look < LookAttempts; ++look) {
    if (present) {
      const MoveOutcome outcome = replaced->Take(found, destination);
      if (outcome != MoveOutcome::Moved && platform::Names(destination, found->entry)) {
        reason->Failed();
        return MoveOutcome::Failed;
      }
    }
    const MoveOutcome placed =
        Retried([&] { return platform::MoveHeld(moved.entry, movedName, destination); });
    if (placed == MoveOutcome::Moved || placed == MoveOutcome::OtherVolume)
      return placed;
    if (placed != MoveOutcome::Taken || !overwrite) {
      reason->Failed();
      return MoveOutcome::Failed;
    }
    if (!LookAt(destination, source, sourcePath, found, &present, reason))
      return MoveOutcome::Failed;
  }
  reason->Refused(Verdict::DestinationExists);
  return MoveOutcome::Failed;
}

// Another volume: copy, put the copy in place, then remove the source. Only
// a file travels this way. Until the source is gone every step is undone on
// failure, the replaced destination included. `replaced` may already hold
// files set aside for a rename that then proved to cross volumes.
TamvornBool CopyAcross(const Held &source, const char *sourcePath, const char *destination, Held *found,
                       bool overwrite, SetAsideFiles *replaced, Reason *reason) {
  if (source.entry.kind != EntryKind::File) {
    reason->Refused(Verdict::NotMovableAcross);
    return 0;
  }
  SiblingName copyName;
  Held copy;
  if (!WriteCopyBeside(source, sourcePath, destination, &copyName, &copy, reason))
    return 0;
  if (Place(source, sourcePath, destination, copy, copyName.text(), found, overwrite, replaced, reason) !=
      MoveOutcome::Moved) {
    platform::RemoveHeld(copy.entry, copyName.text());
    replaced->PutBackOver(destination, nullptr);
    return 0;
  }
  platform::FlushDirectoryOf(destination);
  if (!Remove(source.entry, sourcePath, reason)) {
    // Take the copy back rather than leave the file in two places.
    TakeBack(destination, copy, replaced);
    return 0;
  }
  replaced->RemoveAll();
  return 1;
}

// A directory cannot replace a file in one step, so the file is set aside
// while the directory takes its name.
TamvornBool MoveDirectoryOverFile(const Held &source, const char *sourcePath, const char *destination,
                                  Held *found, Reason *reason) {
  if (source.entry.identity.volume != found->entry.identity.volume) {
    reason->Refused(Verdict::NotMovableAcross);
    return 0;
  }
  SetAsideFiles replaced;
  if (replaced.Take(found, destination) != MoveOutcome::Moved) {
    reason->Failed();
    return 0;
  }
  if (platform::MoveHeld(source.entry, sourcePath, destination) != MoveOutcome::Moved) {
    reason->Failed();
    replaced.PutBackOver(destination, nullptr);
    return 0;
  }
  replaced.RemoveAll();
  return 1;
}

TamvornBool MoveWithoutReplacing(const Held &source, const char *sourcePath, const char *destination,
                                 Reason *reason) {
  const MoveOutcome outcome =
      Retried([&] { return platform::MoveHeld(source.entry, sourcePath, destination); });
  if (outcome == MoveOutcome::Moved)
    return 1;
  if (outcome == MoveOutcome::OtherVolume) {
    Held nothing;
    SetAsideFiles replaced;
    return CopyAcross(source, sourcePath, destination, &nothing, false, &replaced, reason);
  }
  reason->Failed();
  return 0;
}

// Where a held file cannot be replaced in one step: it is set aside, the
// source takes its name, and a newcomer in between is set aside in turn.
TamvornBool OverwriteBySettingAside(const Held &source, const char *sourcePath, const char *destination,
                                    Held *found, Reason *reason) {
  // A file on another volume is known to need the copy before anything is
  // set aside for a rename that cannot happen.
  SetAsideFiles replaced;
  if (source.entry.identity.volume != found->entry.identity.volume)
    return CopyAcross(source, sourcePath, destination, found, true, &replaced, reason);
  const MoveOutcome placed =
      Place(source, sourcePath, destination, source, sourcePath, found, true, &replaced, reason);
  if (placed == MoveOutcome::Moved) {
    replaced.RemoveAll();
    return 1;
  }
  replaced.PutBackOver(destination, nullptr);
  bool present = false;
  if (placed != MoveOutcome::OtherVolume || !LookAt(destination, source, sourcePath, found, &present, reason))
    return 0;
  // What could not be put back stays in `replaced`, to go with the rest.
  return CopyAcross(source, sourcePath, destination, found, true, &replaced, reason);
}

// A file takes a file's place within its volume in one step, replacing only
// the file looked at; another that arrives meanwhile is looked at in turn.
TamvornBool Overwrite(const Held &source, const char *sourcePath, const char *destination, Held *found,
                      Reason *reason) {
  if (!platform::ReplacesHeldFilesInOneStep && source.entry.kind != EntryKind::Directory)
    return OverwriteBySettingAside(source, sourcePath, destination, found, reason);
  bool present = true;
  for (uint32_t look = 0; look < LookAttempts; ++look) {
    if (!present)
      return MoveWithoutReplacing(source, sourcePath, destination, reason);
    if (source.entry.kind == EntryKind::Directory)
      return MoveDirectoryOverFile(source, sourcePath, destination, found, reason);
    const MoveOutcome outcome =
        Retried([&] { return platform::MoveHeldOver(source.entry, sourcePath, destination, found->entry); });
    if (outcome == MoveOutcome::Moved)
      return 1;
    if (outcome == MoveOutcome::OtherVolume) {
      SetAsideFiles replaced;
      return CopyAcross(source, sourcePath, destination, found, true, &replaced, reason);
    }
    if (outcome != MoveOutcome::Taken) {
      reason->Failed();
      return 0;
    }
    if (!LookAt(destination, source, sourcePath, found, &present, reason))
      return 0;
  }
  reason->Refused(Verdict::DestinationExists);
  return 0;
}

// Two names of one file, as a move between link and unlink leaves them:
// the move is finished by removing the source's name. The same name twice
// is told apart by setting the source aside: the destination then no longer
// names the file, which goes back.
TamvornBool FinishLinkedMove(const Held &source, const char *sourcePath, const char *destination,
                             Reason *reason) {
  SiblingName aside;
  if (source.entry.kind != EntryKind::File || source.entry.links < 2 ||
      SetAside(source.entry, sourcePath, &aside) != MoveOutcome::Moved) {
    reason->Refused(Verdict::SameFile);
    return 0;
  }
  if (!platform::Names(destination, source.entry)) {
    platform::MoveHeld(source.entry, aside.text(), sourcePath);
    reason->Refused(Verdict::SameFile);
    return 0;
  }
  if (platform::RemoveHeld(source.entry, aside.text()))
    return 1;
  reason->Failed();
  platform::MoveHeld(source.entry, aside.text(), sourcePath);
  return 0;
}

TamvornBool Move(const char *sourcePath, const char *destinationPath, bool overwrite, Reason *reason) {
  if (!IsUsablePath(sourcePath) || !IsUsablePath(destinationPath)) {
    reason->Refused(Verdict::InvalidArgument);
    return 0;
  }
  Held source;
  if (source.Hold(sourcePath) != platform::HoldOutcome::Held) {
    reason->Failed();
    return 0;
  }
  if (!overwrite) {
    // A one-off look is enough here: the move finished below checks again
    // through what it holds, and nothing is replaced otherwise.
    platform::Entry existing;
    if (platform::QueryEntry(destinationPath, false, &existing) &&
        SameIdentity(existing.identity, source.entry.identity))
      return FinishLinkedMove(source, sourcePath, destinationPath, reason);
    return MoveWithoutReplacing(source, sourcePath, destinationPath, reason);
  }
  Held found;
  const platform::HoldOutcome looked = found.Hold(destinationPath);
  if (looked == platform::HoldOutcome::Nothing)
    return MoveWithoutReplacing(source, sourcePath, destinationPath, reason);
  if (looked == platform::HoldOutcome::Failed) {
    reason->Failed();
    return 0;
  }
  if (SameIdentity(found.entry.identity, source.entry.identity))
    return FinishLinkedMove(source, sourcePath, destinationPath, reason);
  bool present = true;
  if (!LookAt(destinationPath, source, sourcePath, &found, &present, reason))
    return 0;
  return Overwrite(source, sourcePath, destinationPath, &found, reason);
}

} // namespace

TamvornBool MoveFileTo(const char *sourcePath, const char *destinationPath, TamvornBool overwrite) {
  Reason reason;
  const TamvornBool moved = Move(sourcePath, destinationPath, overwrite != 0, &reason);
  return reason.Answer(moved);
}

} // namespace tamvorn
