// `mv` is RenameFile and nothing more. The message after a 0 names what the
// command sees at the two paths afterwards, or else the reason the library
// left in the thread's error.
#include "commands.h"
#include "files.h"
#include "host_library.h"
#include "output.h"

namespace tamvorn::tool {
namespace {

void ReportMoveFailure(const std::string &source, const std::string &destination, bool overwrite,
                       const std::string &reason) {
  const PathKind destinationKind = LookAtPath(destination);
  if (LookAtPath(source) == PathKind::Missing)
    ReportError(source, "No such file or directory");
  else if (destinationKind == PathKind::Directory)
    ReportError(destination, "destination is a directory");
  else if (destinationKind != PathKind::Missing)
    ReportError(destination, overwrite ? "destination exists and cannot be replaced (or is the source itself)"
                                       : "destination exists (--overwrite replaces it)");
  else
    ReportError(source, "cannot be moved to " + destination + ": " + reason);
}

} // namespace

int RunMove(const std::string &source, const std::string &destination, bool overwrite) {
  HostLibrary library{};
  if (!LoadHostLibrary(&library))
    return ExitFailure;
  if (library.renameFile(source.c_str(), destination.c_str(), overwrite ? 1 : 0) != 0)
    return ExitSuccess;
  ReportMoveFailure(source, destination, overwrite, LibraryReason());
  return ExitFailure;
}

} // namespace tamvorn::tool
