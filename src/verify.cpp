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

// The read stream, and how far it has come against the length measured
// before it was opened.
struct Reader {
  platform::InputFile file;
  uint8_t *window;
  uint32_t windowSize;
  int64_t position;
  int64_t measuredLength;
};

// Fills the window with up to `request` bytes, fewer only at the end of the
// file. A file system may deliver less than asked before the end, so a
// short read is asked again, until one delivers nothing; but one that ends
// just where the file was measured to end is taken as the end, which saves
// a small file's second read. A file that has grown is read on to its new
// end.
bool ReadPiece(Reader *reader, uint32_t request, uint32_t *delivered) {
  uint32_t total = 0;
  while (total < request) {
    uint32_t got = 0;
    if (!platform::ReadFromInputFile(reader->file, reader->window + total, request - total, &got))
      return false;
    total += got;
    reader->position += got;
    if (got == 0 || reader->position == reader->measuredLength)
      break;
  }
  *delivered = total;
  return true;
}

// Reads one chunk through the window, hashing each piece as it arrives. A
// short piece is the end of the file as the reads find it. False on a read
// error; `chunkLength` then counts for nothing.
bool HashChunk(Reader *reader, uint32_t *crc, uint32_t *chunkLength) {
  uint32_t total = 0;
  while (total < ReadChunkSize) {
    const uint32_t left = ReadChunkSize - total;
    const uint32_t request = left < reader->windowSize ? left : reader->windowSize;
    uint32_t delivered = 0;
    if (!ReadPiece(reader, request, &delivered))
      return false;
    if (delivered > 0)
      *crc = SelectCRCRoutine()(*crc, reader->window, delivered);
    total += delivered;
    if (delivered < request)
      break;
  }
  *chunkLength = total;
  return true;
}

// Reads the file forward chunk by chunk, hashing and reporting each one. A
// short chunk is the last; an empty one ends the data.
ReadOutcome HashChunks(Reader *reader, float measuredSize, const HostProgress &progress, uint32_t *crc) {
  ProgressMeter meter = StartProgress(measuredSize);
  for (;;) {
    uint32_t chunkLength = 0;
    if (!HashChunk(reader, crc, &chunkLength))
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

// The file as measured: its exact length, and the single-precision size
// that progress is reckoned against.
struct Measurement {
  int64_t length;
  float size;
};

uint32_t WindowFor(int64_t measuredLength) {
  if (measuredLength <= SmallReadWindowSize)
    return SmallReadWindowSize;
  return measuredLength <= ReadChunkSize ? ReadWindowSize : LargeReadWindowSize;
}

// On a failure `failure` gets the system's code for it, taken before the
// window and the file are given back, whose calls may overwrite it.

ReadOutcome HashFile(const char *path, Measurement measured, const HostProgress &progress, uint32_t *crc,
                     platform::ErrorCode *failure) {
  const uint32_t windowSize = WindowFor(measured.length);
  platform::ReadWindow window TAMVORN_RELEASED_BY(ReleaseIfTaken) = {nullptr, nullptr};
  if (!platform::AllocateReadWindow(windowSize, &window)) {
    *failure = platform::LastSystemError();
    return ReadOutcome::Failed;
  }
  platform::InputFile file TAMVORN_RELEASED_BY(CloseIfOpen) = {platform::NoFile};
  if (!platform::OpenInputFile(path, &file)) {
    *failure = platform::LastSystemError();
    return ReadOutcome::Failed;
  }
  platform::AdviseReadingToTheEnd(file, measured.size);
  Reader reader = {file, window.bytes, windowSize, 0, measured.length};
  const ReadOutcome outcome = HashChunks(&reader, measured.size, progress, crc);
  if (outcome == ReadOutcome::Failed)
    *failure = platform::LastSystemError();
  return outcome;
}

} // namespace

float ProbeFileSize(const char *path, int64_t *length, platform::ErrorCode *failure) {
  if (!platform::MeasureFile(path, length)) {
    *failure = platform::LastSystemError();
    return ProbeFailed;
  }
  return SizeAsSingle(*length);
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
  Measurement measured = {-1, ProbeFailed};
  measured.size = ProbeFileSize(path, &measured.length, &failure);
  if (measured.size == ProbeFailed)
    return {0, failure};
  uint32_t crc = 0;
  switch (HashFile(path, measured, progress, &crc, &failure)) {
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
// could overwrite it, the host's callback included. A null or an empty path
// names no file, and is refused as RenameFile refuses it.
TamvornBool VerifyFile(const char *path, uint32_t expectedCRC, ProgressCallback progress) {
  if (path == nullptr || path[0] == '\0') {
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
