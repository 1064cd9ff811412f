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

} // namespace

ManifestLine ParseManifestLine(std::string_view line) {
  const ManifestLine malformed{LineKind::Malformed, 0, {}};
  if (line.find('\0') != std::string_view::npos)
    return malformed;
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  if (IsBlank(line) || line.front() == ';' || line.front() == '#')
    return {LineKind::Skipped, 0, {}};
  if (line.size() < CRCDigits + 3 || line[CRCDigits] != ' ' ||
      (line[CRCDigits + 1] != ' ' && line[CRCDigits + 1] != '*'))
    return malformed;
  const std::optional<uint32_t> crc = ParseHex(line.substr(0, CRCDigits));
  if (!crc)
    return malformed;
  return {LineKind::Entry, *crc, std::string(line.substr(CRCDigits + 2))};
}

void ManifestSplitter::EndLine(std::vector<std::string> *lines) {
  constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
  if (firstLine && pending.compare(0, ByteOrderMark.size(), ByteOrderMark) == 0)
    pending.erase(0, ByteOrderMark.size());
  firstLine = false;
  lines->push_back(std::move(pending));
  pending.clear();
}

void ManifestSplitter::Feed(std::string_view bytes, std::vector<std::string> *lines) {
  for (size_t start = 0; start < bytes.size();) {
    if (afterCarriageReturn && bytes[start] == '\n') {
      afterCarriageReturn = false;
      ++start;
      continue;
    }
    afterCarriageReturn = false;
    const size_t end = bytes.find_first_of("\r\n", start);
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
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  return ParseHex(text);
}

std::string FormatSumLine(uint32_t crc, const std::string &path) {
  char hex[CRCDigits + 1];
  std::snprintf(hex, sizeof hex, "%08x", crc);
  return std::string(hex) + "  " + path;
}

} // namespace tamvorn::tool
