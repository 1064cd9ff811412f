#include <windows.h>

#include "platform/once.h"

namespace tamvorn::platform {
namespace {

static_assert(sizeof(OnceFlag) == sizeof(INIT_ONCE), "OnceFlag holds an INIT_ONCE");

BOOL CALLBACK RunInit(PINIT_ONCE, PVOID init, PVOID *) {
  reinterpret_cast<void (*)()>(init)();
  return TRUE;
}

} // namespace

void RunOnce(OnceFlag *flag, void (*init)()) {
  InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(&flag->state), RunInit, reinterpret_cast<PVOID>(init),
                      nullptr);
}

} // namespace tamvorn::platform
