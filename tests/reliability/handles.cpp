#include "handles.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#endif

namespace tamvorn::testing {

#if defined(_WIN32)
int OpenHandleCount() {
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<int>(count) : -1;
}
#else
int OpenHandleCount() {
  DIR *directory = opendir("/proc/self/fd");
  if (directory == nullptr)
    return -1;
  int count = 0;
  while (readdir(directory) != nullptr)
    ++count;
  closedir(directory);
  return count - 3; // ".", ".." and the directory's own descriptor
}
#endif

} // namespace tamvorn::testing
