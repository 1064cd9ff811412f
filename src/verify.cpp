#include "verify.h"

#include "crc32c/crc32c.h"
#include "platform/platform.h"
#include "progress.h"

namespace tamvorn {
namespace {

constexpr float ProbeFailed = -1.0f;

enum class ReadOutcome { Completed, Cancelled, Failed };

// The host's callback, and the floating-point state it is to run in: the
// host's as it called, or as the callback last left it.
struct HostProgress {
  ProgressCallback callback;
  platform::HostFPState *hostState;
};

bool HostWantsToGoOn(const HostProgress &progress, int32_t permille) {
  if (progress.callback == nullptr)
    return true;
  platform::SwitchToHostFPState(progress.hostState);
  const uint8_t answer = progress.callback(permille);
  platform::SwitchToLibraryFPState(progress.hostState);
  return answer != 0;
}

// Reads the file forward chunk by chunk, hashing and reporting each one. A
// short read is the last chunk; an empty read ends the data.
ReadOutcome HashChunks(platform::InputFile file, uint8_t *buffer, float measuredSize,
                       const HostProgress &progress, uint32_t *crc) {
  ProgressMeter meter = StartProgress(measuredSize);
  for (;;) {
    uint32_t delivered = 0;
    if (!platform::ReadInputFile(file, buffer, ReadChunkSize, &delivered))
      return ReadOutcome::Failed;
    if (delivered == 0)
      return ReadOutcome::Completed;
    *crc = SelectCRCRoutine()(*crc, buffer, delivered);
    const int32_t permille = AdvanceProgress(&meter, delivered);
    if (!HostWantsToGoOn(progress, permille))
      return ReadOutcome::Cancelled;
    if (delivered < ReadChunkSize)
      return ReadOutcome::Completed;
  }
}

ReadOutcome HashFile(const char *path, float measuredSize, const HostProgress &progress, uint32_t *crc) {
  uint8_t *buffer = platform::AllocateChunkBuffer(ReadChunkSize);
  if (buffer == nullptr)
    return ReadOutcome::Failed;
  platform::InputFile file;
  ReadOutcome outcome = ReadOutcome::Failed;
  if (platform::OpenInputFile(path, &file)) {
    outcome = HashChunks(file, buffer, measuredSize, progress, crc);
    platform::CloseInputFile(file);
  }
  platform::ReleaseChunkBuffer(buffer, ReadChunkSize);
  return outcome;
}

} // namespace

float ProbeFileSize(const char *path) {
  platform::InputFile file;
  if (!platform::OpenInputFile(path, &file))
    return ProbeFailed;
  int64_t position = -1;
  if (!platform::MeasureInputFile(file, &position))
    position = -1;
  platform::CloseInputFile(file);
  return SizeAsSingle(position);
}

namespace {

TamvornBool VerifyInLibraryFPState(const char *path, uint32_t expectedCRC, const HostProgress &progress) {
  const float measuredSize = ProbeFileSize(path);
  if (measuredSize == ProbeFailed)
    return 0;
  uint32_t crc = 0;
  switch (HashFile(path, measuredSize, progress, &crc)) {
  case ReadOutcome::Cancelled:
    return 1;
  case ReadOutcome::Completed:
    return crc == expectedCRC ? 1 : 0;
  case ReadOutcome::Failed:
    break;
  }
  return 0;
}

} // namespace

// The host's floating-point state is its own, and may be anything: the
// arithmetic runs in the library's, and every callback and the return find
// the host's again.
TamvornBool VerifyFile(const char *path, uint32_t expectedCRC, ProgressCallback progress) {
  if (path == nullptr)
    return 0;
  platform::HostFPState hostState;
  platform::SwitchToLibraryFPState(&hostState);
  const TamvornBool result = VerifyInLibraryFPState(path, expectedCRC, HostProgress{progress, &hostState});
  platform::SwitchToHostFPState(&hostState);
  return result;
}

} // namespace tamvorn
