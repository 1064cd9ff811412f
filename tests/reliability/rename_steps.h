// The loaded library's renames, links and unlinks, seen one by one from the
// test program, which may fail a chosen one or act between two of them
// (Linux only: the test program defines the C library's calls itself and
// exports them, so the library's calls bind there first).
#ifndef TAMVORN_TESTS_RENAME_STEPS_H
#define TAMVORN_TESTS_RENAME_STEPS_H

#include <functional>
#include <string>

namespace tamvorn::testing::steps {

struct Step {
  const char *call; // "rename", "renameat2", "link" or "unlink"
  std::string from;
  std::string to; // empty for unlink
};

// Runs before each step of this thread while it is installed; returns 0 to
// let the step run, or an errno value to fail it with.
using Watcher = std::function<int(const Step &)>;

// Installs `watcher` on the calling thread until the object goes. A
// watcher's own calls, and those of other threads, go straight through.
class Watching {
public:
  explicit Watching(Watcher watcher);
  ~Watching();
  Watching(const Watching &) = delete;
  Watching &operator=(const Watching &) = delete;
};

// False, with the reason, when the library's calls cannot be reached.
bool Reachable(std::string *why);

} // namespace tamvorn::testing::steps

#endif
