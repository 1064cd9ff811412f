/*
 * Writes to stdout go through Checked, which records the first failure in outputError; from then
 * on the write and flush functions return false without touching the stream. One recursive lock
 * covers both streams, so WriteLine can call WriteText while holding it. FinishOutput belongs
 * after the last write, since buffered text may fail only when flushed.
 */
#include "output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"

#if defined(_WIN32)
#include <cstdlib>

#include <windows.h>
#endif

namespace tamvorn::tool {
namespace {

// Zero until the first write error, then its errno.
std::atomic<int> outputError{0};

// Set before any output.
char lineEnd = '\n';

int WriteErrorNumber() {
#if defined(_WIN32)
  // The C runtime calls a pipe without a reader an invalid argument; the
  // system's own code says what it is.
  const unsigned long error = _doserrno;
  if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED)
    return EPIPE;
#endif
  // Never 0, which outputError would take for no failure.
  return errno != 0 ? errno : EIO;
}

bool Checked(bool written) {
  if (!written || std::ferror(stdout)) {
    int expected = 0;
    // Only a stored 0 is replaced: if ENOSPC is followed by EPIPE, ENOSPC stays.
    outputError.compare_exchange_strong(expected, WriteErrorNumber());
  }
  return outputError.load() == 0;
}

} // namespace

std::recursive_mutex &OutputLock() {
  static std::recursive_mutex lock;
  return lock;
}

bool WriteText(const std::string &text) {
  std::lock_guard<std::recursive_mutex> hold(OutputLock());
  if (OutputFailed())
    return false;
  // Cleared so that an errno left by an unrelated call is not recorded as this write's error.
  errno = 0;
  return Checked(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
}

bool WriteLine(const std::string &line) {
  std::lock_guard<std::recursive_mutex> hold(OutputLock());
  if (!WriteText(line))
    return false;
  errno = 0;
  // A NUL written with success returns 0, which differs from EOF.
  return Checked(std::fputc(lineEnd, stdout) != EOF);
}

void EndLinesWithNul() { lineEnd = '\0'; }

bool FlushOutput() {
  std::lock_guard<std::recursive_mutex> hold(OutputLock());
  if (OutputFailed())
    return false;
  errno = 0;
  return Checked(std::fflush(stdout) == 0);
}

bool OutputFailed() { return outputError.load() != 0; }

void ReportLine(const std::string &text) {
  std::lock_guard<std::recursive_mutex> hold(OutputLock());
  // The result is ignored, so the message still reaches stderr after stdout has failed.
  FlushOutput();
  std::fprintf(stderr, "tamvorn: %s\n", text.c_str());
}

void ReportError(const std::string &subject, const std::string &reason) {
  ReportLine(subject + ": " + reason);
}

int FinishOutput(int status) {
  FlushOutput();
  if (!OutputFailed())
    return status;
  ReportError("standard output", std::strerror(outputError.load()));
  return ExitFailure;
}

} // namespace tamvorn::tool
