// Virus scanners, indexers and backup and sync agents open a file for a
// moment right after it is written or renamed, and while they have it open
// Windows refuses to open, rename or delete it in ways their sharing does
// not allow. Each such step is tried again for a short while, long enough
// for those holders and no longer, and never where the refusal lasts.
#ifndef TAMVORN_WIN32_RETRY_H
#define TAMVORN_WIN32_RETRY_H

#include <windows.h>

#include <stdint.h>

#include "platform/platform.h"

namespace tamvorn::platform {

// How long a step waits in all when it shares no budget with others, and
// the longest single sleep. The sleeps start at 1 ms and double, each
// within a quarter of its length either way so that two waiting callers do
// not keep meeting; they stop once the budget's sleeps add up to its limit.
constexpr DWORD HolderPatienceMs = 2000;
constexpr DWORD LongestSleepMs = 250;

class Patience {
public:
  // Waits out of `budget`, shared with the other steps that pass it; a
  // budget of its own (HolderPatienceMs) where it is null.
  explicit Patience(WaitBudget *budget);

  // After a step failed with `error`: sleeps and answers true when `error`
  // is a refusal that a holder gives (a sharing or lock violation, or
  // access denied) and time is left. Whether access denied lasts is the
  // caller's to know; it passes `lasting`.
  bool WaitAfter(DWORD error, bool lasting = false);

private:
  WaitBudget own_;
  WaitBudget *budget_;
  DWORD sleep_;
  uint32_t jitter_;
};

// CreateFileW, tried again while a holder refuses the open. Access denied
// is taken as lasting for a directory opened as a file and for a read-only
// file opened for writing. On failure the thread's error is the last
// attempt's.
HANDLE CreateFilePatiently(const wchar_t *path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                           WaitBudget *waits);

// SetFileInformationByHandle, tried again while a holder refuses it.
// Through a handle that holds delete access, a refused deletion lasts (the
// file is read-only, or the image of a running program), and is not tried
// again.
bool SetInformationPatiently(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void *information, DWORD size,
                             WaitBudget *waits);

} // namespace tamvorn::platform

#endif
