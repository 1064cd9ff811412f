#include "host_library.h"

#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace tamvorn::tool {
namespace {

#if defined(_WIN32)

// LoadLibrary looks beside the executable first, which is where the
// package puts the DLL.
void *OpenLibrary(std::string *error) {
  HMODULE module = LoadLibraryA("Tamvorn.dll");
  if (module == nullptr)
    *error = "Tamvorn.dll: cannot load the library (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void *>(module);
}

void *LookUp(void *module, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

#else

std::string ExecutableDirectory() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0)
    return {};
  std::string path(buffer, static_cast<size_t>(length));
  return path.substr(0, path.find_last_of('/') + 1);
}

// Beside the executable (the build tree), then where an install puts the
// library relative to the command, then the system's own search.
std::vector<std::string> LibraryCandidates() {
  const std::string directory = ExecutableDirectory();
  std::vector<std::string> candidates;
  if (!directory.empty()) {
    candidates.push_back(directory + TAMVORN_LIBRARY_NAME);
    candidates.push_back(directory + TAMVORN_BIN_TO_LIB "/" TAMVORN_LIBRARY_NAME);
  }
  candidates.push_back(TAMVORN_LIBRARY_NAME);
  return candidates;
}

void *OpenLibrary(std::string *error) {
  for (const std::string &candidate : LibraryCandidates()) {
    if (void *module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
      return module;
  }
  const char *reason = dlerror();
  *error = std::string(TAMVORN_LIBRARY_NAME ": cannot load the library") + (reason ? ": " : "") +
           (reason ? reason : "");
  return nullptr;
}

void *LookUp(void *module, const char *name) { return dlsym(module, name); }

#endif

} // namespace

bool LoadHostLibrary(HostLibrary *library, std::string *error) {
  void *module = OpenLibrary(error);
  if (module == nullptr)
    return false;
  library->checkCRC = reinterpret_cast<CheckCRCFunction>(LookUp(module, "CheckCRC"));
  library->renameFile = reinterpret_cast<RenameFileFunction>(LookUp(module, "RenameFile"));
  if (library->checkCRC == nullptr || library->renameFile == nullptr) {
    *error = "the loaded library lacks CheckCRC or RenameFile";
    return false;
  }
  return true;
}

} // namespace tamvorn::tool
