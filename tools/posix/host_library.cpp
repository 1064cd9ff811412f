/*
 * Loads the shared library through the dynamic loader. OpenLibrary returns the first candidate
 * that dlopen accepts and sets the error only when none is; LookUp then finds symbols in that
 * handle.
 */
#include "host_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

namespace tamvorn::tool {
namespace {

std::string ExecutableDirectory() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0)
    return {};
  // readlink adds no terminator, so the string is built from the length.
  std::string path(buffer, static_cast<size_t>(length));
  // The slash is kept for names to be appended: "/opt/bin/tool" gives "/opt/bin/".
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

} // namespace

void *OpenLibrary(std::string *error) {
  for (const std::string &candidate : LibraryCandidates()) {
    if (void *module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
      return module;
  }
  // dlerror describes the latest failure, so the reason given is that of the last candidate, the
  // bare name.
  const char *reason = dlerror();
  *error = std::string(TAMVORN_LIBRARY_NAME ": cannot load the library") + (reason ? ": " : "") +
           (reason ? reason : "");
  return nullptr;
}

void *LookUp(void *module, const char *name) { return dlsym(module, name); }

} // namespace tamvorn::tool
