// A C++ exception thrown by the host's callback unwinds through the check,
// whose cleanups close the file and give back the window on the way. Those
// cleanups call the unwinder's personality routine and _Unwind_Resume.
// Linking them in would add libstdc++ and libgcc_s to what the library
// needs, or carry a second unwinder; like the C library, which has the same
// need for its own cleanups, the library reaches the process's own at the
// moment an exception passes. An exception can only be in flight when the
// runtime that threw it is loaded; one that keeps its unwinder to itself
// (a host linked with a static C++ runtime) ends the process, as it did
// before the library had cleanups.
#include <dlfcn.h>
#include <stdlib.h>
#include <unwind.h>

namespace {

template <typename Function> Function FindInProcess(const char *name) {
  void *found = dlsym(RTLD_DEFAULT, name);
  if (found == nullptr)
    abort();
  return reinterpret_cast<Function>(found);
}

using Personality = _Unwind_Reason_Code (*)(int, _Unwind_Action, _Unwind_Exception_Class, _Unwind_Exception *,
                                            _Unwind_Context *);
using Resume = void (*)(_Unwind_Exception *);

} // namespace

// Hidden, like every symbol of the library but the exports: the compiler's
// references from the library's frames bind here, and the lookups above
// can only find the process's definitions.
extern "C" {

_Unwind_Reason_Code __gxx_personality_v0(int version, _Unwind_Action actions, _Unwind_Exception_Class kind,
                                         _Unwind_Exception *exception, _Unwind_Context *context) {
  return FindInProcess<Personality>("__gxx_personality_v0")(version, actions, kind, exception, context);
}

void _Unwind_Resume(_Unwind_Exception *exception) {
  FindInProcess<Resume>("_Unwind_Resume")(exception);
  abort(); // it does not return
}

} // extern "C"
