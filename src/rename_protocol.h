#ifndef TAMVORN_RENAME_PROTOCOL_H
#define TAMVORN_RENAME_PROTOCOL_H

// RenameFile's protocol. This header is the only place that orders the
// platform's steps; each step (platform.h) is one system call's worth of
// change with its guarantee stated there.
//
// Terms. The call holds what it works on: the source, the file found at the
// destination, and its copy (HeldEntry). A private name is a ".tamvorn-"
// name beside a path, created by this call and used by no other party.
//
// The rule. Nothing is replaced, set aside or removed before the call has
// shown that it is its own: every step that moves by name (POSIX) moves
// from a private name, or to one and then checks what arrived there
// (SetAsideHeld). The only name ever replaced is the destination, which the
// caller asked to replace, and only in one step where the platform has one.
//
// The steps.
//  1. Hold the source. With overwrite, hold what is at the destination and
//     refuse a directory, the source itself, or a protected file (Windows).
//  2. Same volume, a file: the source takes the destination in one step,
//     replacing the file there with overwrite, refusing one without.
//     The source is first staged at a private name beside the
//     destination, so that the step that replaces moves nothing but the
//     call's own file.
//  3. Same volume, a directory onto a file: the file is set aside to a
//     private name, the directory takes the free name, the file is removed.
//  4. Another volume (files only): a flushed copy under a private name
//     beside the destination; the source is set aside to a private name
//     beside itself (and on Windows marked for deletion), which shows that
//     it can go; the copy takes the destination in one step; the source is
//     removed.
//  5. A 1 comes only from the call's own completed step 2, 3 or 4.
//
// The undo. Until the step that makes the move, every earlier step is
// undone, each back into a free name and never over anything: the staged
// source goes back to its name, a file set aside goes back to the
// destination, the copy is removed. A 0 leaves the thread's error of the
// first real failure.
//
// The bounds. No loop runs more than NameAttempts names, and no call more
// than a fixed number of steps. Windows waits for a short-lived holder (a
// scanner) within 2 s for the steps up to the move and 2 s apart from them
// for the undo (WaitBudget), so the undo is never cut short.
//
// What a 0 may leave. Nothing, except where another party took a name
// while this call had freed it for an instant: a staged source, a file set
// aside, or a set-aside source whose name another party took meanwhile
// stays under its private name, the call's own file under one name.
// So does a staged source whose directory another party made unwritable, or
// renamed away, between the staging and its undo: steps name directories by
// path, so the undo cannot reach it.
// What a kill may leave. One of: the staged source under its private name
// beside the destination, its own name free (step 2); the file set aside
// under its private name (step 3); the copy under its private name, whole
// or partial, beside a source in place or set aside (step 4, before the
// copy takes the destination; Windows deletes a source marked for removal
// with the process, leaving the whole copy its only one); the copy at the
// destination and the source under its private name (step 4, after;
// Windows deletes the marked source with the process). The file a killed
// call replaced in one step is gone, as after a 1; every other file is
// under a name, a private name holding the only copy of some.
// What a 1 may leave. After step 4, a source whose removal failed once it
// was set aside (an I/O error) stays under its private name: the file is
// then under two names, and the call answers 1, the move being made.
//
// The protocol is written once, over `Steps`: a type whose static members
// are the platform's steps of platform.h under the same names. The library
// runs it over the system's (rename.cpp); the tests run it over a model
// file system that interleaves callers at every step.
#include "platform/platform.h"
#include "tamvorn.h"

namespace tamvorn::rename_protocol {

using platform::EntryKind;
using platform::ErrorCode;
using platform::HeldEntry;
using platform::MoveOutcome;
using platform::SameIdentity;
using platform::Verdict;

constexpr uint32_t NameAttempts = 64;

inline bool IsUsablePath(const char *path) { return path != nullptr && path[0] != '\0'; }

// The reason the call answers as it does: the first real failure's code,
// kept as it happens, or the verdict where nothing failed. A 0 never goes
// without a code.
template <typename Steps> class Reason {
public:
  // After a platform step reported a failure.
  void Failed() { Keep(Steps::LastSystemError()); }
  void Refused(Verdict verdict) { Keep(Steps::CodeFor(verdict)); }

  TamvornBool Answer(TamvornBool moved) const {
    ErrorCode code = moved ? Steps::CodeFor(Verdict::Done) : kept_ ? code_ : Steps::LastSystemError();
    if (!moved && code == 0)
      code = Steps::CodeFor(Verdict::Unexplained);
    Steps::LeaveThreadError(code);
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
template <typename Steps> class Held {
public:
  Held() = default;
  ~Held() { Steps::ReleaseEntry(&entry); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;

  platform::HoldOutcome Hold(const char *path, platform::WaitBudget *waits) {
    Steps::ReleaseEntry(&entry);
    return Steps::HoldEntry(path, &entry, waits);
  }
  bool held() const { return entry.handle != platform::NoFile; }
  void Release() { Steps::ReleaseEntry(&entry); }

  HeldEntry entry{platform::NoFile, EntryKind::Other, {0, 0}, 0, 0};
};

// A private name in the directory of another path, so that moving between
// the two stays on one volume: ".tamvorn-" and six letters or digits.
template <typename Steps> class PrivateName {
public:
  PrivateName() = default;
  ~PrivateName() { Steps::ReleaseMemory(text_); }
  PrivateName(const PrivateName &) = delete;
  PrivateName &operator=(const PrivateName &) = delete;

  bool Pick(const char *beside, uint32_t seed) {
    static const char Prefix[] = ".tamvorn-";
    constexpr size_t PrefixLength = sizeof(Prefix) - 1;
    constexpr size_t RandomLength = 6;
    const size_t directoryLength = Steps::DirectoryPartLength(beside);
    if (text_ == nullptr) {
      text_ = static_cast<char *>(Steps::AllocateMemory(directoryLength + PrefixLength + RandomLength + 1));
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

// Moves the held entry named `from` to a fresh private name beside
// `beside`, replacing nothing, and shows that the entry that arrived there
// is the held one.
template <typename Steps>
MoveOutcome SetAside(const HeldEntry &held, const char *from, const char *beside, PrivateName<Steps> *aside,
                     platform::WaitBudget *waits) {
  const uint32_t seed = Steps::NameSeed();
  for (uint32_t attempt = 0; attempt < NameAttempts; ++attempt) {
    if (!aside->Pick(beside, seed + attempt)) {
      Steps::LeaveThreadError(Steps::CodeFor(Verdict::OutOfMemory));
      return MoveOutcome::Failed;
    }
    const MoveOutcome outcome = Steps::SetAsideHeld(held, from, aside->text(), waits);
    if (outcome != MoveOutcome::Taken)
      return outcome;
  }
  return MoveOutcome::Taken;
}

// One call's state, from the paths it was given to what it holds.
template <typename Steps> struct MoveCall {
  const char *sourcePath;
  const char *destination;
  bool overwrite;
  Held<Steps> source;
  Held<Steps> found; // what was at the destination when the call looked, with overwrite
  Reason<Steps> reason;
  // The waits for holders of the steps up to the move, and apart from them
  // those of the undo, so that the undo is never cut short.
  platform::WaitBudget waits{platform::CallWaitLimitMs, 0};
  platform::WaitBudget undoWaits{platform::CallWaitLimitMs, 0};
};

// What is at the destination may be replaced: it is no directory, not the
// source itself, and not protected by the platform.
template <typename Steps> bool MayReplaceFound(MoveCall<Steps> *call) {
  if (call->found.entry.kind == EntryKind::Directory) {
    call->reason.Refused(Verdict::DestinationIsDirectory);
    return false;
  }
  platform::Entry target;
  if (SameIdentity(call->found.entry.identity, call->source.entry.identity) ||
      (Steps::QueryEntry(call->sourcePath, true, &target, &call->waits) &&
       SameIdentity(target.identity, call->found.entry.identity))) {
    call->reason.Refused(Verdict::SameFile);
    return false;
  }
  if (!Steps::MayBeReplaced(call->destination, &call->waits)) {
    call->reason.Failed();
    return false;
  }
  return true;
}

// The held `moved`, named `from`, takes the destination in one step:
// replacing the file there, or only into a free name.
template <typename Steps>
MoveOutcome TakeDestination(MoveCall<Steps> *call, const HeldEntry &moved, const char *from, bool replacing) {
  if (replacing) {
    // The call's own hold on the found file would stand in the way of
    // replacing it (Windows).
    call->found.Release();
    return Steps::ReplaceWithHeld(moved, from, call->destination, &call->waits);
  }
  return Steps::MoveHeld(moved, from, call->destination, &call->waits);
}

// Step 2: the source takes the destination within its volume. It is staged
// at a private name beside the destination first, so that the step that
// replaces moves nothing but the call's own file (POSIX moves by name, and
// so does wine's rename through a handle); it goes back to its own name
// when the move fails.
template <typename Steps> MoveOutcome PlaceSource(MoveCall<Steps> *call, bool replacing) {
  const HeldEntry &source = call->source.entry;
  PrivateName<Steps> staged;
  MoveOutcome outcome = SetAside(source, call->sourcePath, call->destination, &staged, &call->waits);
  if (outcome != MoveOutcome::Moved)
    return outcome == MoveOutcome::Taken ? MoveOutcome::Failed : outcome;
  outcome = TakeDestination(call, source, staged.text(), replacing);
  if (outcome != MoveOutcome::Moved) {
    call->reason.Failed();
    Steps::MoveHeld(source, staged.text(), call->sourcePath, &call->undoWaits);
  }
  return outcome;
}

// A flushed copy of the held source under a private name beside the
// destination. On failure nothing of it is left.
template <typename Steps> bool WriteCopy(MoveCall<Steps> *call, PrivateName<Steps> *name, Held<Steps> *copy) {
  platform::InputFile from;
  if (!Steps::OpenHeldForReading(call->source.entry, call->sourcePath, &from, &call->waits)) {
    call->reason.Failed();
    return false;
  }
  const uint32_t seed = Steps::NameSeed();
  platform::CreateOutcome created = platform::CreateOutcome::Taken;
  for (uint32_t attempt = 0; attempt < NameAttempts && created == platform::CreateOutcome::Taken; ++attempt) {
    if (!name->Pick(call->destination, seed + attempt)) {
      Steps::LeaveThreadError(Steps::CodeFor(Verdict::OutOfMemory));
      created = platform::CreateOutcome::Failed;
      break;
    }
    created = Steps::CreateHeldFile(name->text(), &copy->entry, &call->waits);
  }
  bool written = created == platform::CreateOutcome::Created;
  if (!written)
    call->reason.Failed();
  if (written && !Steps::CopyIntoHeldFile(from, &copy->entry)) {
    call->reason.Failed();
    Steps::RemoveHeld(copy->entry, name->text(), &call->undoWaits);
    written = false;
  }
  Steps::CloseInputFile(from);
  return written;
}

// Step 4's proof that the source can go: it is set aside to a private name
// beside itself and, where the platform can, marked for removal. Undone
// by CancelSourceRemoval.
template <typename Steps> bool PrepareSourceRemoval(MoveCall<Steps> *call, PrivateName<Steps> *aside) {
  const HeldEntry &source = call->source.entry;
  if (SetAside(source, call->sourcePath, call->sourcePath, aside, &call->waits) != MoveOutcome::Moved) {
    call->reason.Failed();
    return false;
  }
  if (Steps::MarkForRemoval(source, &call->waits))
    return true;
  call->reason.Failed();
  Steps::MoveHeld(source, aside->text(), call->sourcePath, &call->undoWaits);
  return false;
}

template <typename Steps> void CancelSourceRemoval(MoveCall<Steps> *call, const PrivateName<Steps> &aside) {
  Steps::UnmarkForRemoval(call->source.entry, &call->undoWaits);
  Steps::MoveHeld(call->source.entry, aside.text(), call->sourcePath, &call->undoWaits);
}

// Step 4: another volume. Only a file travels this way.
template <typename Steps> TamvornBool CopyAcross(MoveCall<Steps> *call) {
  if (call->source.entry.kind != EntryKind::File) {
    call->reason.Refused(Verdict::NotMovableAcross);
    return 0;
  }
  PrivateName<Steps> copyName;
  Held<Steps> copy;
  if (!WriteCopy(call, &copyName, &copy))
    return 0;
  PrivateName<Steps> sourceAside;
  if (!PrepareSourceRemoval(call, &sourceAside)) {
    Steps::RemoveHeld(copy.entry, copyName.text(), &call->undoWaits);
    return 0;
  }
  const MoveOutcome placed = TakeDestination(call, copy.entry, copyName.text(), call->overwrite);
  if (placed != MoveOutcome::Moved) {
    if (placed == MoveOutcome::Taken)
      call->reason.Refused(Verdict::DestinationExists);
    else
      call->reason.Failed();
    CancelSourceRemoval(call, sourceAside);
    Steps::RemoveHeld(copy.entry, copyName.text(), &call->undoWaits);
    return 0;
  }
  Steps::FlushDirectoryOf(call->destination);
  if (!Steps::RemoveMarked(call->source.entry, sourceAside.text(), &call->waits))
    call->reason.Failed();
  return 1;
}

// Step 2 and, where the volumes differ, step 4.
template <typename Steps> TamvornBool MoveOrCopy(MoveCall<Steps> *call, bool replacing) {
  const MoveOutcome outcome = PlaceSource(call, replacing);
  if (outcome == MoveOutcome::Moved)
    return 1;
  if (outcome == MoveOutcome::OtherVolume)
    return CopyAcross(call);
  call->reason.Failed();
  return 0;
}

// Step 3: a directory cannot replace a file in one step, so the file is set
// aside while the directory takes its name.
template <typename Steps> TamvornBool MoveDirectoryOverFile(MoveCall<Steps> *call) {
  const HeldEntry &found = call->found.entry;
  if (call->source.entry.identity.volume != found.identity.volume) {
    call->reason.Refused(Verdict::NotMovableAcross);
    return 0;
  }
  PrivateName<Steps> aside;
  if (SetAside(found, call->destination, call->destination, &aside, &call->waits) != MoveOutcome::Moved) {
    call->reason.Failed();
    return 0;
  }
  if (PlaceSource(call, false) != MoveOutcome::Moved) {
    call->reason.Failed();
    Steps::MoveHeld(found, aside.text(), call->destination, &call->undoWaits);
    return 0;
  }
  Steps::RemoveHeld(found, aside.text(), &call->waits);
  return 1;
}

// Two names of one file, as a move between link and unlink leaves them:
// the move is finished by removing the source's name. The same name twice
// is told apart by setting the source aside: the destination then no longer
// names the file, which goes back.
template <typename Steps> TamvornBool FinishLinkedMove(MoveCall<Steps> *call) {
  const HeldEntry &source = call->source.entry;
  PrivateName<Steps> aside;
  if (source.kind != EntryKind::File || source.links < 2 ||
      SetAside(source, call->sourcePath, call->sourcePath, &aside, &call->waits) != MoveOutcome::Moved) {
    call->reason.Refused(Verdict::SameFile);
    return 0;
  }
  if (!Steps::Names(call->destination, source, &call->waits)) {
    Steps::MoveHeld(source, aside.text(), call->sourcePath, &call->undoWaits);
    call->reason.Refused(Verdict::SameFile);
    return 0;
  }
  if (Steps::RemoveHeld(source, aside.text(), &call->waits))
    return 1;
  call->reason.Failed();
  Steps::MoveHeld(source, aside.text(), call->sourcePath, &call->undoWaits);
  return 0;
}

// Step 1, then the step that fits what was found.
template <typename Steps> TamvornBool Move(MoveCall<Steps> *call) {
  if (!IsUsablePath(call->sourcePath) || !IsUsablePath(call->destination)) {
    call->reason.Refused(Verdict::InvalidArgument);
    return 0;
  }
  if (call->source.Hold(call->sourcePath, &call->waits) != platform::HoldOutcome::Held) {
    call->reason.Failed();
    return 0;
  }
  platform::Entry existing;
  const bool present = Steps::QueryEntry(call->destination, false, &existing, &call->waits);
  if (!call->overwrite) {
    // A one-off look is enough here: the move below refuses an existing
    // name itself, and nothing is replaced otherwise.
    if (present && SameIdentity(existing.identity, call->source.entry.identity))
      return FinishLinkedMove(call);
    if (present) {
      call->reason.Refused(Verdict::DestinationExists);
      return 0;
    }
    return MoveOrCopy(call, false);
  }
  const platform::HoldOutcome looked = call->found.Hold(call->destination, &call->waits);
  if (looked == platform::HoldOutcome::Nothing)
    return MoveOrCopy(call, false);
  if (looked == platform::HoldOutcome::Failed) {
    call->reason.Failed();
    return 0;
  }
  if (SameIdentity(call->found.entry.identity, call->source.entry.identity))
    return FinishLinkedMove(call);
  if (!MayReplaceFound(call))
    return 0;
  if (call->source.entry.kind == EntryKind::Directory)
    return MoveDirectoryOverFile(call);
  // A file on another volume is known to need the copy before anything is
  // staged for a rename that cannot happen.
  if (call->source.entry.identity.volume != call->found.entry.identity.volume)
    return CopyAcross(call);
  return MoveOrCopy(call, true);
}

// The whole of RenameFile over `Steps`: 1 exactly when the move succeeded,
// with the reason left as the thread's error.
template <typename Steps>
TamvornBool MoveFileWith(const char *sourcePath, const char *destinationPath, bool overwrite) {
  MoveCall<Steps> call{sourcePath,
                       destinationPath,
                       overwrite,
                       {},
                       {},
                       {},
                       {platform::CallWaitLimitMs, 0},
                       {platform::CallWaitLimitMs, 0}};
  const TamvornBool moved = Move(&call);
  return call.reason.Answer(moved);
}

} // namespace tamvorn::rename_protocol

#endif
