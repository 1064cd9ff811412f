// `check` goes through CheckCRC as a host does. Its 0 says "cannot be read"
// and "differs" alike, so only then does the command read the file itself,
// with the same engine: a file that reads to its end with another CRC is a
// mismatch, one that cannot be opened or read fails as such, with the
// reason on stderr.
#include "commands.h"
#include "crc32c/chunks.h"
#include "files.h"
#include "host_library.h"
#include "manifest.h"
#include "ordered_run.h"
#include "output.h"
#include "progress_line.h"
#include "read_through.h"

namespace tamvorn::tool {
namespace {

// Manifests are read in pieces of this size; a pipe gives what it has.
constexpr size_t ManifestReadSize = 64 * 1024;

// The callback has no context argument, so the progress of the check in
// hand on each thread lives here.
struct CurrentCheck {
  FileProgress *progress;
  uint64_t size;
  uint64_t bytesCounted;
};

thread_local CurrentCheck current;

TamvornBool TAMVORN_STDCALL OnProgress(int32_t) {
  // One call per chunk the library has hashed.
  current.bytesCounted += ReadChunkSize;
  if (current.progress != nullptr)
    current.progress->Advance(current.bytesCounted);
  return RunStopping() ? 0 : 1;
}

class Checker {
public:
  Checker(const HostLibrary &library, const CheckOptions &options, unsigned threads)
      : library(library), options(options), buffers(threads) {}

  void Check(Job &job, unsigned thread) {
    if (job.standardInputTurn > 0) {
      CheckStandardInput(job, thread);
      return;
    }
    bool matched;
    {
      FileProgress progress(job.path, job.size);
      current = {ProgressLineEnabled() ? &progress : nullptr, job.size, 0};
      matched = library.checkCRC(job.path.c_str(), job.expectedCRC, OnProgress) != 0;
      current.progress = nullptr;
    }
    // A check that the callback stopped answers 1 too; it stops only when
    // the output has failed, and then nothing more is printed.
    if (RunStopping())
      return;
    if (matched)
      Pass(job);
    else
      FindOutWhy(job, thread);
  }

private:
  void Pass(Job &job) const {
    job.outcome = Outcome::Matched;
    if (!options.quiet && !options.status)
      job.output = Verdict(job, "OK");
  }

  std::string Verdict(const Job &job, const char *verdict) const {
    return FormatVerdict(job.path, verdict, !options.zero);
  }

  // The library reads files by name only: standard input is read here, to
  // its end, with the engine the library hashes with.
  void CheckStandardInput(Job &job, unsigned thread) {
    uint8_t *buffer = buffers.For(thread);
    Input input;
    std::optional<uint32_t> crc;
    if (buffer == nullptr) {
      job.errorReason = "no memory to read it";
    } else if (input.Open(job.path)) {
      FileProgress progress(job.path, input.Size());
      crc = ReadThrough(input, buffer, &progress);
    }
    if (RunStopping())
      return;
    if (crc && *crc == job.expectedCRC)
      Pass(job);
    else
      Fail(job, crc, input);
  }

  void FindOutWhy(Job &job, unsigned thread) {
    uint8_t *buffer = buffers.For(thread);
    Input input;
    std::optional<uint32_t> crc;
    if (buffer == nullptr)
      job.errorReason = "no memory to read it";
    else if (input.OpenRegular(job.path))
      crc = ReadThrough(input, buffer, nullptr);
    if (RunStopping())
      return;
    if (input.Missing() && options.ignoreMissing)
      return;
    if (crc && *crc == job.expectedCRC)
      job.errorReason = "read otherwise by the check than afterwards (changing, or a passing read error)";
    Fail(job, crc && *crc != job.expectedCRC ? crc : std::nullopt, input);
  }

  // `crc`: what the input read to its end came to, or nothing when it could
  // not be read.
  void Fail(Job &job, std::optional<uint32_t> crc, const Input &input) const {
    job.failed = true;
    if (crc) {
      job.outcome = Outcome::Mismatched;
      if (!options.status)
        job.output = Verdict(job, "FAILED");
      return;
    }
    job.outcome = Outcome::Unreadable;
    job.errorSubject = job.path;
    if (job.errorReason.empty())
      job.errorReason = input.Error();
    if (!options.status)
      job.output = Verdict(job, "FAILED open or read");
  }

  const HostLibrary &library;
  const CheckOptions &options;
  ChunkBuffers buffers;
};

Job CheckOf(const std::string &path, uint32_t expectedCRC, bool lineFollowsRun) {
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
Job ManifestMessage(const std::string &subject, const std::string &reason, Outcome outcome = Outcome::None) {
  Job job;
  job.path = subject;
  job.errorSubject = subject;
  job.errorReason = reason;
  job.failed = true;
  job.finished = true;
  job.outcome = outcome;
  return job;
}

std::string Counted(unsigned long count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The warnings sha256sum prints after a manifest, and its complaint when
// --ignore-missing left nothing verified.
bool Summarize(const std::string &manifest, const CheckOptions &options, Tally &tally) {
  if (!options.status) {
    if (tally.malformed > 0)
      ReportLine("WARNING: " + Counted(tally.malformed, "line is", "lines are") + " improperly formatted");
    if (tally.unreadable > 0)
      ReportLine("WARNING: " + Counted(tally.unreadable, "listed file", "listed files") +
                 " could not be read");
    if (tally.mismatched > 0)
      ReportLine("WARNING: " + Counted(tally.mismatched, "computed checksum", "computed checksums") +
                 " did NOT match");
  }
  const bool nothingVerified = options.ignoreMissing && tally.verified == 0 && tally.unreadable == 0;
  if (nothingVerified)
    ReportError(manifest, "no file was verified");
  tally = Tally{};
  return nothingVerified;
}

class ManifestReader {
public:
  ManifestReader(OrderedRun &run, const std::string &name, const CheckOptions &options, bool lineFollowsRun)
      : run(run), name(name), options(options), lineFollowsRun(lineFollowsRun) {}

  void Read() {
    run.Reading(name);
    Input input;
    if (!input.Open(name)) {
      run.Submit(ManifestMessage(name, input.Error()));
      return;
    }
    ManifestSplitter splitter(options.zero);
    std::vector<uint8_t> buffer(ManifestReadSize);
    while (!run.Stopping()) {
      const size_t got = input.Read(buffer.data(), buffer.size());
      if (got == 0)
        break;
      splitter.Feed(std::string_view(reinterpret_cast<const char *>(buffer.data()), got), &lines);
      SubmitLines();
    }
    // A read error ends the manifest at its last whole line: the bytes
    // after that are part of a line that may have said anything else.
    if (input.Failed()) {
      run.Submit(ManifestMessage(name, input.Error()));
    } else {
      splitter.Finish(&lines);
      SubmitLines();
    }
    if (entries == 0 && !input.Failed() && !run.Stopping())
      run.Submit(ManifestMessage(name, "no properly formatted lines"));
    else if (entries > 0)
      run.Submit(Summary());
  }

private:
  void SubmitLines() {
    for (const std::string &text : lines) {
      ++number;
      const ManifestLine line = ParseManifestLine(text, options.zero);
      if (line.kind == LineKind::Malformed)
        run.Submit(MalformedLine());
      if (line.kind != LineKind::Entry)
        continue;
      ++entries;
      run.Submit(CheckOf(line.path, line.crc, lineFollowsRun));
    }
    lines.clear();
  }

  Job MalformedLine() const {
    Job job = ManifestMessage(name + ":" + std::to_string(number), "malformed line", Outcome::Malformed);
    if (options.status && !options.warn)
      job.errorReason.clear();
    return job;
  }

  Job Summary() const {
    Job job;
    job.path = name;
    job.finished = true;
    job.atTurn = [manifest = name, &options = options](Tally &tally) {
      return Summarize(manifest, options, tally);
    };
    return job;
  }

  OrderedRun &run;
  const std::string &name;
  const CheckOptions &options;
  bool lineFollowsRun;
  std::vector<std::string> lines;
  unsigned long number = 0;
  unsigned long entries = 0;
};

} // namespace

int RunCheck(const std::string &path, uint32_t expectedCRC, const CheckOptions &options) {
  HostLibrary library{};
  if (!LoadHostLibrary(&library))
    return ExitFailure;
  Checker checker(library, options, 1);
  OrderedRun run(1, [&checker](Job &job, unsigned thread) { checker.Check(job, thread); });
  Job job = CheckOf(path, expectedCRC, false);
  // "-" is standard input, as for sum and check -c.
  if (path == "-")
    job.standardInputTurn = 1;
  run.Submit(std::move(job));
  return FinishOutput(run.Finish());
}

int RunCheckManifests(const std::vector<std::string> &manifests, unsigned jobs, const CheckOptions &options) {
  HostLibrary library{};
  if (!LoadHostLibrary(&library))
    return ExitFailure;
  const bool lineFollowsRun = BeginRunProgress(jobs);
  Checker checker(library, options, jobs);
  OrderedRun run(jobs, [&checker](Job &job, unsigned thread) { checker.Check(job, thread); });
  for (const std::string &manifest : manifests) {
    if (run.Stopping())
      break;
    ManifestReader(run, manifest, options, lineFollowsRun).Read();
  }
  const int status = run.Finish();
  WipeProgressLine();
  return FinishOutput(status);
}

} // namespace tamvorn::tool
