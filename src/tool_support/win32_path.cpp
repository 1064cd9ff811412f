/*
 * Copies the converted path into the caller's string, then releases it; a failed conversion leaves
 * that string untouched.
 */
#include "tool_support.h"

#include "platform/win32/wide_path.h"

namespace tamvorn::support {

bool WidePathFor(const char *path, std::wstring *wide) {
  const platform::WidePath converted = platform::ConvertPath(path);
  if (converted.text == nullptr)
    return false;
  wide->assign(converted.text);
  platform::ReleaseWidePath(converted);
  return true;
}

} // namespace tamvorn::support
