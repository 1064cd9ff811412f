// The command line as the command takes it: bytes, as the library takes its
// paths. On Windows the command line is read as wide characters and each
// argument converted to the code page the library's file calls use; an
// argument that code page cannot hold exactly is refused, since a nearest
// match would name another file.
#ifndef TAMVORN_TOOLS_ARGUMENTS_H
#define TAMVORN_TOOLS_ARGUMENTS_H

#include <string>
#include <vector>

namespace tamvorn::tool {

#if defined(_WIN32)
// The arguments after the program's name; false, with one line on stderr
// naming the argument, when one cannot be converted exactly.
bool ArgumentsInFileCodePage(int argc, wchar_t **argv, std::vector<std::string> *arguments);
#endif

} // namespace tamvorn::tool

#endif
