/*
 * Runs an initializer once per flag, by way of pthread_once.
 */
#include "platform/once.h"

namespace tamvorn::platform {

void RunOnce(OnceFlag *flag, void (*init)()) { pthread_once(&flag->state, init); }

} // namespace tamvorn::platform
