// The wide name that Windows' file functions get for an 8-bit path, made as
// the library makes it, so that the command's own looks at a file reach the
// file that CheckCRC and RenameFile reach.
#ifndef TAMVORN_TOOLS_WIN32_WIDE_PATH_H
#define TAMVORN_TOOLS_WIN32_WIDE_PATH_H

#include <windows.h>

#include <string>

namespace tamvorn::tool {

// The code page that 8-bit file names are in: ANSI, or OEM when the process
// has switched its file functions to it.
UINT FileCodePage();

// `path` converted with FileCodePage; false when a byte sequence is no
// character there. A path whose absolute form is long is made absolute and
// given the \\?\ prefix, which lifts the MAX_PATH limit.
bool WidePathFor(const std::string &path, std::wstring *wide);

} // namespace tamvorn::tool

#endif
