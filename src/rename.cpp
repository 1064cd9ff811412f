// RenameFile over the system's steps; the protocol is in rename_protocol.h.
#include "rename.h"

#include "platform/platform.h"
#include "rename_protocol.h"

namespace tamvorn {
namespace {

// The platform's steps, as the protocol names them.
struct SystemSteps {
  static constexpr uint32_t StepAttempts = platform::StepAttempts;

  static void *AllocateMemory(size_t size) { return platform::AllocateMemory(size); }
  static void ReleaseMemory(void *memory) { platform::ReleaseMemory(memory); }
  static size_t DirectoryPartLength(const char *path) { return platform::DirectoryPartLength(path); }
  static uint32_t NameSeed() { return platform::NameSeed(); }
  static platform::ErrorCode LastSystemError() { return platform::LastSystemError(); }
  static void LeaveThreadError(platform::ErrorCode code) { platform::LeaveThreadError(code); }
  static platform::ErrorCode CodeFor(platform::Verdict verdict) { return platform::CodeFor(verdict); }

  static bool QueryEntry(const char *path, bool followLinks, platform::Entry *entry) {
    return platform::QueryEntry(path, followLinks, entry);
  }
  static bool MayBeReplaced(const char *path) { return platform::MayBeReplaced(path); }
  static platform::HoldOutcome HoldEntry(const char *path, platform::HeldEntry *held) {
    return platform::HoldEntry(path, held);
  }
  static void ReleaseEntry(platform::HeldEntry *held) { platform::ReleaseEntry(held); }
  static bool Names(const char *path, const platform::HeldEntry &held) { return platform::Names(path, held); }
  static platform::MoveOutcome MoveHeld(const platform::HeldEntry &held, const char *from, const char *to) {
    return platform::MoveHeld(held, from, to);
  }
  static platform::MoveOutcome SetAsideHeld(const platform::HeldEntry &held, const char *from,
                                            const char *to) {
    return platform::SetAsideHeld(held, from, to);
  }
  static platform::MoveOutcome ReplaceWithHeld(const platform::HeldEntry &held, const char *from,
                                               const char *to) {
    return platform::ReplaceWithHeld(held, from, to);
  }
  static bool RemoveHeld(const platform::HeldEntry &held, const char *path) {
    return platform::RemoveHeld(held, path);
  }
  static bool MarkForRemoval(const platform::HeldEntry &held) { return platform::MarkForRemoval(held); }
  static void UnmarkForRemoval(const platform::HeldEntry &held) { platform::UnmarkForRemoval(held); }
  static bool RemoveMarked(const platform::HeldEntry &held, const char *path) {
    return platform::RemoveMarked(held, path);
  }
  static platform::CreateOutcome CreateHeldFile(const char *path, platform::HeldEntry *file) {
    return platform::CreateHeldFile(path, file);
  }
  static bool OpenHeldForReading(const platform::HeldEntry &held, const char *path,
                                 platform::InputFile *file) {
    return platform::OpenHeldForReading(held, path, file);
  }
  static bool CopyIntoHeldFile(platform::InputFile from, platform::HeldEntry *to) {
    return platform::CopyIntoHeldFile(from, to);
  }
  static void CloseInputFile(platform::InputFile file) { platform::CloseInputFile(file); }
  static void FlushDirectoryOf(const char *path) { platform::FlushDirectoryOf(path); }
};

} // namespace

TamvornBool MoveFileTo(const char *sourcePath, const char *destinationPath, TamvornBool overwrite) {
  return rename_protocol::MoveFileWith<SystemSteps>(sourcePath, destinationPath, overwrite != 0);
}

} // namespace tamvorn
