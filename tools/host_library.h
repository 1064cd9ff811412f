// The library's two exports, reached the way any host reaches them: the
// shared library is loaded at run time and the functions looked up by name.
#ifndef TAMVORN_TOOLS_HOST_LIBRARY_H
#define TAMVORN_TOOLS_HOST_LIBRARY_H

#include <cstdint>
#include <string>

#include "tamvorn.h"

namespace tamvorn::tool {

struct HostLibrary {
  CheckCRCFunction checkCRC;
  RenameFileFunction renameFile;
};

// Loads the library once and keeps it for the life of the process. On
// failure returns false and fills `error` with one line saying why.
bool LoadHostLibrary(HostLibrary *library, std::string *error);

} // namespace tamvorn::tool

#endif
