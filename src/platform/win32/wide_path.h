// 8-bit paths become wide file names the way the A functions would convert
// them, but without their MAX_PATH limit.
#ifndef TAMVORN_WIN32_WIDE_PATH_H
#define TAMVORN_WIN32_WIDE_PATH_H

#include <windows.h>

namespace tamvorn::platform {

struct WidePath {
  wchar_t *text; // null when the conversion failed
};

// Converts with the ANSI code page, or the OEM one when the process has
// switched its file functions to OEM, and fails on bytes that are no
// character there. A path whose absolute form is long is made absolute and
// given the \\?\ prefix. The result must go to ReleaseWidePath.
WidePath ConvertPath(const char *path);
void ReleaseWidePath(WidePath path);

// The code page that 8-bit file names are in: ANSI, or OEM when the process
// has switched its file functions to it.
UINT FileCodePage();

} // namespace tamvorn::platform

#endif
