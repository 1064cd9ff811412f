// The once-only run that the CRC-32C engine's selection is made under.
#ifndef TAMVORN_PLATFORM_ONCE_H
#define TAMVORN_PLATFORM_ONCE_H

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace tamvorn::platform {

// Runs `init` exactly once per flag and process; every caller returns only
// after it has completed, with its writes visible.
#if defined(_WIN32)
struct OnceFlag {
  void *state; // an INIT_ONCE, zero when unused
};
#else
struct OnceFlag {
  pthread_once_t state; // zero, PTHREAD_ONCE_INIT, when unused
};
#endif
void RunOnce(OnceFlag *flag, void (*init)());

} // namespace tamvorn::platform

#endif
