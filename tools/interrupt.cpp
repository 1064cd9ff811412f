/*
 * Ends an interrupted run with one closing line on stderr, which names whatever a callback
 * registered beforehand returns at that moment.
 */
#include "interrupt.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "output.h"
#include "progress_line.h"

namespace tamvorn::tool {
namespace {

std::mutex subjectLock;
std::function<std::string()> subjectSource;

std::string InterruptedSubject() {
  // The callback runs with subjectLock held, so it must not call NameInterruptedWith, which takes
  // the same lock.
  std::lock_guard<std::mutex> hold(subjectLock);
  return subjectSource ? subjectSource() : std::string();
}

} // namespace

void NameInterruptedWith(std::function<std::string()> subject) {
  std::lock_guard<std::mutex> hold(subjectLock);
  subjectSource = std::move(subject);
}

void EndInterrupted() {
  // Taken and never given back: no line is begun or drawn after this one.
  OutputLock().lock();
  WipeProgressLine();
  const std::string subject = InterruptedSubject();
  // ExitInterrupted ends the process at once, so buffered results are flushed here.
  std::fflush(stdout);
  if (subject.empty())
    std::fputs("tamvorn: interrupted\n", stderr);
  else
    std::fprintf(stderr, "tamvorn: %s: interrupted\n", subject.c_str());
  std::fflush(stderr);
  ExitInterrupted();
}

} // namespace tamvorn::tool
