// `mv` is RenameFile and nothing more; the reason in an error message is our
// own guess afterwards, since the library reports none.
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "host_library.h"

namespace tamvorn::tool {
namespace {

void ReportMoveFailure(const std::string &source, const std::string &destination, bool overwrite) {
  std::error_code error;
  namespace fs = std::filesystem;
  if (!fs::exists(fs::symlink_status(source, error)))
    ReportError(source, "No such file or directory");
  else if (fs::is_directory(destination, error))
    ReportError(destination, "destination is a directory");
  else if (fs::exists(fs::symlink_status(destination, error)))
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
