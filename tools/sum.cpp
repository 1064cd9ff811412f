// `sum` hashes with the library's own engine, linked in, reading in the same
// chunks that CheckCRC uses, so that its figures are the ones a check expects.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "commands.h"
#include "crc32c/crc32c.h"
#include "interrupt.h"
#include "manifest.h"
#include "platform/platform.h"
#include "progress_line.h"
#include "verify.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace tamvorn::tool {
namespace {

enum class SumOutcome { Done, Unreadable, Interrupted };

struct OpenedInput {
  std::FILE *stream;
  bool ownsStream;
  uint64_t size; // 0 when unknown, as for a pipe
};

bool OpenInput(const std::string &path, OpenedInput *input) {
  if (path == "-") {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    *input = {stdin, false, 0};
    return true;
  }
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    errno = EISDIR;
    return false;
  }
  std::FILE *stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr)
    return false;
  const uintmax_t size = std::filesystem::file_size(path, error);
  *input = {stream, true, error ? 0 : static_cast<uint64_t>(size)};
  return true;
}

SumOutcome HashStream(const OpenedInput &input, uint8_t *buffer, uint32_t *crc) {
  uint64_t done = 0;
  for (;;) {
    const size_t delivered = std::fread(buffer, 1, ReadChunkSize, input.stream);
    if (delivered > 0) {
      *crc = SelectCRCRoutine()(*crc, buffer, static_cast<uint32_t>(delivered));
      done += delivered;
      const int32_t permille = input.size ? static_cast<int32_t>(done * 1000 / input.size) : 0;
      UpdateProgressLine(permille, done);
    }
    if (Interrupted())
      return SumOutcome::Interrupted;
    if (delivered < ReadChunkSize)
      return std::ferror(input.stream) ? SumOutcome::Unreadable : SumOutcome::Done;
  }
}

SumOutcome SumOne(const std::string &path, uint8_t *buffer) {
  OpenedInput input{};
  if (!OpenInput(path, &input)) {
    ReportError(path, std::strerror(errno));
    return SumOutcome::Unreadable;
  }
  if (input.size > 0)
    BeginProgressLine(path, input.size);
  uint32_t crc = 0;
  const SumOutcome outcome = HashStream(input, buffer, &crc);
  const int readError = errno;
  EndProgressLine();
  if (input.ownsStream)
    std::fclose(input.stream);
  if (outcome == SumOutcome::Unreadable)
    ReportError(path, std::strerror(readError));
  if (outcome == SumOutcome::Done)
    std::printf("%s\n", FormatSumLine(crc, path).c_str());
  std::fflush(stdout);
  return outcome;
}

} // namespace

int RunSum(const std::vector<std::string> &paths) {
  // The library's own chunk buffer: page-aligned, since the kernel copies
  // into an unaligned buffer several times slower.
  uint8_t *buffer = platform::AllocateChunkBuffer(ReadChunkSize);
  if (buffer == nullptr) {
    ReportError("sum", std::strerror(ENOMEM));
    return ExitFailure;
  }
  int status = ExitSuccess;
  for (const std::string &path : paths) {
    const SumOutcome outcome = SumOne(path, buffer);
    if (outcome == SumOutcome::Interrupted) {
      ReportError(path, "interrupted");
      status = InterruptedExitCode;
      break;
    }
    if (outcome == SumOutcome::Unreadable)
      status = ExitFailure;
  }
  platform::ReleaseChunkBuffer(buffer, ReadChunkSize);
  return status;
}

} // namespace tamvorn::tool
