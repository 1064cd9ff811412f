/*
 * Opens the library under test with the platform's own loader and finds its exports by name.
 * `Library` does this on first use and hands out the same table afterwards, while the load, unload
 * and lookup functions also serve tests directly.
 */
#include "library.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tamvorn::testing {

void *LoadLibraryModule() {
#if defined(_WIN32)
  // The DLL sits beside the test program, where LoadLibrary looks first.
  return reinterpret_cast<void *>(LoadLibraryA(TAMVORN_LIBRARY_FILE));
#else
  // RTLD_NOW makes an unresolved symbol fail here rather than in a later call.
  return dlopen(TAMVORN_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
#endif
}

// Gives back one reference; the loader counts them, so the module stays mapped while `Library`
// holds its own.
void UnloadLibraryModule(void *module) {
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(module));
#else
  dlclose(module);
#endif
}

void *FindExport(void *module, const char *name) {
#if defined(_WIN32)
  return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
#else
  return dlsym(module, name);
#endif
}

namespace {

LoadedLibrary LoadOrDie() {
  LoadedLibrary library{};
  library.module = LoadLibraryModule();
  if (library.module == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", TAMVORN_LIBRARY_FILE);
    std::abort();
  }
  library.checkCRC = reinterpret_cast<CheckCRCFunction>(FindExport(library.module, "CheckCRC"));
  library.renameFile = reinterpret_cast<RenameFileFunction>(FindExport(library.module, "RenameFile"));
  if (library.checkCRC == nullptr || library.renameFile == nullptr) {
    std::fprintf(stderr, "%s lacks an export\n", TAMVORN_LIBRARY_FILE);
    std::abort();
  }
  return library;
}

} // namespace

const LoadedLibrary &Library() {
  // Threads that arrive during the first call wait for it to finish, so none sees a half-filled
  // table.
  static const LoadedLibrary library = LoadOrDie();
  return library;
}

} // namespace tamvorn::testing
