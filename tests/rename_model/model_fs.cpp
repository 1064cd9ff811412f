/*
 * An in-memory file system on which the rename protocol runs beside the operations of rival
 * programs. Names map to indices in a list of inodes, and a held entry is a slot in a handle table
 * that leads to an inode, so a held file is still known after its name changes. RenameOn runs the
 * protocol over ModelSteps, whose methods call Step between a check and the act that rests on it,
 * where the scheduler can come in. The functions in `other` change the same state outside the
 * protocol. UseFileSystem has to come first, because the steps work on the one current file
 * system.
 */
#include "model_fs.h"

#include <errno.h>
#include <stdlib.h>

#include "rename_protocol.h"
#include "scheduler.h"

namespace tamvorn::testing::model {
namespace {

using platform::CreateOutcome;
using platform::EntryKind;
using platform::HeldEntry;
using platform::HoldOutcome;
using platform::MoveOutcome;

// Not owned. Fs() dereferences it unchecked, so a file system must be installed and outlive the
// steps that run on it.
FileSystem *current = nullptr;
// One for each thread, as errno is, so an actor on another thread cannot overwrite the error this
// one is about to report.
thread_local uint32_t lastError = 0;
thread_local uint32_t seeds = 0;

// Without a scheduler, as in a lone call outside a run, this does nothing and the caller simply
// goes on.
void Step() {
  if (Scheduler *scheduler = CurrentScheduler())
    scheduler->Step();
}

// Lets a check read `condition || Fail(code)`: the code is recorded only when the condition is
// false, and the whole expression is then false too.
bool Fail(uint32_t error) {
  lastError = error;
  return false;
}

MoveOutcome Outcome(MoveOutcome outcome, uint32_t error) {
  lastError = error;
  return outcome;
}

// The index of the inode that `path` names, or -1 for a free name; test the sign before indexing
// with it.
int At(const std::string &path) {
  const auto found = Fs().names.find(path);
  return found == Fs().names.end() ? -1 : found->second;
}

// The first component counts as the volume: "/a/x/f" gives "/a". The search starts at 1 to get
// past the leading slash.
std::string VolumeOf(const std::string &path) { return path.substr(0, path.find('/', 1)); }

// `held` must carry a slot that NewHandle gave out. A slot reads -1 once ReleaseEntry has been
// through it.
int InodeOf(const HeldEntry &held) { return Fs().handles[static_cast<size_t>(held.handle)]; }

int LinksOf(int inode) {
  int links = 0;
  for (const auto &[name, at] : Fs().names)
    links += at == inode ? 1 : 0;
  return links;
}

// A name goes; the file with it when it was its last.
void Unname(const std::string &path, int actor = CurrentActor()) {
  // The inode stays in the list even when its last name goes, since names and handles store
  // indices into that list; only the loss is logged, against `actor`.
  const int inode = At(path);
  Fs().names.erase(path);
  if (inode >= 0 && LinksOf(inode) == 0)
    Fs().losses.push_back({actor, Fs().inodes[static_cast<size_t>(inode)].content});
}

// Whatever `path` named before is overwritten without a loss being logged, so callers that replace
// a file call Unname on the target first.
void Name(const std::string &path, int inode) {
  Fs().names[path] = inode;
  Fs().arrivals.push_back({CurrentActor(), path, Fs().inodes[static_cast<size_t>(inode)].content});
  if (Fs().kind == Kind::Windows)
    Fs().inodes[static_cast<size_t>(inode)].number = Fs().nextNumber++; // FAT numbers it afresh
}

bool MayChangeNames(const std::string &path) {
  return Fs().unwritableDirs.count(DirectoryOf(path)) == 0 || Fail(EACCES);
}

// The first test keeps a free name, which is -1, from matching a released slot, which is -1 as
// well.
bool IsHeld(const HeldEntry &held, const std::string &path) {
  return At(path) >= 0 && At(path) == InodeOf(held);
}

// rename(2): replaces a file, never a directory; `noReplace` as RENAME_NOREPLACE.
MoveOutcome RenameName(const std::string &from, const std::string &to, bool noReplace) {
  if (!MayChangeNames(from) || !MayChangeNames(to))
    return MoveOutcome::Failed;
  const int moved = At(from);
  if (moved < 0)
    return Outcome(MoveOutcome::Failed, ENOENT);
  if (VolumeOf(from) != VolumeOf(to))
    return Outcome(MoveOutcome::OtherVolume, EXDEV);
  const int there = At(to);
  // Both names stay although the answer is Moved, as rename(2) does for two links to one file.
  // ConfirmMoved looks for the name left behind.
  if (there == moved)
    return MoveOutcome::Moved;
  if (there >= 0 && noReplace)
    return Outcome(MoveOutcome::Taken, EEXIST);
  if (there >= 0 && Fs().inodes[static_cast<size_t>(there)].kind == EntryKind::Directory)
    return Outcome(MoveOutcome::Failed, EISDIR);
  if (there >= 0)
    Unname(to);
  // Erased directly: Unname would find the moving file without a name for a moment and log it as
  // lost.
  Fs().names.erase(from);
  Name(to, moved);
  return MoveOutcome::Moved;
}

// The turn that the library's callers take at a directory on FUSE (flock),
// released however the step ends, a kill included.
class Turn {
public:
  // The turn belongs to the directory of `path`, so callers working in different directories do
  // not wait for each other.
  explicit Turn(const std::string &path) : directory_(DirectoryOf(path)) {
    if (Scheduler *scheduler = CurrentScheduler()) // a lone call outside a run has every turn
      scheduler->WaitUntil([this] { return Fs().turns.count(directory_) == 0; });
    Fs().turns[directory_] = CurrentActor();
  }
  ~Turn() { Fs().turns.erase(directory_); }

private:
  std::string directory_;
};

// A rename between two names of one file does nothing: where both still
// name the held file, the private name goes, which leaves the file at `to`.
MoveOutcome ConfirmMoved(const HeldEntry &held, const std::string &from, const std::string &to) {
  // Three results are possible. Held file at `to`: moved, once a leftover `from` is gone. At
  // `from` only: Failed, so Retried starts over. At neither: the rename took effect and a rival
  // has since moved or removed the file, which still counts as moved.
  Step();
  const bool left = IsHeld(held, from);
  if (IsHeld(held, to)) {
    if (left) {
      Step();
      Unname(from);
    }
    return MoveOutcome::Moved;
  }
  return left ? Outcome(MoveOutcome::Failed, ESTALE) : MoveOutcome::Moved;
}

// Stricter than ConfirmMoved: unless the held file itself is at `to`, the rename by name may have
// carried off a rival's file, which is then put back.
MoveOutcome ConfirmSetAside(const HeldEntry &held, const std::string &from, const std::string &to) {
  Step();
  if (IsHeld(held, to))
    return MoveOutcome::Moved;
  Step();
  // Put back without replacing, so a file that has meanwhile arrived at `from` is kept and the
  // other one stays at `to`. The result is ignored, and ESTALE overwrites any error it left.
  RenameName(to, from, true);
  return Outcome(MoveOutcome::Failed, ESTALE);
}

// POSIX: a check, then a rename by name, then the confirmation; on FUSE the
// check of a free name and the rename within a turn.
MoveOutcome MoveByName(const HeldEntry &held, const std::string &from, const std::string &to, bool setAside) {
  Step();
  if (!IsHeld(held, from))
    return Outcome(MoveOutcome::Failed, ESTALE);
  MoveOutcome outcome;
  if (Fs().kind == Kind::Fuse) {
    // Lives until the return, so the confirmation below also runs within the turn. Only the
    // directory of `to` is taken, not that of `from`.
    const Turn turn(to);
    Step();
    // Checked again because the wait for the turn may have let a rival change `from` since the
    // first check.
    if (!IsHeld(held, from))
      return Outcome(MoveOutcome::Failed, ESTALE);
    Step();
    if (At(to) >= 0)
      return Outcome(MoveOutcome::Taken, EEXIST);
    Step();
    // A plain replacing rename: on FUSE the look at `to` above stands in for RENAME_NOREPLACE. The
    // turn keeps out other callers that take turns, but the functions in `other` take none.
    outcome = RenameName(from, to, false);
    if (outcome != MoveOutcome::Moved)
      return outcome;
    return setAside ? ConfirmSetAside(held, from, to) : ConfirmMoved(held, from, to);
  }
  Step();
  // Here the test for a free name and the rename are one step, so no turn is needed to keep a
  // rival's file at `to`.
  outcome = RenameName(from, to, true);
  if (outcome != MoveOutcome::Moved)
    return outcome;
  return setAside ? ConfirmSetAside(held, from, to) : ConfirmMoved(held, from, to);
}

// POSIX: a check, then a rename replacing what is there, on FUSE within a
// turn.
MoveOutcome ReplaceByName(const HeldEntry &held, const std::string &from, const std::string &to) {
  Step();
  if (!IsHeld(held, from))
    return Outcome(MoveOutcome::Failed, ESTALE);
  if (Fs().kind == Kind::Fuse) {
    const Turn turn(to);
    Step();
    const MoveOutcome outcome = RenameName(from, to, false);
    return outcome == MoveOutcome::Moved ? ConfirmMoved(held, from, to) : outcome;
  }
  Step();
  const MoveOutcome outcome = RenameName(from, to, false);
  return outcome == MoveOutcome::Moved ? ConfirmMoved(held, from, to) : outcome;
}

// As the POSIX platform tries a move again that a rival held up.
template <typename Move> MoveOutcome Retried(Move move) {
  // Starts as Failed so that the first attempt runs. Only Failed is tried again, at most three
  // times in all; Taken and OtherVolume end the loop at once. Each attempt repeats its check of
  // `from`, since the move is called afresh.
  MoveOutcome outcome = MoveOutcome::Failed;
  for (int attempt = 0; attempt < 3 && outcome == MoveOutcome::Failed; ++attempt)
    outcome = move();
  return outcome;
}

bool OpenByOthers(int inode) {
  const Inode &file = Fs().inodes[static_cast<size_t>(inode)];
  return file.holders > 0;
}

// Windows: the rename goes by the handle, to the held file wherever it is.
MoveOutcome MoveByHandle(const HeldEntry &held, const std::string &from, const std::string &to,
                         bool replacing) {
  Step();
  if (!IsHeld(held, from))
    return Outcome(MoveOutcome::Failed, ENOENT);
  Step();
  // The file is looked up anew after the step: if a rival has renamed it from `from` to another
  // name by now, that name is the one that moves. With several names, the last in map order is
  // taken.
  const int moved = InodeOf(held);
  std::string name;
  for (const auto &[path, at] : Fs().names)
    if (at == moved)
      name = path;
  if (name.empty() || Fs().inodes[static_cast<size_t>(moved)].deletePending)
    return Outcome(MoveOutcome::Failed, EACCES);
  if (OpenByOthers(moved))
    return Outcome(MoveOutcome::Failed, EBUSY);
  if (!MayChangeNames(name) || !MayChangeNames(to))
    return MoveOutcome::Failed;
  if (VolumeOf(name) != VolumeOf(to))
    return Outcome(MoveOutcome::OtherVolume, EXDEV);
  const int there = At(to);
  if (there >= 0 && !replacing)
    return Outcome(MoveOutcome::Taken, EEXIST);
  if (there >= 0) {
    // The target has to be a file that nobody has open and that is not on its way out. A `to` that
    // names the held file itself is refused as well, since that file has a handle.
    const Inode &target = Fs().inodes[static_cast<size_t>(there)];
    if (target.kind == EntryKind::Directory || target.handles > 0 || target.holders > 0 ||
        target.deletePending)
      return Outcome(MoveOutcome::Failed, EACCES);
    Unname(to);
  }
  // As in RenameName, erased without Unname so that the moving file is not logged as lost.
  Fs().names.erase(name);
  Name(to, moved);
  return MoveOutcome::Moved;
}

// Windows: a delete-pending file goes with its last handle.
void CloseHandleOf(int inode) {
  Inode &file = Fs().inodes[static_cast<size_t>(inode)];
  if (--file.handles > 0 || !file.deletePending)
    return;
  // Collected first, because Unname erases from the map that the loop above walks.
  std::vector<std::string> names;
  for (const auto &[path, at] : Fs().names)
    if (at == inode)
      names.push_back(path);
  // The loss goes to the actor that asked for the deletion, not to the one whose close happened to
  // be the last.
  for (const std::string &path : names)
    Unname(path, file.pendingBy);
}

// Records the file's number and link count as they are now; later changes do not reach `held`.
// Slots are appended and not reused, so a released slot cannot come to mean another file.
int NewHandle(int inode, HeldEntry *held) {
  Inode &file = Fs().inodes[static_cast<size_t>(inode)];
  ++file.handles;
  Fs().handles.push_back(inode);
  *held = {static_cast<intptr_t>(Fs().handles.size() - 1),
           file.kind,
           {0, file.number},
           static_cast<uint32_t>(LinksOf(inode)),
           0};
  return inode;
}

} // namespace

void UseFileSystem(FileSystem *fs) { current = fs; }
FileSystem &Fs() { return *current; }

std::string DirectoryOf(const std::string &path) { return path.substr(0, path.rfind('/')); }

// Sets the name directly, with no entry in `arrivals` and no loss logged for a file already there.
// The callers below first check that the name is free.
int FileSystem::Create(const std::string &path, const std::string &content, EntryKind kind) {
  Inode inode;
  inode.content = content;
  inode.kind = kind;
  inode.number = nextNumber++;
  inodes.push_back(inode);
  names[path] = static_cast<int>(inodes.size() - 1);
  return names[path];
}

// Directories are left out, and a file with two names appears under both.
std::map<std::string, std::string> FileSystem::Contents() const {
  std::map<std::string, std::string> contents;
  for (const auto &[path, inode] : names)
    if (inodes[static_cast<size_t>(inode)].kind == EntryKind::File)
      contents[path] = inodes[static_cast<size_t>(inode)].content;
  return contents;
}

// A file that nobody has open gets a new number, so an identity noted earlier no longer matches
// it, while an open file keeps its own.
void FileSystem::DropCaches() {
  for (Inode &inode : inodes)
    if (inode.handles == 0)
      inode.number = nextNumber++;
}

template <Kind K> void *ModelSteps<K>::AllocateMemory(size_t size) { return malloc(size); }
template <Kind K> void ModelSteps<K>::ReleaseMemory(void *memory) { free(memory); }
// Counts the slash: "/a/f" gives 3. Without a slash, npos + 1 wraps to 0.
template <Kind K> size_t ModelSteps<K>::DirectoryPartLength(const char *path) {
  return std::string(path).rfind('/') + 1;
}
// `seeds` goes up with each call, so one actor gets a new value every time: actor 0 on a fresh
// thread gets 7919, then 112648.
template <Kind K> uint32_t ModelSteps<K>::NameSeed() {
  return static_cast<uint32_t>(CurrentActor() + 1) * 7919u + seeds++ * 104729u;
}
template <Kind K> platform::ErrorCode ModelSteps<K>::LastSystemError() { return lastError; }
template <Kind K> void ModelSteps<K>::LeaveThreadError(platform::ErrorCode code) { lastError = code; }
template <Kind K> platform::ErrorCode ModelSteps<K>::CodeFor(platform::Verdict verdict) {
  switch (verdict) {
  case platform::Verdict::Done:
    return 0;
  case platform::Verdict::DestinationIsDirectory:
    return EISDIR;
  case platform::Verdict::NotMovableAcross:
    return EXDEV;
  case platform::Verdict::OutOfMemory:
    return ENOMEM;
  case platform::Verdict::Unexplained:
    return EIO;
  case platform::Verdict::InvalidArgument:
    return EINVAL;
  default:
    return EEXIST;
  }
}

template <Kind K>
bool ModelSteps<K>::QueryEntry(const char *path, bool, platform::Entry *entry, platform::WaitBudget *) {
  Step();
  const int inode = At(path);
  if (inode < 0)
    return Fail(ENOENT);
  const Inode &file = Fs().inodes[static_cast<size_t>(inode)];
  *entry = {file.kind, {0, file.number}};
  return true;
}

// Only a rival's hold stands in the way here. A free name passes, and on the other kinds an open
// file can be replaced anyway.
template <Kind K> bool ModelSteps<K>::MayBeReplaced(const char *path, platform::WaitBudget *) {
  if (K != Kind::Windows)
    return true;
  Step();
  const int inode = At(path);
  return inode < 0 || !OpenByOthers(inode) || Fail(EBUSY);
}

// On Windows a file that a rival holds, or that is waiting to be deleted, cannot be opened. A
// successful hold also logs the content in `sources` as it was at that moment.
template <Kind K>
HoldOutcome ModelSteps<K>::HoldEntry(const char *path, HeldEntry *held, platform::WaitBudget *) {
  Step();
  const int inode = At(path);
  if (inode < 0) {
    lastError = ENOENT;
    return HoldOutcome::Nothing;
  }
  const Inode &file = Fs().inodes[static_cast<size_t>(inode)];
  if (K == Kind::Windows && (file.holders > 0 || file.deletePending)) {
    lastError = file.deletePending ? EACCES : EBUSY;
    return HoldOutcome::Failed;
  }
  NewHandle(inode, held);
  Fs().sources.emplace(CurrentActor(), file.content);
  return HoldOutcome::Held;
}

// Safe to repeat, as the handle is set to NoFile. On Windows this is also where a file marked for
// removal really goes, if no other handle is left.
template <Kind K> void ModelSteps<K>::ReleaseEntry(HeldEntry *held) {
  if (held->handle == platform::NoFile)
    return;
  const int inode = InodeOf(*held);
  Fs().handles[static_cast<size_t>(held->handle)] = -1;
  held->handle = platform::NoFile;
  CloseHandleOf(inode);
}

template <Kind K> bool ModelSteps<K>::Names(const char *path, const HeldEntry &held, platform::WaitBudget *) {
  Step();
  return IsHeld(held, path) || Fail(ESTALE);
}

template <Kind K>
MoveOutcome ModelSteps<K>::MoveHeld(const HeldEntry &held, const char *from, const char *to,
                                    platform::WaitBudget *) {
  if (K == Kind::Windows)
    return MoveByHandle(held, from, to, false);
  return Retried([&] { return MoveByName(held, from, to, false); });
}

template <Kind K>
MoveOutcome ModelSteps<K>::SetAsideHeld(const HeldEntry &held, const char *from, const char *to,
                                        platform::WaitBudget *) {
  if (K == Kind::Windows)
    return MoveByHandle(held, from, to, false);
  return Retried([&] { return MoveByName(held, from, to, true); });
}

template <Kind K>
MoveOutcome ModelSteps<K>::ReplaceWithHeld(const HeldEntry &held, const char *from, const char *to,
                                           platform::WaitBudget *) {
  if (K == Kind::Windows)
    return MoveByHandle(held, from, to, true);
  return Retried([&] { return ReplaceByName(held, from, to); });
}

// On Windows this only marks the file: its name stays until the last handle closes. Elsewhere the
// name is removed in a later step than the check, so what goes is whatever `path` names by then.
template <Kind K>
bool ModelSteps<K>::RemoveHeld(const HeldEntry &held, const char *path, platform::WaitBudget *) {
  if (K == Kind::Windows)
    return MarkForRemoval(held, nullptr);
  Step();
  if (!IsHeld(held, path))
    return Fail(ESTALE);
  Step();
  if (!MayChangeNames(path))
    return false;
  if (At(path) < 0)
    return Fail(ENOENT);
  Unname(path);
  return true;
}

// A no-op that succeeds on POSIX, where RemoveMarked does the work. On Windows each of the file's
// names must be in a writable directory, since all of them go with it.
template <Kind K> bool ModelSteps<K>::MarkForRemoval(const HeldEntry &held, platform::WaitBudget *) {
  if (K != Kind::Windows)
    return true;
  Step();
  Inode &file = Fs().inodes[static_cast<size_t>(InodeOf(held))];
  if (file.holders > 0)
    return Fail(EBUSY);
  for (const auto &[path, at] : Fs().names)
    if (at == InodeOf(held) && !MayChangeNames(path))
      return false;
  file.deletePending = true;
  // Kept for CloseHandleOf, which may run on another actor's behalf.
  file.pendingBy = CurrentActor();
  return true;
}

// Has to come before the last handle closes, because CloseHandleOf then removes the names of a
// file still marked.
template <Kind K> void ModelSteps<K>::UnmarkForRemoval(const HeldEntry &held, platform::WaitBudget *) {
  if (K != Kind::Windows)
    return;
  Step();
  Fs().inodes[static_cast<size_t>(InodeOf(held))].deletePending = false;
}

// On Windows nothing is left to do: the mark is set and the file goes when its handles close.
template <Kind K>
bool ModelSteps<K>::RemoveMarked(const HeldEntry &held, const char *path, platform::WaitBudget *) {
  return K == Kind::Windows || RemoveHeld(held, path, nullptr);
}

template <Kind K>
CreateOutcome ModelSteps<K>::CreateHeldFile(const char *path, HeldEntry *file, platform::WaitBudget *) {
  Step();
  if (!MayChangeNames(path))
    return CreateOutcome::Failed;
  if (At(path) >= 0) {
    lastError = EEXIST;
    return CreateOutcome::Taken;
  }
  // Created and opened within one step, so no rival can hold or replace the new file before it has
  // a handle.
  NewHandle(Fs().Create(path, ""), file);
  return CreateOutcome::Created;
}

// The input handle is the inode's index itself, not a slot in the handle table. It adds nothing to
// the file's count of handles, which is why CloseInputFile has nothing to undo.
template <Kind K>
bool ModelSteps<K>::OpenHeldForReading(const HeldEntry &held, const char *path, platform::InputFile *file,
                                       platform::WaitBudget *) {
  Step();
  if (!IsHeld(held, path))
    return Fail(ESTALE);
  file->handle = InodeOf(held);
  return true;
}

// The whole content is copied in a single step. `from.handle` indexes the inodes directly, whereas
// `to` goes through the handle table.
template <Kind K> bool ModelSteps<K>::CopyIntoHeldFile(platform::InputFile from, HeldEntry *to) {
  Step();
  Fs().inodes[static_cast<size_t>(InodeOf(*to))].content =
      Fs().inodes[static_cast<size_t>(from.handle)].content;
  return true;
}

template <Kind K> void ModelSteps<K>::CloseInputFile(platform::InputFile) {}
template <Kind K> void ModelSteps<K>::FlushDirectoryOf(const char *) {}

// The members are defined in this source file, so each kind is instantiated here for use
// elsewhere. A new kind needs a line here and a case in RenameOn.
template struct ModelSteps<Kind::Linux>;
template struct ModelSteps<Kind::Fuse>;
template struct ModelSteps<Kind::Windows>;

namespace other {

bool CreateIfMissing(const std::string &path, const std::string &content) {
  Step();
  if (At(path) >= 0)
    return false;
  Fs().Create(path, content);
  return true;
}

// The check and the rename share one step, so nothing comes between them, unlike the protocol's
// own moves on POSIX.
void RenameOver(const std::string &from, const std::string &to) {
  Step();
  const int there = At(to);
  if (Fs().kind == Kind::Windows && there >= 0) {
    const Inode &target = Fs().inodes[static_cast<size_t>(there)];
    if (target.handles > 0 || target.holders > 0 || target.deletePending)
      return; // refused: the file is open
  }
  RenameName(from, to, false);
}

// A second name of the file at `from` put over `to`, as link to a name of
// its own and a rename over `to` leave it.
void LinkOver(const std::string &from, const std::string &to) {
  Step();
  const int linked = At(from), there = At(to);
  if (linked < 0 || there == linked ||
      (there >= 0 && Fs().inodes[static_cast<size_t>(there)].kind == EntryKind::Directory))
    return;
  // A file already at `to` is unnamed first, so that its loss is logged if this was its last name.
  // `from` keeps its name, and the file ends up with one more link.
  if (there >= 0)
    Unname(to);
  Name(to, linked);
}

void Remove(const std::string &path) {
  Step();
  const int inode = At(path);
  if (inode < 0)
    return;
  Inode &file = Fs().inodes[static_cast<size_t>(inode)];
  // With a caller's handle open on Windows, the name remains until CloseHandleOf sees the last
  // handle go. Without one, the name goes at once, as it does on the other kinds.
  if (Fs().kind == Kind::Windows && file.handles > 0) {
    file.deletePending = true; // the callers' handles share deletion
    file.pendingBy = CurrentActor();
    return;
  }
  Unname(path);
}

// Does nothing for a free name or while a caller has the file open. The count matters only to the
// Windows paths; on Linux and FUSE a held file is moved and removed as usual.
void Hold(const std::string &path) {
  Step();
  const int inode = At(path);
  if (inode >= 0 && Fs().inodes[static_cast<size_t>(inode)].handles == 0)
    ++Fs().inodes[static_cast<size_t>(inode)].holders;
}

// Ends one hold on the file that `path` names now. A free name, or a file without holders, leaves
// the counts as they are.
void Release(const std::string &path) {
  Step();
  for (Inode &inode : Fs().inodes)
    if (inode.holders > 0 && At(path) >= 0 && &inode == &Fs().inodes[static_cast<size_t>(At(path))])
      --inode.holders;
}

void DropCaches() {
  Step();
  Fs().DropCaches();
}

} // namespace other

// `kind` must match the kind of the current file system: ModelSteps chooses by its template
// argument, while Name and the moves by name read Fs().kind. `error` is filled in on success too,
// and lastError is not cleared beforehand, so it may then hold a code left by an earlier step.
int RenameOn(Kind kind, const std::string &from, const std::string &to, bool overwrite, uint32_t *error) {
  int result = 0;
  switch (kind) {
  case Kind::Linux:
    result = rename_protocol::MoveFileWith<ModelSteps<Kind::Linux>>(from.c_str(), to.c_str(), overwrite);
    break;
  case Kind::Fuse:
    result = rename_protocol::MoveFileWith<ModelSteps<Kind::Fuse>>(from.c_str(), to.c_str(), overwrite);
    break;
  case Kind::Windows:
    result = rename_protocol::MoveFileWith<ModelSteps<Kind::Windows>>(from.c_str(), to.c_str(), overwrite);
    break;
  }
  *error = lastError;
  return result;
}

} // namespace tamvorn::testing::model
