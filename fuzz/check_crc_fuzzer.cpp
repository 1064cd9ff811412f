// CheckCRC over a file holding the input: it must accept the file's CRC-32C
// and refuse that value with any one bit flipped, and its progress reports
// must run once per chunk up to exactly 1000.
//
// Input: byte 0 picks the bit to flip (low 5 bits); byte 1, when its top bit
// is set, puts the data behind a run of zeros that ends 0 to 127 bytes short
// of the first chunk boundary, so that short data ends before it, on it or
// straddles it; the rest is the data.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "files.h"
#include "verify.h"

namespace {

constexpr size_t ControlBytes = 2;
constexpr size_t MaxLead = 127;

// Plain storage, so that the exit handler that removes the file never meets
// a destroyed string.
char filePath[64];

const char *FilePath() { return filePath; }

void RemoveFile() { unlink(FilePath()); }

void Expect(bool holds, const char *what) {
  if (holds)
    return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// CRC of the shortest zero run; longer ones extend it byte by byte.
uint32_t ZeroRunCRC(size_t length) {
  constexpr size_t Shortest = tamvorn::ReadChunkSize - MaxLead;
  static const uint32_t shortest = [] {
    const std::vector<uint8_t> zeros(Shortest, 0);
    return tamvorn::testing::ReferenceCRC32C(zeros.data(), zeros.size());
  }();
  const uint8_t zero = 0;
  uint32_t crc = shortest;
  for (size_t i = Shortest; i < length; ++i)
    crc = tamvorn::testing::ReferenceCRC32C(&zero, 1, crc);
  return crc;
}

// The zeros are a hole in a sparse file, so a long file costs one write.
void WriteFile(size_t zeros, const uint8_t *data, size_t length) {
  const int fd = open(FilePath(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Expect(fd >= 0, "cannot create the file");
  Expect(ftruncate(fd, static_cast<off_t>(zeros)) == 0, "cannot extend the file");
  Expect(pwrite(fd, data, length, static_cast<off_t>(zeros)) == static_cast<ssize_t>(length),
         "cannot write the file");
  close(fd);
}

struct Reports {
  std::vector<int32_t> permille;
  bool cancelAtFirst = false;
};
Reports *activeReports = nullptr;

TamvornBool TAMVORN_STDCALL Record(int32_t permille) {
  activeReports->permille.push_back(permille);
  return activeReports->cancelAtFirst ? 0 : 1;
}

TamvornBool Check(uint32_t expected, Reports *reports) {
  activeReports = reports;
  const TamvornBool result = tamvorn::VerifyFile(FilePath(), expected, reports ? Record : nullptr);
  activeReports = nullptr;
  return result;
}

void ExpectReportsFor(const Reports &reports, size_t fileLength) {
  const size_t chunks = (fileLength + tamvorn::ReadChunkSize - 1) / tamvorn::ReadChunkSize;
  Expect(reports.permille.size() == chunks, "one report per chunk");
  for (size_t i = 1; i < reports.permille.size(); ++i)
    Expect(reports.permille[i - 1] <= reports.permille[i], "reports never decrease");
  Expect(chunks == 0 || reports.permille.back() == 1000, "the last report is 1000");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::snprintf(filePath, sizeof filePath, "/tmp/tamvorn-fuzz-%d.bin", static_cast<int>(getpid()));
  std::atexit(RemoveFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < ControlBytes)
    return 0;
  const uint8_t *data = input + ControlBytes;
  const size_t length = size - ControlBytes;
  const size_t zeros = (input[1] & 0x80u) ? tamvorn::ReadChunkSize - (input[1] & MaxLead) : 0;
  WriteFile(zeros, data, length);

  const uint32_t lead = zeros ? ZeroRunCRC(zeros) : 0;
  const uint32_t reference = tamvorn::testing::ReferenceCRC32C(data, length, lead);
  Reports reports;
  Expect(Check(reference, &reports) == 1, "refused its own CRC");
  ExpectReportsFor(reports, zeros + length);
  Expect(Check(reference ^ (1u << (input[0] & 31u)), nullptr) == 0, "accepted a flipped bit");

  // A cancellation answers true whatever the CRC, after a single report.
  // Long files skip it: hashing their first chunk again adds little.
  if (zeros != 0)
    return 0;
  Reports cancelled;
  cancelled.cancelAtFirst = true;
  Expect(Check(~reference, &cancelled) == (length > 0 ? 1 : 0), "a cancelled check is true");
  Expect(cancelled.permille.size() == (length > 0 ? 1u : 0u), "cancelled after the first report");
  return 0;
}
