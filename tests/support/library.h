// Loads the shipped library the way a host does, by file name, and reaches
// the exports through function pointers looked up by name.
#ifndef TAMVORN_TESTS_LIBRARY_H
#define TAMVORN_TESTS_LIBRARY_H

#include <cstdint>

#include "tamvorn.h"

namespace tamvorn::testing {

struct LoadedLibrary {
  void *module;
  CheckCRCFunction checkCRC;
  RenameFileFunction renameFile;
};

// Loaded once per process and kept until exit; aborts the test run if the
// library or an export is missing.
const LoadedLibrary &Library();

// Loads a fresh reference (and unloads it) for tests of load and unload.
void *LoadLibraryModule();
void UnloadLibraryModule(void *module);
void *FindExport(void *module, const char *name);

} // namespace tamvorn::testing

#endif
