// Checksum lines as `tamvorn sum`, sha256sum and rhash write them, for
// CRC-32C: eight hex digits, two spaces, the path; or the tag form
// "CRC32C (path) = hex". A line that begins with a backslash holds its path
// escaped: "\\" for a backslash, "\n" for a line feed, "\r" for a carriage
// return.
#ifndef TAMVORN_TOOLS_MANIFEST_H
#define TAMVORN_TOOLS_MANIFEST_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvorn::tool {

enum class LineKind { Entry, Skipped, Malformed };

struct ManifestLine {
  LineKind kind;
  uint32_t crc;
  std::string path;
};

// Blank lines and comments (';' or '#') are skipped. Hex may be in either
// case; a '*' in place of the second space (binary mode marker) is taken
// too. In the tag form the path runs to the last ") = ". A trailing
// carriage return from a Windows-written file is ignored. A line holding a
// NUL is malformed: no path can hold one, and cutting it there would check
// another file than the line names. A NUL-ended record (`--zero`) is taken
// as it is: a carriage return at its end is the name's own.
ManifestLine ParseManifestLine(std::string_view line, bool nulEnded = false);

// Cuts a manifest into lines as its bytes arrive. LF, CR LF and a lone CR
// (old Mac files) each end a line; a UTF-8 byte order mark at the very start
// is dropped. With `nulEnded` a NUL alone ends a record, and line feeds and
// carriage returns are the names' own.
class ManifestSplitter {
public:
  explicit ManifestSplitter(bool nulEnded = false) : nulEnded(nulEnded) {}
  // Appends each line completed by `bytes` to `lines`.
  void Feed(std::string_view bytes, std::vector<std::string> *lines);
  // Appends the last line when the data ended without a line end.
  void Finish(std::vector<std::string> *lines);

private:
  void EndLine(std::vector<std::string> *lines);

  bool nulEnded;
  std::string pending;
  bool firstLine = true;
  bool afterCarriageReturn = false;
};

// A CRC given on the command line: one to eight hex digits, 0x allowed.
std::optional<uint32_t> ParseCRC(std::string_view text);

// `path` with backslash, line feed and carriage return escaped.
std::string EscapeName(const std::string &path);

// How `sum` writes its lines: "crc  path", or with `tag` "CRC32C (path) =
// crc"; with `escape`, a path that holds a backslash, line feed or carriage
// return escaped, after a leading backslash.
struct SumForm {
  bool tag = false;
  bool escape = true;
};

// The line `sum` prints for a file.
std::string FormatSumLine(uint32_t crc, const std::string &path, SumForm form = {});

// "path: verdict"; with `escape`, a path holding a line feed or carriage
// return is escaped, with the leading backslash, so that it stays on one line.
std::string FormatVerdict(const std::string &path, const std::string &verdict, bool escape = true);

} // namespace tamvorn::tool

#endif
