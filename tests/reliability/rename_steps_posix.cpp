// The definitions that the loaded library's renames bind to. Each forwards
// to the next definition (a sanitizer's interceptor or the C library)
// unless the watcher of the calling thread fails it.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "rename_steps.h"

namespace tamvorn::testing::steps {
namespace {

using RenameFunction = int (*)(const char *, const char *);
using RenameAtFunction = int (*)(int, const char *, int, const char *, unsigned);
using LinkFunction = int (*)(const char *, const char *);
using UnlinkFunction = int (*)(const char *);

// RTLD_NEXT searches past this program, so the result is the following definition and not the
// caller itself, which would recurse without end.
template <typename Function> Function Next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Owned by the Watching object of this thread; null means calls pass straight through.
thread_local Watcher *watcher = nullptr;

// 0 to go on, or the errno to fail with; the watcher runs unwatched.
int Watch(const char *call, const char *from, const char *to) {
  Watcher *current = watcher;
  if (current == nullptr)
    return 0;
  // Cleared first, so a watcher that itself renames or unlinks finds null here instead of
  // re-entering itself.
  watcher = nullptr;
  // A null path becomes an empty string, since std::string cannot be built from null.
  const int error = (*current)(Step{call, from == nullptr ? "" : from, to == nullptr ? "" : to});
  watcher = current;
  return error;
}

int Fail(int error) {
  errno = error;
  return -1;
}

} // namespace

// Keep one Watching at a time per thread, and destroy it on the thread that made it: the pointer
// is thread-local and is overwritten here.
Watching::Watching(Watcher installed) { watcher = new Watcher(std::move(installed)); }

Watching::~Watching() {
  delete watcher;
  watcher = nullptr;
}

bool Reachable(std::string *why) {
  void *self = dlopen(nullptr, RTLD_NOW);
  // The global lookup finds this program's own definition only if it is exported; renameat2 is
  // checked on behalf of all four calls.
  const bool exported = self != nullptr && dlsym(self, "renameat2") == reinterpret_cast<void *>(&::renameat2);
  if (!exported)
    *why = "the test program's rename calls are not exported";
  return exported;
}

} // namespace tamvorn::testing::steps

using tamvorn::testing::steps::Fail;
using tamvorn::testing::steps::Next;
using tamvorn::testing::steps::Watch;

extern "C" {

int rename(const char *from, const char *to) {
  static const auto next = Next<tamvorn::testing::steps::RenameFunction>("rename");
  const int error = Watch("rename", from, to);
  // If the watcher returns EACCES, the caller gets -1 with errno EACCES and nothing is renamed.
  return error != 0 ? Fail(error) : next(from, to);
}

int renameat2(int fromDirectory, const char *from, int toDirectory, const char *to, unsigned flags) {
  static const auto next = Next<tamvorn::testing::steps::RenameAtFunction>("renameat2");
  // The watcher sees the paths as passed, without the directory descriptors or flags.
  const int error = Watch("renameat2", from, to);
  return error != 0 ? Fail(error) : next(fromDirectory, from, toDirectory, to, flags);
}

int link(const char *from, const char *to) {
  static const auto next = Next<tamvorn::testing::steps::LinkFunction>("link");
  const int error = Watch("link", from, to);
  return error != 0 ? Fail(error) : next(from, to);
}

int unlink(const char *path) {
  static const auto next = Next<tamvorn::testing::steps::UnlinkFunction>("unlink");
  const int error = Watch("unlink", path, nullptr);
  return error != 0 ? Fail(error) : next(path);
}

} // extern "C"
