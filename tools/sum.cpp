// `sum` hashes with the library's own engine, linked in, reading in the same
// chunks that CheckCRC uses, so that its figures are the ones a check expects.
// A pipe or FIFO is hashed as its data arrives, without waiting for a chunk.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "commands.h"
#include "crc32c/crc32c.h"
#include "files.h"
#include "interrupt.h"
#include "manifest.h"
#include "ordered_run.h"
#include "output.h"
#include "progress_line.h"
#include "verify.h"

namespace tamvorn::tool {
namespace {

// Page-aligned: the kernel copies into an unaligned buffer several times
// slower.
constexpr std::align_val_t BufferAlignment{4096};

struct AlignedRelease {
  void operator()(uint8_t *buffer) const { ::operator delete(buffer, BufferAlignment); }
};

using ChunkBuffer = std::unique_ptr<uint8_t, AlignedRelease>;

// One chunk buffer per thread, made on its first file and kept for the run.
class ChunkBuffers {
public:
  explicit ChunkBuffers(unsigned threads) : buffers(threads) {}
  uint8_t *For(unsigned thread) {
    ChunkBuffer &buffer = buffers[thread];
    if (!buffer)
      buffer.reset(static_cast<uint8_t *>(::operator new(ReadChunkSize, BufferAlignment, std::nothrow)));
    return buffer.get();
  }

private:
  std::vector<ChunkBuffer> buffers;
};

// Several jobs at once: the progress line follows the whole run.
bool lineFollowsRun = false;

// Each "-" reads standard input after the ones before it, as one thread
// would, whichever thread takes it.
class StandardInputTurn {
public:
  explicit StandardInputTurn(unsigned long turn) : turn(turn) {
    if (turn == 0)
      return;
    // A turn before this one that was never taken, since the run stopped
    // first, must not keep this one waiting.
    std::unique_lock<std::mutex> lock(mutex);
    while (current != turn && !RunStopping())
      changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  ~StandardInputTurn() {
    if (turn == 0)
      return;
    std::lock_guard<std::mutex> lock(mutex);
    ++current;
    changed.notify_all();
  }
  StandardInputTurn(const StandardInputTurn &) = delete;
  StandardInputTurn &operator=(const StandardInputTurn &) = delete;

private:
  static std::mutex mutex;
  static std::condition_variable changed;
  static unsigned long current;
  unsigned long turn;
};

std::mutex StandardInputTurn::mutex;
std::condition_variable StandardInputTurn::changed;
unsigned long StandardInputTurn::current = 1;

class Progress {
public:
  Progress(const std::string &path, uint64_t size) : size(size) {
    if (!lineFollowsRun && size > 0)
      BeginProgressLine(path, size);
  }
  ~Progress() {
    if (lineFollowsRun)
      FinishRunFile(counted < size ? size - counted : 0);
    else
      EndProgressLine();
  }
  void Advance(uint64_t done) {
    if (!lineFollowsRun) {
      UpdateProgressLine(size ? static_cast<int32_t>(done * 1000 / size) : 0, done);
      return;
    }
    const uint64_t now = done < size ? done : size;
    AdvanceRun(now - counted);
    counted = now;
  }
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

private:
  uint64_t size;
  uint64_t counted = 0;
};

// Reads to the end, hashing each piece as it arrives; false when the read
// failed or was interrupted.
bool HashInput(Input &input, Progress &progress, uint8_t *buffer, uint32_t *crc) {
  uint64_t done = 0;
  while (const size_t delivered = input.Read(buffer, ReadChunkSize)) {
    *crc = SelectCRCRoutine()(*crc, buffer, static_cast<uint32_t>(delivered));
    done += delivered;
    progress.Advance(done);
    if (RunStopping())
      return false;
  }
  return !input.Failed() && !RunStopping();
}

void SumJob(Job &job, uint8_t *buffer) {
  if (buffer == nullptr) {
    job.errorReason = std::strerror(ENOMEM);
  } else {
    StandardInputTurn turn(job.standardInputTurn);
    Input input;
    if (!RunStopping() && input.Open(job.path)) {
      Progress progress(job.path, input.Size() > 0 ? input.Size() : job.size);
      uint32_t crc = 0;
      if (HashInput(input, progress, buffer, &crc)) {
        job.output = FormatSumLine(crc, job.path);
        return;
      }
    }
    if (input.Interrupted() || Interrupted()) {
      job.interrupted = true;
      return;
    }
    job.errorReason = input.Error();
  }
  job.errorSubject = job.path;
  job.failed = true;
}

} // namespace

int RunSum(const std::vector<std::string> &paths, unsigned jobs) {
  lineFollowsRun = BeginRunProgress(jobs);
  ChunkBuffers buffers(jobs);
  OrderedRun run(jobs, [&buffers](Job &job, unsigned thread) { SumJob(job, buffers.For(thread)); });
  unsigned long standardInputTurns = 0;
  for (const std::string &path : paths) {
    if (run.Stopping())
      break;
    Job job;
    job.path = path;
    if (path == "-")
      job.standardInputTurn = ++standardInputTurns;
    else if (lineFollowsRun)
      job.size = QueryFileSize(path).value_or(0);
    if (lineFollowsRun)
      AddRunFile(job.size);
    run.Submit(std::move(job));
  }
  const int status = run.Finish();
  WipeProgressLine();
  return FinishOutput(status);
}

} // namespace tamvorn::tool
