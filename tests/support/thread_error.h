// The thread's error as a host's runtime reads it just after a call: errno
// on POSIX, the last error on Windows.
#ifndef TAMVORN_TESTS_THREAD_ERROR_H
#define TAMVORN_TESTS_THREAD_ERROR_H

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#endif

namespace tamvorn::testing {

#if defined(_WIN32)
inline uint32_t ThreadError() { return GetLastError(); }
inline void SetThreadError(uint32_t code) { SetLastError(code); }
#else
inline uint32_t ThreadError() { return static_cast<uint32_t>(errno); }
inline void SetThreadError(uint32_t code) { errno = static_cast<int>(code); }
#endif

// A code that no call of the library leaves, to see that each one sets its own.
constexpr uint32_t LeftByTheHost = 7777;

} // namespace tamvorn::testing

#endif
