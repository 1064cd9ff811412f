/*
 * Turns checksum text into entries and writes entries and verdicts back as text. Manifest bytes go
 * in order through Feed, which cuts them into lines whatever the size of the chunks; Finish must
 * follow the last chunk to hand over a line that had no ending. ParseManifestLine then judges one
 * line by itself, keeping no state. The splitter's mode and the parser's nulEnded must agree,
 * since they decide whether a carriage return ends a line or belongs to a name. Unless escaping is
 * turned off, the formatters use the same backslash escapes that the parser undoes.
 */
#include "manifest.h"

#include <cstdio>

namespace tamvorn::tool {
namespace {

constexpr size_t CRCDigits = 8;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Takes one to eight digits: "1F" gives 1, then 1 * 16 + 15 = 31. Eight digits of four bits just
// fill the result, so the shift drops nothing.
std::optional<uint32_t> ParseHex(std::string_view digits) {
  if (digits.empty() || digits.size() > CRCDigits)
    return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0)
      return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// The name as written after a leading backslash: "\\", "\n" and "\r" stand
// for a backslash, a line feed and a carriage return; any other backslash
// makes the line malformed.
std::optional<std::string> Unescape(std::string_view name) {
  std::string plain;
  for (size_t at = 0; at < name.size(); ++at) {
    if (name[at] != '\\') {
      plain.push_back(name[at]);
      continue;
    }
    if (++at == name.size())
      return std::nullopt;
    switch (name[at]) {
    case '\\':
      plain.push_back('\\');
      break;
    case 'n':
      plain.push_back('\n');
      break;
    case 'r':
      plain.push_back('\r');
      break;
    default:
      return std::nullopt;
    }
  }
  return plain;
}

// Both views point into the line that was split, so they must not outlive its storage.
struct Fields {
  std::string_view hex;
  std::string_view name;
};

// "CRC32C (name) = hex": the name runs to the last ") = ", since a name may
// hold one itself.
std::optional<Fields> SplitTagLine(std::string_view line) {
  constexpr std::string_view Tag = "CRC32C (";
  constexpr std::string_view Separator = ") = ";
  if (line.substr(0, Tag.size()) != Tag)
    return std::nullopt;
  // "CRC32C (a) = b) = 0000001f" splits at the second separator, giving the name "a) = b".
  const size_t separator = line.rfind(Separator);
  if (separator == std::string_view::npos || separator < Tag.size())
    return std::nullopt;
  return Fields{line.substr(separator + Separator.size()), line.substr(Tag.size(), separator - Tag.size())};
}

// "hex  name", or "hex *name" with the binary-mode marker.
std::optional<Fields> SplitSumLine(std::string_view line) {
  // The length is tested first so that both separator positions exist. Ten characters pass with an
  // empty name, which ParseManifestLine refuses.
  if (line.size() < CRCDigits + 2 || line[CRCDigits] != ' ' ||
      (line[CRCDigits + 1] != ' ' && line[CRCDigits + 1] != '*'))
    return std::nullopt;
  return Fields{line.substr(0, CRCDigits), line.substr(CRCDigits + 2)};
}

} // namespace

ManifestLine ParseManifestLine(std::string_view line, bool nulEnded) {
  const ManifestLine malformed{LineKind::Malformed, 0, {}};
  if (line.find('\0') != std::string_view::npos)
    return malformed;
  if (!nulEnded && !line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  // An empty line counts as blank, so front() is reached only when there is a character to look
  // at.
  if (IsBlank(line) || line.front() == ';' || line.front() == '#')
    return {LineKind::Skipped, 0, {}};
  const bool escaped = line.front() == '\\';
  if (escaped)
    line.remove_prefix(1);
  // The order cannot misread a sum line: "CRC32C (" fills the eight digit places but holds letters
  // that are not hex.
  std::optional<Fields> fields = SplitTagLine(line);
  if (!fields)
    fields = SplitSumLine(line);
  // Stricter than ParseCRC: "1f" is malformed here, and so is a tag line with a space after its
  // digits.
  if (!fields || fields->hex.size() != CRCDigits || fields->name.empty())
    return malformed;
  const std::optional<uint32_t> crc = ParseHex(fields->hex);
  const std::optional<std::string> name =
      escaped ? Unescape(fields->name) : std::optional<std::string>(std::string(fields->name));
  if (!crc || !name)
    return malformed;
  return {LineKind::Entry, *crc, *name};
}

void ManifestSplitter::EndLine(std::vector<std::string> *lines) {
  constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
  // Tested on the finished line, not on a chunk, so a mark split between two Feed calls is still
  // removed.
  if (firstLine && pending.compare(0, ByteOrderMark.size(), ByteOrderMark) == 0)
    pending.erase(0, ByteOrderMark.size());
  firstLine = false;
  lines->push_back(std::move(pending));
  pending.clear();
}

void ManifestSplitter::Feed(std::string_view bytes, std::vector<std::string> *lines) {
  static constexpr char Nul[] = {'\0'};
  const char *const lineEnds = nulEnded ? Nul : "\r\n";
  const size_t lineEndCount = nulEnded ? 1 : 2;
  for (size_t start = 0; start < bytes.size();) {
    // The flag outlives the call: with "a\r" in one chunk and "\nb" in the next, the line feed is
    // dropped and no empty line appears between them.
    if (afterCarriageReturn && bytes[start] == '\n') {
      afterCarriageReturn = false;
      ++start;
      continue;
    }
    afterCarriageReturn = false;
    // The count is passed because a NUL set cannot be measured as a C string.
    const size_t end = bytes.find_first_of(lineEnds, start, lineEndCount);
    if (end == std::string_view::npos) {
      pending.append(bytes.substr(start));
      return;
    }
    pending.append(bytes.substr(start, end - start));
    afterCarriageReturn = bytes[end] == '\r';
    EndLine(lines);
    start = end + 1;
  }
}

void ManifestSplitter::Finish(std::vector<std::string> *lines) {
  if (!pending.empty())
    EndLine(lines);
}

std::optional<uint32_t> ParseCRC(std::string_view text) {
  // "0x1F" becomes "1F"; a bare "0x" keeps its prefix and fails on the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  return ParseHex(text);
}

std::string EscapeName(const std::string &path) {
  std::string escaped;
  for (const char c : path) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\n')
      escaped += "\\n";
    else if (c == '\r')
      escaped += "\\r";
    else
      escaped += c;
  }
  return escaped;
}

std::string FormatSumLine(uint32_t crc, const std::string &path, SumForm form) {
  char hex[CRCDigits + 1];
  std::snprintf(hex, sizeof hex, "%08x", crc);
  // A backslash alone calls for escaping too: CRC 31 with path a\b gives \0000001f  a\\b.
  const bool escaped = form.escape && path.find_first_of("\\\n\r") != std::string::npos;
  const std::string name = escaped ? EscapeName(path) : path;
  const std::string line = form.tag ? "CRC32C (" + name + ") = " + hex : hex + ("  " + name);
  return escaped ? "\\" + line : line;
}

std::string FormatVerdict(const std::string &path, const std::string &verdict, bool escape) {
  // Unlike a sum line, a path whose only special character is a backslash stays as it is; once a
  // line break forces escaping, its backslashes are doubled as well.
  if (!escape || path.find_first_of("\n\r") == std::string::npos)
    return path + ": " + verdict;
  std::string line(1, '\\');
  line.append(EscapeName(path)).append(": ").append(verdict);
  return line;
}

} // namespace tamvorn::tool
