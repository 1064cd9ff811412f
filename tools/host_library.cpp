/*
 * Fills the caller's two function pointers by name from a library opened at run time; when that
 * fails, one line of explanation goes out through ReportLine.
 */
#include "host_library.h"

#include "output.h"

namespace tamvorn::tool {

bool LoadHostLibrary(HostLibrary *library) {
  std::string error;
  void *module = OpenLibrary(&error);
  if (module != nullptr) {
    library->checkCRC = reinterpret_cast<CheckCRCFunction>(LookUp(module, "CheckCRC"));
    library->renameFile = reinterpret_cast<RenameFileFunction>(LookUp(module, "RenameFile"));
    // Both functions must be found; one missing fails the load as a whole.
    if (library->checkCRC != nullptr && library->renameFile != nullptr)
      return true;
    error = "the loaded library lacks CheckCRC or RenameFile";
  }
  ReportLine(error);
  return false;
}

} // namespace tamvorn::tool
