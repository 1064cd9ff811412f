#ifndef TAMVORN_TESTS_HANDLES_H
#define TAMVORN_TESTS_HANDLES_H

namespace tamvorn::testing {

// Open descriptors (Linux) or handles (Windows) of this process, -1 when
// they cannot be counted.
int OpenHandleCount();

} // namespace tamvorn::testing

#endif
