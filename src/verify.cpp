#include "verify.h"

#include "crc32c/crc32c.h"
#include "platform/platform.h"
#include "progress.h"

namespace tamvorn {
namespace {

constexpr float ProbeFailed = -1.0f;

enum class ReadOutcome { Completed, Cancelled, Failed };

// The variable's release runs whenever its scope ends: on a return, and on
// Linux also when a C++ exception thrown by the host's callback unwinds
// through the check (the library is built with unwind tables and cleanups
// there; it throws and catches nothing itself).
#define TAMVORN_RELEASED_BY(release) __attribute__((cleanup(release)))

void CloseIfOpen(platform::InputFile *file) {
  if (file->handle != platform::NoFile)
    platform::CloseInputFile(*file);
}

void ReleaseIfTaken(platform::ReadWindow *window) {
  if (window->block != nullptr)
    platform::ReleaseReadWindow(*window);
}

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

// Reads one chunk through the window, hashing each piece as it arrives. A
// short piece is the end of the file as the reads find it. False on a read
// error; `chunkLength` then counts for nothing.
bool HashChunk(platform::InputFile file, uint8_t *window, uint32_t *crc, uint32_t *chunkLength) {
  uint32_t total = 0;
  while (total < ReadChunkSize) {
    const uint32_t request = ReadChunkSize - total < ReadWindowSize ? ReadChunkSize - total : ReadWindowSize;
    uint32_t delivered = 0;
    if (!platform::ReadInputFile(file, window, request, &delivered))
      return false;
    if (delivered > 0)
      *crc = SelectCRCRoutine()(*crc, window, delivered);
    total += delivered;
    if (delivered < request)
      break;
  }
  *chunkLength = total;
  return true;
}

// Reads the file forward chunk by chunk, hashing and reporting each one. A
// short chunk is the last; an empty one ends the data.
ReadOutcome HashChunks(platform::InputFile file, uint8_t *window, float measuredSize,
                       const HostProgress &progress, uint32_t *crc) {
  ProgressMeter meter = StartProgress(measuredSize);
  for (;;) {
    uint32_t chunkLength = 0;
    if (!HashChunk(file, window, crc, &chunkLength))
      return ReadOutcome::Failed;
    if (chunkLength == 0)
      return ReadOutcome::Completed;
    const int32_t permille = AdvanceProgress(&meter, chunkLength);
    if (!HostWantsToGoOn(progress, permille))
      return ReadOutcome::Cancelled;
    if (chunkLength < ReadChunkSize)
      return ReadOutcome::Completed;
  }
}

// On a failure `failure` gets the system's code for it, taken before the
// window and the file are given back, whose calls may overwrite it.
ReadOutcome HashFile(const char *path, float measuredSize, const HostProgress &progress, uint32_t *crc,
                     platform::ErrorCode *failure) {
  platform::ReadWindow window TAMVORN_RELEASED_BY(ReleaseIfTaken) = {nullptr, nullptr};
  if (!platform::AllocateReadWindow(ReadWindowSize, &window)) {
    *failure = platform::LastSystemError();
    return ReadOutcome::Failed;
  }
  platform::InputFile file TAMVORN_RELEASED_BY(CloseIfOpen) = {platform::NoFile};
  if (!platform::OpenInputFile(path, &file)) {
    *failure = platform::LastSystemError();
    return ReadOutcome::Failed;
  }
  platform::AdviseReadingToTheEnd(file, measuredSize);
  const ReadOutcome outcome = HashChunks(file, window.bytes, measuredSize, progress, crc);
  if (outcome == ReadOutcome::Failed)
    *failure = platform::LastSystemError();
  return outcome;
}

} // namespace

float ProbeFileSize(const char *path, platform::ErrorCode *failure) {
  platform::InputFile file;
  if (!platform::OpenFileToMeasure(path, &file)) {
    *failure = platform::LastSystemError();
    return ProbeFailed;
  }
  int64_t position = -1;
  if (!platform::MeasureInputFile(file, &position)) {
    *failure = platform::LastSystemError();
    position = -1;
  }
  platform::CloseInputFile(file);
  return SizeAsSingle(position);
}

namespace {

// The result byte, and the reason for it that the host finds in the
// thread's error.
struct Answer {
  TamvornBool result;
  platform::ErrorCode reason;
};

Answer Because(TamvornBool result, platform::Verdict verdict) { return {result, platform::CodeFor(verdict)}; }

Answer VerifyInLibraryFPState(const char *path, uint32_t expectedCRC, const HostProgress &progress) {
  platform::ErrorCode failure = 0;
  const float measuredSize = ProbeFileSize(path, &failure);
  if (measuredSize == ProbeFailed)
    return {0, failure};
  uint32_t crc = 0;
  switch (HashFile(path, measuredSize, progress, &crc, &failure)) {
  case ReadOutcome::Cancelled:
    return Because(1, platform::Verdict::Cancelled);
  case ReadOutcome::Completed:
    return crc == expectedCRC ? Because(1, platform::Verdict::Done)
                              : Because(0, platform::Verdict::CRCDiffers);
  case ReadOutcome::Failed:
    break;
  }
  return {0, failure};
}

} // namespace

// The host's floating-point state is its own, and may be anything: the
// arithmetic runs in the library's, and every callback and the return find
// the host's again. The thread's error is left last, after everything that
// could overwrite it, the host's callback included.
TamvornBool VerifyFile(const char *path, uint32_t expectedCRC, ProgressCallback progress) {
  if (path == nullptr) {
    platform::LeaveThreadError(platform::CodeFor(platform::Verdict::InvalidArgument));
    return 0;
  }
  platform::HostFPState hostState;
  platform::SwitchToLibraryFPState(&hostState);
  const Answer answer = VerifyInLibraryFPState(path, expectedCRC, HostProgress{progress, &hostState});
  platform::SwitchToHostFPState(&hostState);
  platform::LeaveThreadError(answer.reason);
  return answer.result;
}

} // namespace tamvorn
