// The command's own parsing and formatting, apart from any file.
#include <gtest/gtest.h>

#include "manifest.h"
#include "progress_line.h"

namespace tamvorn::tool {
namespace {

// crc and path count only when kind is Entry; the other rows fill them with 0 and an empty string.
struct LineCase {
  const char *text;
  LineKind kind;
  uint32_t crc;
  const char *path;
};

// The name starts right after the two-character separator, so three spaces after the digits give a
// name with one leading space. Escapes are decoded only when the line itself starts with a
// backslash; without it, a backslash and an n in the name stay two characters. In the tag form the
// name runs to the last ") = ", which is how "a) = b" survives whole.
TEST(ManifestLine, ParsesWhatSumAndRhashWriteAndRejectsTheRest) {
  const LineCase cases[] = {
      {"09bde29b  sp ace", LineKind::Entry, 0x09bde29b, "sp ace"},
      {"09BDE29B  UPPER", LineKind::Entry, 0x09bde29b, "UPPER"},
      {"ffffffff *binary-marker", LineKind::Entry, 0xffffffff, "binary-marker"},
      {"00000000  crlf\r", LineKind::Entry, 0, "crlf"},
      {"00000000   leading space kept", LineKind::Entry, 0, " leading space kept"},
      {"", LineKind::Skipped, 0, ""},
      {"   \t", LineKind::Skipped, 0, ""},
      {"\r", LineKind::Skipped, 0, ""},
      {"; comment", LineKind::Skipped, 0, ""},
      {"# comment", LineKind::Skipped, 0, ""},
      {"09bde29b  ", LineKind::Malformed, 0, ""},
      {"09bde29b path", LineKind::Malformed, 0, ""},
      {"9bde29b  seven-digits", LineKind::Malformed, 0, ""},
      {"09bde29b0  nine-digits", LineKind::Malformed, 0, ""},
      {"09bde2xb  not-hex", LineKind::Malformed, 0, ""},
      {"path  09bde29b", LineKind::Malformed, 0, ""},
      {" 09bde29b  indented", LineKind::Malformed, 0, ""},
      // The escaped form: a leading backslash, and \\, \n, \r in the name.
      {"\\09bde29b  a\\\\b", LineKind::Entry, 0x09bde29b, "a\\b"},
      {"\\09bde29b  a\\nb\\rc", LineKind::Entry, 0x09bde29b, "a\nb\rc"},
      {"\\09bde29b *plain", LineKind::Entry, 0x09bde29b, "plain"},
      {"09bde29b  a\\nb", LineKind::Entry, 0x09bde29b, "a\\nb"},
      {"\\09bde29b  a\\tb", LineKind::Malformed, 0, ""},
      {"\\09bde29b  ends\\", LineKind::Malformed, 0, ""},
      {"\\", LineKind::Malformed, 0, ""},
      // The tag form, as rhash --bsd writes it.
      {"CRC32C (x) = 09bde29b", LineKind::Entry, 0x09bde29b, "x"},
      {"CRC32C (a) = b) = 09BDE29B", LineKind::Entry, 0x09bde29b, "a) = b"},
      {"CRC32C ( lead) = 00000000\r", LineKind::Entry, 0, " lead"},
      {"\\CRC32C (a\\nb) = 09bde29b", LineKind::Entry, 0x09bde29b, "a\nb"},
      {"CRC32C () = 09bde29b", LineKind::Malformed, 0, ""},
      {"CRC32C (x) = 9bde29b", LineKind::Malformed, 0, ""},
      {"CRC32C (x) = 09bde29b ", LineKind::Malformed, 0, ""},
      {"CRC32C (x)= 09bde29b", LineKind::Malformed, 0, ""},
      {"crc32c (x) = 09bde29b", LineKind::Malformed, 0, ""},
  };
  for (const LineCase &c : cases) {
    // Every row shares the assertions below, so a failure needs the row's text to tell which one
    // it was.
    SCOPED_TRACE(c.text);
    const ManifestLine line = ParseManifestLine(c.text);
    EXPECT_EQ(line.kind, c.kind);
    if (c.kind == LineKind::Entry) {
      EXPECT_EQ(line.crc, c.crc);
      EXPECT_EQ(line.path, c.path);
    }
  }
}

// The 0x prefix is not counted among the digits, but at least one must follow it. Zero has to come
// back as a value, since an empty optional means the text was rejected.
TEST(CommandLineCRC, TakesOneToEightHexDigits) {
  EXPECT_EQ(ParseCRC("0"), 0u);
  EXPECT_EQ(ParseCRC("abc"), 0xabcu);
  EXPECT_EQ(ParseCRC("0x8000000F"), 0x8000000fu);
  EXPECT_EQ(ParseCRC("FFFFFFFF"), 0xffffffffu);
  for (const char *bad : {"", "0x", "123456789", "12 34", "-1", "g"})
    EXPECT_FALSE(ParseCRC(bad).has_value()) << bad;
}

// Leading zeros are kept, because the manifest parser rejects a checksum of seven digits.
TEST(SumLine, IsEightLowercaseDigitsTwoSpacesAndThePath) {
  EXPECT_EQ(FormatSumLine(0x00ab00cd, "a b"), "00ab00cd  a b");
  EXPECT_EQ(FormatSumLine(0xFFFFFFFF, "-"), "ffffffff  -");
}

TEST(SumLine, EscapesANameWithABackslashLineFeedOrCarriageReturn) {
  EXPECT_EQ(FormatSumLine(0x00ab00cd, "a\\b"), "\\00ab00cd  a\\\\b");
  EXPECT_EQ(FormatSumLine(0x00ab00cd, "a\nb\rc"), "\\00ab00cd  a\\nb\\rc");
  // Whatever is formatted must parse back to the same name. The last one is a backslash followed
  // by the letter n: its backslash is doubled on the way out, so it does not return as a line
  // feed.
  for (const std::string name : {"a\\b", "a\nb", "x\r", "\\n"}) {
    const ManifestLine line = ParseManifestLine(FormatSumLine(0x12345678, name));
    EXPECT_EQ(line.kind, LineKind::Entry) << name;
    EXPECT_EQ(line.crc, 0x12345678u);
    EXPECT_EQ(line.path, name);
  }
}

// Unlike a sum line, a verdict leaves a lone backslash as it is. Only a line feed or carriage
// return brings in the leading backslash, and then the backslashes in the name are doubled too.
TEST(Verdict, StaysOnOneLine) {
  EXPECT_EQ(FormatVerdict("a\\b", "OK"), "a\\b: OK");
  EXPECT_EQ(FormatVerdict("a\nb\\c", "FAILED"), "\\a\\nb\\\\c: FAILED");
  EXPECT_EQ(FormatVerdict("x\r", "OK"), "\\x\\r: OK");
}

TEST(ProgressText, ShowsPercentFromPermilleBytesRateAndTimeLeft) {
  // 1 GiB of 4 GiB in 2 s: 512 MiB/s, so 3 GiB remain for 6 s.
  const std::string text = FormatProgress({"file", 250, 1ull << 30, 4ull << 30, 2.0});
  EXPECT_EQ(text, "file   25.0%  1.0 GiB / 4.0 GiB  512.0 MiB/s  0:06 left");
}

TEST(ProgressText, EdgeCases) {
  // With no bytes done and no time elapsed there is no rate to work from, so dashes stand in for
  // the rate and the time left.
  EXPECT_EQ(FormatProgress({"f", 0, 0, 100, 0.0}), "f    0.0%  0 B / 100 B  --  --:-- left");
  // Percent is the library's own figure, truncated thousandths, never 100 early.
  EXPECT_NE(FormatProgress({"f", 999, 999, 1000, 1.0}).find(" 99.9%"), std::string::npos);
  // A permille above 1000 is capped: 2000 shows as 100.0%, not 200.0%.
  EXPECT_NE(FormatProgress({"f", 2000, 10, 10, 1.0}).find("100.0%"), std::string::npos);
  // Hours once the time left passes one.
  EXPECT_NE(FormatProgress({"f", 0, 1, 7201, 1.0}).find("2:00:00 left"), std::string::npos);
  // A long path keeps its tail.
  const std::string text = FormatProgress({std::string(40, 'a') + "tail.bin", 0, 0, 1, 0.0});
  // Searching backwards from position 0 can match only at the start, so this checks for a prefix.
  EXPECT_EQ(text.rfind("...", 0), 0u);
  EXPECT_NE(text.find("tail.bin "), std::string::npos);
  // Nor does it start inside a UTF-8 character: "éa" 14 times, where the
  // tail's first byte is the second of an "é".
  const std::string eAcute = "\xC3\xA9";
  // Each round adds three bytes, two for the accented letter and one for the "a", 42 in all, so
  // the path is long enough to be cut.
  std::string accented;
  for (int index = 0; index < 14; ++index)
    accented += eAcute + "a";
  // The stray second byte is dropped, so the kept tail begins at the "a" after it.
  const std::string cut = FormatProgress({accented, 0, 0, 1, 0.0});
  EXPECT_EQ(cut.rfind("...a" + eAcute + "a", 0), 0u) << cut;
}

} // namespace
} // namespace tamvorn::tool
