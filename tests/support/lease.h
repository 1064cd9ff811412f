// A write lease on a file, held by a child process (Linux).
#ifndef TAMVORN_TESTS_LEASE_H
#define TAMVORN_TESTS_LEASE_H

#include <sys/types.h>

#include <filesystem>

namespace tamvorn::testing {

// A write lease, as file servers with kernel oplocks hold them, from a child
// process that lets go 300 ms after the kernel asks it to break the lease.
class LeaseHolder {
public:
  explicit LeaseHolder(const std::filesystem::path &path);
  ~LeaseHolder();
  LeaseHolder(const LeaseHolder &) = delete;
  LeaseHolder &operator=(const LeaseHolder &) = delete;

  // True once the child has exited after being asked to break the lease.
  bool WasBroken();

  bool held = false;

private:
  pid_t child_ = -1;
};

} // namespace tamvorn::testing

#endif
