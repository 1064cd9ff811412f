// `check` goes through CheckCRC as a host does. A cancelled CheckCRC answers
// true, so whether Ctrl-C stopped it is remembered here, never read from the
// result.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "commands.h"
#include "host_library.h"
#include "interrupt.h"
#include "manifest.h"
#include "progress_line.h"
#include "verify.h"

namespace tamvorn::tool {
namespace {

enum class CheckOutcome { Passed, Failed, Unreadable, Interrupted };

// The callback has no context argument, so the file being checked lives here.
struct CurrentCheck {
  uint64_t size;
  uint64_t chunksHashed;
  bool cancelled;
};

CurrentCheck current;

TamvornBool TAMVORN_STDCALL OnProgress(int32_t permille) {
  ++current.chunksHashed;
  const uint64_t done = current.chunksHashed * ReadChunkSize;
  UpdateProgressLine(permille, done < current.size ? done : current.size);
  if (Interrupted()) {
    current.cancelled = true;
    return 0;
  }
  return 1;
}

// CheckCRC only answers yes or no; telling "cannot read" from "differs"
// and naming the reason takes a look of our own first. Only regular files
// are checked: opening a FIFO here would wait for a writer.
bool ReadableFile(const std::string &path, std::string *reason) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (std::filesystem::is_directory(status)) {
    *reason = std::strerror(EISDIR);
    return false;
  }
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    *reason = "not a regular file";
    return false;
  }
  std::FILE *stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    *reason = std::strerror(errno);
    return false;
  }
  std::fclose(stream);
  return true;
}

CheckOutcome CheckOne(const HostLibrary &library, const std::string &path, uint32_t expectedCRC) {
  std::string reason;
  if (!ReadableFile(path, &reason)) {
    ReportError(path, reason);
    return CheckOutcome::Unreadable;
  }
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  current = {error ? 0 : static_cast<uint64_t>(size), 0, false};
  if (current.size > 0)
    BeginProgressLine(path, current.size);
  const bool matched = library.checkCRC(path.c_str(), expectedCRC, OnProgress) != 0;
  EndProgressLine();
  if (current.cancelled || Interrupted())
    return CheckOutcome::Interrupted;
  return matched ? CheckOutcome::Passed : CheckOutcome::Failed;
}

// Prints the verdict line; false when the run must stop at once.
bool PrintVerdict(const std::string &path, CheckOutcome outcome, bool *allPassed) {
  switch (outcome) {
  case CheckOutcome::Passed:
    std::printf("%s: OK\n", path.c_str());
    break;
  case CheckOutcome::Failed:
    std::printf("%s: FAILED\n", path.c_str());
    *allPassed = false;
    break;
  case CheckOutcome::Unreadable:
    std::printf("%s: FAILED (cannot read)\n", path.c_str());
    *allPassed = false;
    break;
  case CheckOutcome::Interrupted:
    ReportError(path, "interrupted");
    return false;
  }
  std::fflush(stdout);
  return true;
}

bool LoadOrReport(HostLibrary *library) {
  std::string error;
  if (LoadHostLibrary(library, &error))
    return true;
  std::fprintf(stderr, "tamvorn: %s\n", error.c_str());
  return false;
}

// Runs one manifest's lines; false when Ctrl-C stopped the run.
bool CheckManifestStream(const HostLibrary &library, std::istream &stream, const std::string &name,
                         bool *allPassed) {
  std::string text;
  for (unsigned long number = 1; std::getline(stream, text); ++number) {
    const ManifestLine line = ParseManifestLine(text);
    if (line.kind == LineKind::Skipped)
      continue;
    if (line.kind == LineKind::Malformed) {
      ReportError(name + ":" + std::to_string(number), "malformed line");
      *allPassed = false;
      continue;
    }
    if (!PrintVerdict(line.path, CheckOne(library, line.path, line.crc), allPassed))
      return false;
  }
  if (stream.bad()) {
    ReportError(name, "read error");
    *allPassed = false;
  }
  return true;
}

// A manifest may be a pipe (`check -c <(...)`), so it is opened as it is.
bool CheckManifest(const HostLibrary &library, const std::string &name, bool *allPassed) {
  if (name == "-")
    return CheckManifestStream(library, std::cin, name, allPassed);
  std::error_code error;
  std::ifstream stream;
  errno = 0;
  if (!std::filesystem::is_directory(name, error))
    stream.open(name, std::ios::binary);
  else
    errno = EISDIR;
  if (!stream.is_open()) {
    ReportError(name, errno != 0 ? std::strerror(errno) : "cannot open");
    *allPassed = false;
    return true;
  }
  return CheckManifestStream(library, stream, name, allPassed);
}

} // namespace

int RunCheck(const std::string &path, uint32_t expectedCRC) {
  HostLibrary library{};
  if (!LoadOrReport(&library))
    return ExitFailure;
  bool allPassed = true;
  if (!PrintVerdict(path, CheckOne(library, path, expectedCRC), &allPassed))
    return InterruptedExitCode;
  return allPassed ? ExitSuccess : ExitFailure;
}

int RunCheckManifests(const std::vector<std::string> &manifests) {
  HostLibrary library{};
  if (!LoadOrReport(&library))
    return ExitFailure;
  bool allPassed = true;
  for (const std::string &manifest : manifests) {
    if (!CheckManifest(library, manifest, &allPassed))
      return InterruptedExitCode;
  }
  return allPassed ? ExitSuccess : ExitFailure;
}

} // namespace tamvorn::tool
