// `check` goes through CheckCRC as a host does. A cancelled CheckCRC answers
// true, so whether Ctrl-C stopped it is remembered here, never read from the
// result. The command takes no look of its own at a file before the check:
// only a 0 from the library needs telling apart, "cannot read" from
// "differs", and only then is the file looked at.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "files.h"
#include "host_library.h"
#include "interrupt.h"
#include "manifest.h"
#include "ordered_run.h"
#include "output.h"
#include "progress_line.h"
#include "verify.h"

namespace tamvorn::tool {
namespace {

// Manifests are read in pieces of this size; a pipe gives what it has.
constexpr size_t ManifestReadSize = 64 * 1024;

// The callback has no context argument, so the check in progress on each
// thread lives here.
struct CurrentCheck {
  uint64_t size; // 0 unless the progress line needs it
  uint64_t bytesCounted;
  bool cancelled;
};

thread_local CurrentCheck current;

// Several jobs at once: the progress line follows the whole run.
bool lineFollowsRun = false;

void CountProgress(int32_t permille) {
  const uint64_t done = std::min<uint64_t>(current.bytesCounted + ReadChunkSize, current.size);
  if (lineFollowsRun)
    AdvanceRun(done - current.bytesCounted);
  else
    UpdateProgressLine(permille, done);
  current.bytesCounted = done;
}

TamvornBool TAMVORN_STDCALL OnProgress(int32_t permille) {
  if (current.size > 0)
    CountProgress(permille);
  if (RunStopping()) {
    current.cancelled = true;
    return 0;
  }
  return 1;
}

void CheckJob(const HostLibrary &library, Job &job) {
  current = {job.size, 0, false};
  if (!lineFollowsRun && job.size > 0)
    BeginProgressLine(job.path, job.size);
  const bool matched = library.checkCRC(job.path.c_str(), job.expectedCRC, OnProgress) != 0;
  if (lineFollowsRun)
    FinishRunFile(job.size - current.bytesCounted);
  else
    EndProgressLine();
  if (current.cancelled || Interrupted()) {
    job.interrupted = true;
    return;
  }
  if (matched) {
    job.output = job.path + ": OK";
    return;
  }
  job.failed = true;
  job.errorReason = RefusalReason(job.path);
  job.errorSubject = job.path;
  job.output = job.path + (job.errorReason.empty() ? ": FAILED" : ": FAILED (cannot read)");
}

Job CheckOf(const std::string &path, uint32_t expectedCRC) {
  Job job;
  job.path = path;
  job.expectedCRC = expectedCRC;
  // The progress line needs the size: one query, made only for it.
  if (ProgressLineEnabled()) {
    job.size = QueryFileSize(path).value_or(0);
    if (lineFollowsRun)
      AddRunFile(job.size);
  }
  return job;
}

// A result of the manifest itself, printed in its place among the verdicts.
Job ManifestMessage(const std::string &subject, const std::string &reason) {
  Job job;
  job.path = subject;
  job.errorSubject = subject;
  job.errorReason = reason;
  job.failed = true;
  job.finished = true;
  return job;
}

Job InterruptedWhileReading(const std::string &name) {
  Job job;
  job.path = name;
  job.interrupted = true;
  job.finished = true;
  return job;
}

class ManifestReader {
public:
  ManifestReader(OrderedRun &run, const std::string &name) : run(run), name(name) {}

  void Read() {
    Input input;
    if (!input.Open(name)) {
      run.Submit(input.Interrupted() ? InterruptedWhileReading(name) : ManifestMessage(name, input.Error()));
      return;
    }
    ManifestSplitter splitter;
    std::vector<uint8_t> buffer(ManifestReadSize);
    while (!run.Stopping()) {
      const size_t got = input.Read(buffer.data(), buffer.size());
      if (got == 0)
        break;
      splitter.Feed(std::string_view(reinterpret_cast<const char *>(buffer.data()), got), &lines);
      SubmitLines();
    }
    if (input.Interrupted() || Interrupted()) {
      run.Submit(InterruptedWhileReading(name));
      return;
    }
    splitter.Finish(&lines);
    SubmitLines();
    if (input.Failed())
      run.Submit(ManifestMessage(name, input.Error()));
    else if (entries == 0 && !run.Stopping())
      run.Submit(ManifestMessage(name, "no properly formatted lines"));
  }

private:
  void SubmitLines() {
    for (const std::string &text : lines) {
      ++number;
      const ManifestLine line = ParseManifestLine(text);
      if (line.kind == LineKind::Malformed)
        run.Submit(ManifestMessage(name + ":" + std::to_string(number), "malformed line"));
      if (line.kind != LineKind::Entry)
        continue;
      ++entries;
      run.Submit(CheckOf(line.path, line.crc));
    }
    lines.clear();
  }

  OrderedRun &run;
  const std::string &name;
  std::vector<std::string> lines;
  unsigned long number = 0;
  unsigned long entries = 0;
};

bool LoadOrReport(HostLibrary *library) {
  std::string error;
  if (LoadHostLibrary(library, &error))
    return true;
  std::fprintf(stderr, "tamvorn: %s\n", error.c_str());
  return false;
}

} // namespace

int RunCheck(const std::string &path, uint32_t expectedCRC) {
  HostLibrary library{};
  if (!LoadOrReport(&library))
    return ExitFailure;
  OrderedRun run(1, [&library](Job &job, unsigned) { CheckJob(library, job); });
  run.Submit(CheckOf(path, expectedCRC));
  return FinishOutput(run.Finish());
}

int RunCheckManifests(const std::vector<std::string> &manifests, unsigned jobs) {
  HostLibrary library{};
  if (!LoadOrReport(&library))
    return ExitFailure;
  lineFollowsRun = BeginRunProgress(jobs);
  OrderedRun run(jobs, [&library](Job &job, unsigned) { CheckJob(library, job); });
  for (const std::string &manifest : manifests) {
    if (run.Stopping())
      break;
    ManifestReader(run, manifest).Read();
  }
  const int status = run.Finish();
  WipeProgressLine();
  return FinishOutput(status);
}

} // namespace tamvorn::tool
