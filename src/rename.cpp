#include "rename.h"

#include "platform/platform.h"

namespace tamvorn {
namespace {

bool IsUsablePath(const char *path) { return path != nullptr && path[0] != '\0'; }

bool SameIdentity(const platform::FileIdentity &a, const platform::FileIdentity &b) {
  return a.volume == b.volume && a.file == b.file;
}

// Deleting the destination first would lose data when there is nothing to
// move (the move is bound to fail), or when both paths reach one file: the
// same name, two hard links, or a source that is a symbolic link to the
// destination.
bool DeletingFirstWouldLoseData(const char *sourcePath, const char *destinationPath) {
  platform::FileIdentity source;
  if (!platform::QueryFileIdentity(sourcePath, false, &source))
    return true;
  platform::FileIdentity destination;
  if (!platform::QueryFileIdentity(destinationPath, false, &destination))
    return false;
  if (SameIdentity(source, destination))
    return true;
  platform::FileIdentity target;
  return platform::QueryFileIdentity(sourcePath, true, &target) && SameIdentity(target, destination);
}

} // namespace

TamvornBool MoveFileTo(const char *sourcePath, const char *destinationPath, TamvornBool overwrite) {
  if (!IsUsablePath(sourcePath) || !IsUsablePath(destinationPath))
    return 0;
  if (overwrite != 0) {
    if (DeletingFirstWouldLoseData(sourcePath, destinationPath))
      return 0;
    // Whatever the delete achieves, the move decides: a destination that is
    // still there makes it fail without replacing anything.
    platform::DeleteFileAt(destinationPath);
  }
  return platform::MoveWithoutReplacing(sourcePath, destinationPath) ? 1 : 0;
}

} // namespace tamvorn
