#include "ordered_run.h"

#include <cstdio>

#include "commands.h"
#include "interrupt.h"
#include "output.h"

namespace tamvorn::tool {

bool RunStopping() { return Interrupted() || OutputFailed(); }

unsigned DefaultJobCount() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors > 0 ? processors : 1;
}

OrderedRun::OrderedRun(unsigned jobs, Work work) : work(std::move(work)) {
  if (jobs <= 1)
    return;
  workersRunning = jobs;
  for (unsigned index = 0; index < jobs; ++index)
    threads.emplace_back([this, index] { RunWorker(index); });
}

OrderedRun::~OrderedRun() { Finish(); }

bool OrderedRun::Stopping() const { return halted.load() || RunStopping(); }

void OrderedRun::RunJob(Job &job, unsigned worker) {
  if (Interrupted())
    job.interrupted = true;
  else if (!OutputFailed())
    work(job, worker);
}

void OrderedRun::Submit(Job job) {
  std::unique_lock<std::mutex> lock(mutex);
  queue.push_back(std::move(job));
  if (threads.empty()) {
    Job &queued = queue.back();
    if (!queued.finished) {
      lock.unlock();
      RunJob(queued, 0);
      lock.lock();
      queued.finished = true;
    }
    PrintReady(lock);
    return;
  }
  if (queue.back().finished) {
    PrintReady(lock);
    return;
  }
  // Waking a worker is a system call; one that is busy finds the job anyway.
  const bool wake = workersIdle > 0;
  lock.unlock();
  if (wake)
    jobQueued.notify_one();
}

void OrderedRun::RunWorker(unsigned worker) {
  InterruptibleThread interruptible;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    ++workersIdle;
    jobQueued.wait(lock, [this] { return closed || nextToStart < firstSequence + queue.size(); });
    --workersIdle;
    if (nextToStart == firstSequence + queue.size())
      break;
    Job &job = queue[nextToStart - firstSequence];
    ++nextToStart;
    if (job.finished)
      continue;
    lock.unlock();
    RunJob(job, worker);
    lock.lock();
    job.finished = true;
    PrintReady(lock);
  }
  --workersRunning;
  workerDone.notify_all();
}

void OrderedRun::PrintReady(std::unique_lock<std::mutex> &lock) {
  if (printing)
    return;
  printing = true;
  while (!halted && !queue.empty() && queue.front().finished) {
    std::vector<Job> ready;
    while (!queue.empty() && queue.front().finished) {
      ready.push_back(std::move(queue.front()));
      queue.pop_front();
      ++firstSequence;
    }
    if (nextToStart < firstSequence)
      nextToStart = firstSequence;
    lock.unlock();
    for (const Job &job : ready)
      if (!halted)
        Print(job);
    FlushOutput();
    lock.lock();
    if (OutputFailed())
      halted = true;
  }
  printing = false;
}

// Runs with `printing` set, so only one thread is ever here.
void OrderedRun::Print(const Job &job) {
  if (job.interrupted) {
    FlushOutput();
    ReportError(job.path, "interrupted");
    status = InterruptedExitCode;
    halted = true;
    return;
  }
  if (!job.errorReason.empty()) {
    // Whatever stdout holds goes first, so that the lines keep their order
    // when both streams reach one terminal.
    FlushOutput();
    ReportError(job.errorSubject, job.errorReason);
  }
  if (!job.output.empty() && !WriteLine(job.output))
    halted = true;
  if (job.failed && status == ExitSuccess)
    status = ExitFailure;
}

int OrderedRun::Finish() {
  std::unique_lock<std::mutex> lock(mutex);
  closed = true;
  jobQueued.notify_all();
  workerDone.wait(lock, [this] { return workersRunning == 0; });
  lock.unlock();
  for (std::thread &thread : threads)
    thread.join();
  threads.clear();
  lock.lock();
  PrintReady(lock);
  // Ctrl-C that came after the last wait ended, or while nothing was left
  // to stop, still ends the run as interrupted.
  if (Interrupted() && status != InterruptedExitCode) {
    FlushOutput();
    std::fputs("tamvorn: interrupted\n", stderr);
    status = InterruptedExitCode;
  }
  return status;
}

} // namespace tamvorn::tool
