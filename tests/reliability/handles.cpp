#include "handles.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#else
#include <dirent.h>
#endif

namespace tamvorn::testing {

#if defined(_WIN32)
// Wine answers GetProcessHandleCount with 0, so where it does the handle
// table is probed instead: every value that names an open handle answers
// GetHandleInformation. Handle values are multiples of 4, handed out from
// the lowest free one.
int OpenHandleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0)
    return static_cast<int>(count);
  constexpr uintptr_t HighestProbed = 1 << 16;
  int open = 0;
  for (uintptr_t value = 4; value <= HighestProbed; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
      ++open;
  }
  return open;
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
