// RenameFile over the system's steps; the protocol is in rename_protocol.h.
#include "rename.h"

#include "platform/platform.h"
#include "rename_protocol.h"

namespace tamvorn {
namespace {

// The platform's steps, as the protocol names them.
struct SystemSteps {
  // Each member is a constant pointer that keeps the step's exact signature. Default arguments do
  // not pass through a pointer, so the protocol has to give each argument itself.
  static constexpr auto AllocateMemory = &platform::AllocateMemory;
  static constexpr auto ReleaseMemory = &platform::ReleaseMemory;
  static constexpr auto DirectoryPartLength = &platform::DirectoryPartLength;
  // Drawn once per search for a private name; attempts add 0 to 63 to it, so a taken name leads to
  // a different seed.
  static constexpr auto NameSeed = &platform::NameSeed;
  static constexpr auto LastSystemError = &platform::LastSystemError;
  static constexpr auto LeaveThreadError = &platform::LeaveThreadError;
  static constexpr auto CodeFor = &platform::CodeFor;
  static constexpr auto QueryEntry = &platform::QueryEntry;
  static constexpr auto MayBeReplaced = &platform::MayBeReplaced;
  static constexpr auto HoldEntry = &platform::HoldEntry;
  static constexpr auto ReleaseEntry = &platform::ReleaseEntry;
  static constexpr auto Names = &platform::Names;
  static constexpr auto MoveHeld = &platform::MoveHeld;
  static constexpr auto SetAsideHeld = &platform::SetAsideHeld;
  static constexpr auto ReplaceWithHeld = &platform::ReplaceWithHeld;
  static constexpr auto RemoveHeld = &platform::RemoveHeld;
  static constexpr auto MarkForRemoval = &platform::MarkForRemoval;
  // Has to run before the source moves back to its name, or the restored source would still be
  // marked for deletion.
  static constexpr auto UnmarkForRemoval = &platform::UnmarkForRemoval;
  static constexpr auto RemoveMarked = &platform::RemoveMarked;
  static constexpr auto CreateHeldFile = &platform::CreateHeldFile;
  static constexpr auto OpenHeldForReading = &platform::OpenHeldForReading;
  static constexpr auto CopyIntoHeldFile = &platform::CopyIntoHeldFile;
  static constexpr auto CloseInputFile = &platform::CloseInputFile;
  // Runs after the copy has taken the destination and before the source is removed; its result
  // does not change the answer.
  static constexpr auto FlushDirectoryOf = &platform::FlushDirectoryOf;
};

} // namespace

// Any nonzero `overwrite` counts as true, 2 as much as 1. Null or empty paths are refused inside,
// before anything is held.
TamvornBool MoveFileTo(const char *sourcePath, const char *destinationPath, TamvornBool overwrite) {
  return rename_protocol::MoveFileWith<SystemSteps>(sourcePath, destinationPath, overwrite != 0);
}

} // namespace tamvorn
