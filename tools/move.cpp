// `mv` is RenameFile and nothing more. The library's answer is 0 or 1, so
// the reason in an error message is the command's own look at the two paths
// afterwards.
#include "commands.h"
#include "files.h"
#include "host_library.h"
#include "output.h"

namespace tamvorn::tool {
namespace {

void ReportMoveFailure(const std::string &source, const std::string &destination, bool overwrite) {
  const PathKind destinationKind = LookAtPath(destination);
  if (LookAtPath(source) == PathKind::Missing)
    ReportError(source, "No such file or directory");
  else if (destinationKind == PathKind::Directory)
    ReportError(destination, "destination is a directory");
  else if (destinationKind != PathKind::Missing)
    ReportError(destination, overwrite ? "destination exists and cannot be replaced (or is the source itself)"
                                       : "destination exists (--overwrite replaces it)");
  else
    ReportError(source, "cannot be moved to " + destination);
}

} // namespace

int RunMove(const std::string &source, const std::string &destination, bool overwrite) {
  HostLibrary library{};
  if (!LoadHostLibrary(&library))
    return ExitFailure;
  if (library.renameFile(source.c_str(), destination.c_str(), overwrite ? 1 : 0) != 0)
    return ExitSuccess;
  ReportMoveFailure(source, destination, overwrite);
  return ExitFailure;
}

} // namespace tamvorn::tool
