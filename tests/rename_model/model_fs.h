// A file system in memory with the semantics of each kind the rename meets,
// and the platform's steps over it as the rename protocol names them. Every
// step that the real platform makes as one system call is one step of the
// scheduler here, so that other actors come in between wherever they can
// on a real volume.
#ifndef TAMVORN_TESTS_RENAME_MODEL_MODEL_FS_H
#define TAMVORN_TESTS_RENAME_MODEL_MODEL_FS_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tamvorn::testing::model {

enum class Kind {
  Linux,   // rename replaces atomically; RENAME_NOREPLACE
  Fuse,    // no RENAME_NOREPLACE: the library's callers take turns at a directory;
           // an unheld file's number changes when the kernel forgets it
  Windows, // moves and deletes by handle; no replacing or deleting a file held open;
           // delete-pending until the last handle closes; FAT numbers a file afresh on a rename
};

struct Inode {
  std::string content; // the file's identity for the invariants
  platform::EntryKind kind = platform::EntryKind::File;
  uint64_t number = 0;
  int handles = 0; // handles of the calls
  int holders = 0; // other programs' opens that share no deletion (Windows)
  bool deletePending = false;
  int pendingBy = -1; // who marked it for deletion
};

// What happened to a file's last name, and who did it.
struct Loss {
  int actor;
  std::string content;
};

// A step's view of a move: an actor's rename that put `content` at `to`.
struct Arrival {
  int actor;
  std::string to;
  std::string content;
};

struct FileSystem {
  Kind kind = Kind::Linux;
  std::map<std::string, int> names; // path to inode
  std::vector<Inode> inodes;
  std::vector<int> handles;             // handle to inode, -1 once closed
  std::set<std::string> unwritableDirs; // directories whose names may not change
  std::map<std::string, int> turns;     // directory to the actor holding its turn
  std::vector<Loss> losses;
  std::vector<Arrival> arrivals;
  std::map<int, std::string> sources; // actor to the contents of the first file it held
  uint64_t nextNumber = 1;

  int Create(const std::string &path, const std::string &content,
             platform::EntryKind kind = platform::EntryKind::File);
  // Files under their names, for the invariants: path to content.
  std::map<std::string, std::string> Contents() const;
  // The kernel forgets every file that no one holds (FUSE).
  void DropCaches();
};

// The run's file system; one run at a time.
void UseFileSystem(FileSystem *fs);
FileSystem &Fs();

std::string DirectoryOf(const std::string &path);

// The steps of platform.h over the model, for the protocol's template.
template <Kind K> struct ModelSteps {
  static void *AllocateMemory(size_t size);
  static void ReleaseMemory(void *memory);
  static size_t DirectoryPartLength(const char *path);
  static uint32_t NameSeed();
  static platform::ErrorCode LastSystemError();
  static void LeaveThreadError(platform::ErrorCode code);
  static platform::ErrorCode CodeFor(platform::Verdict verdict);

  static bool QueryEntry(const char *path, bool followLinks, platform::Entry *entry, platform::WaitBudget *);
  static bool MayBeReplaced(const char *path, platform::WaitBudget *);
  static platform::HoldOutcome HoldEntry(const char *path, platform::HeldEntry *held, platform::WaitBudget *);
  static void ReleaseEntry(platform::HeldEntry *held);
  static bool Names(const char *path, const platform::HeldEntry &held, platform::WaitBudget *);
  static platform::MoveOutcome MoveHeld(const platform::HeldEntry &held, const char *from, const char *to,
                                        platform::WaitBudget *);
  static platform::MoveOutcome SetAsideHeld(const platform::HeldEntry &held, const char *from, const char *to,
                                            platform::WaitBudget *);
  static platform::MoveOutcome ReplaceWithHeld(const platform::HeldEntry &held, const char *from,
                                               const char *to, platform::WaitBudget *);
  static bool RemoveHeld(const platform::HeldEntry &held, const char *path, platform::WaitBudget *);
  static bool MarkForRemoval(const platform::HeldEntry &held, platform::WaitBudget *);
  static void UnmarkForRemoval(const platform::HeldEntry &held, platform::WaitBudget *);
  static bool RemoveMarked(const platform::HeldEntry &held, const char *path, platform::WaitBudget *);
  static platform::CreateOutcome CreateHeldFile(const char *path, platform::HeldEntry *file,
                                                platform::WaitBudget *);
  static bool OpenHeldForReading(const platform::HeldEntry &held, const char *path, platform::InputFile *file,
                                 platform::WaitBudget *);
  static bool CopyIntoHeldFile(platform::InputFile from, platform::HeldEntry *to);
  static void CloseInputFile(platform::InputFile file);
  static void FlushDirectoryOf(const char *path);
};

// What other programs do, one step each.
namespace other {
bool CreateIfMissing(const std::string &path, const std::string &content); // CREATE_NEW, O_EXCL
void RenameOver(const std::string &from, const std::string &to);           // rename, MoveFileEx(REPLACE)
void LinkOver(const std::string &from, const std::string &to);             // link, then rename over
void Remove(const std::string &path);                                      // unlink, DeleteFile
void Hold(const std::string &path);                                        // an open sharing no deletion
void Release(const std::string &path);
void DropCaches();
} // namespace other

// The protocol over the model: RenameFile as a call on this kind sees it.
int RenameOn(Kind kind, const std::string &from, const std::string &to, bool overwrite, uint32_t *error);

} // namespace tamvorn::testing::model

#endif
