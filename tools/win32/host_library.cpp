#include "host_library.h"

#include <windows.h>

namespace tamvorn::tool {
namespace {

constexpr const char *LibraryName = "Tamvorn.dll";

// The folder that holds tamvorn.exe, with its final backslash.
std::string ExecutableFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length == sizeof path)
    return {};
  const std::string full(path, length);
  return full.substr(0, full.find_last_of("\\/") + 1);
}

} // namespace

// Only from the program's own folder, never the current one or PATH, where
// anyone may have put a DLL of that name. A system without the search flags
// (Windows 7 lacking update KB2533623) refuses them as an invalid
// parameter; the full path does the same job there.
void *OpenLibrary(std::string *error) {
  HMODULE module = LoadLibraryExA(LibraryName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  DWORD failure = module == nullptr ? GetLastError() : 0;
  const std::string folder = ExecutableFolder();
  if (module == nullptr && failure == ERROR_INVALID_PARAMETER && !folder.empty()) {
    module = LoadLibraryExA((folder + LibraryName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    failure = module == nullptr ? GetLastError() : 0;
  }
  if (module == nullptr)
    *error = std::string(LibraryName) + ": cannot load the library from " +
             (folder.empty() ? "the program's folder" : folder) + " (error " + std::to_string(failure) + ")";
  return reinterpret_cast<void *>(module);
}

void *LookUp(void *module, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

} // namespace tamvorn::tool
