// The library's two exports, reached the way any host reaches them: the
// shared library is loaded at run time and the functions looked up by name.
#ifndef TAMVORN_TOOLS_HOST_LIBRARY_H
#define TAMVORN_TOOLS_HOST_LIBRARY_H

#include <string>

#include "tamvorn.h"

namespace tamvorn::tool {

struct HostLibrary {
  CheckCRCFunction checkCRC;
  RenameFileFunction renameFile;
};

// Loads the library once and keeps it for the life of the process; false,
// with one line on stderr saying why, when it cannot.
bool LoadHostLibrary(HostLibrary *library);

// The platform's part: the loaded library, or null with `error` filled in.
void *OpenLibrary(std::string *error);
void *LookUp(void *module, const char *name);

} // namespace tamvorn::tool

#endif
