// Checksum lines as `tamvorn sum` and `rhash --crc32c` write them:
// eight hex digits, two spaces, the path.
#ifndef TAMVORN_TOOLS_MANIFEST_H
#define TAMVORN_TOOLS_MANIFEST_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamvorn::tool {

enum class LineKind { Entry, Skipped, Malformed };

struct ManifestLine {
  LineKind kind;
  uint32_t crc;
  std::string path;
};

// Blank lines and comments (';' or '#') are skipped. Hex may be in either
// case; a '*' in place of the second space (binary mode marker) is taken
// too. A trailing carriage return from a Windows-written file is ignored.
ManifestLine ParseManifestLine(std::string_view line);

// A CRC given on the command line: one to eight hex digits, 0x allowed.
std::optional<uint32_t> ParseCRC(std::string_view text);

// The line `sum` prints for a file.
std::string FormatSumLine(uint32_t crc, const std::string &path);

} // namespace tamvorn::tool

#endif
