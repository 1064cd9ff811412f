// `sum` hashes with the library's own engine. A pipe or FIFO is hashed as
// its data arrives, without waiting for a full buffer.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "commands.h"
#include "files.h"
#include "manifest.h"
#include "ordered_run.h"
#include "output.h"
#include "progress_line.h"
#include "read_through.h"

namespace tamvorn::tool {
namespace {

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

void SumJob(Job &job, ChunkBuffers &buffers, const SumOptions &options, unsigned thread) {
  job.errorSubject = job.path;
  uint8_t *buffer = buffers.For(thread);
  if (buffer == nullptr) {
    job.errorReason = std::strerror(ENOMEM);
    job.failed = true;
    return;
  }
  StandardInputTurn turn(job.standardInputTurn);
  Input input;
  if (RunStopping())
    return;
  // A file that check could not verify gets no line to check it by.
  if (input.OpenMeasurable(job.path)) {
    FileProgress progress(job.path, input.Size() > 0 ? input.Size() : job.size);
    const std::optional<uint32_t> crc = ReadThrough(input, buffer, &progress);
    if (crc) {
      job.output = FormatSumLine(*crc, job.path, SumForm{options.tag, !options.zero});
      return;
    }
  }
  if (RunStopping())
    return;
  job.errorReason = input.Error();
  job.failed = true;
}

} // namespace

int RunSum(const std::vector<std::string> &paths, unsigned jobs, const SumOptions &options) {
  // Several jobs at once: the progress line follows the whole run.
  const bool lineFollowsRun = BeginRunProgress(jobs);
  ChunkBuffers buffers(jobs);
  OrderedRun run(jobs, [&](Job &job, unsigned thread) { SumJob(job, buffers, options, thread); });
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
