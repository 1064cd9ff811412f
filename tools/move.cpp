// `mv` is RenameFile and nothing more; the reason in an error message is our
// own guess afterwards, since the library reports none.
#include <cstdio>

#include "commands.h"
#include "files.h"
#include "host_library.h"

namespace tamvorn::tool {
namespace {

void ReportMoveFailure(const std::string &source, const std::string &destination, bool overwrite) {
  const PathKind destinationKind = LookAtPath(destination);
  if (LookAtPath(source) == PathKind::Missing)
    ReportError(source, "No such file or directory");
  else if (overwrite && SameFile(source, destination))
    ReportError(destination, "source and destination are the same file");
  else if (destinationKind == PathKind::Directory)
    ReportError(destination, "destination is a directory");
  else if (destinationKind != PathKind::Missing)
    ReportError(destination, overwrite ? "destination exists and cannot be replaced"
                                       : "destination exists (--overwrite replaces it)");
  else
    ReportError(source, "cannot be moved to " + destination);
}

} // namespace

int RunMove(const std::string &source, const std::string &destination, bool overwrite) {
  HostLibrary library{};
  std::string error;
  if (!LoadHostLibrary(&library, &error)) {
    std::fprintf(stderr, "tamvorn: %s\n", error.c_str());
    return ExitFailure;
  }
  if (library.renameFile(source.c_str(), destination.c_str(), overwrite ? 1 : 0) != 0)
    return ExitSuccess;
  ReportMoveFailure(source, destination, overwrite);
  return ExitFailure;
}

} // namespace tamvorn::tool
