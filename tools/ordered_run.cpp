/*
 * Submit appends jobs to a queue, and workers, or the calling thread when there are none, complete
 * them in whatever order they finish. PrintReady then prints the finished jobs at the head,
 * leaving later ones until those before them are done. One mutex guards the queue and its sequence
 * numbers, and is released while a job runs or prints. Finish closes the queue and lets the
 * workers drain it.
 */
#include "ordered_run.h"

#include "commands.h"
#include "interrupt.h"
#include "output.h"
#include "progress_line.h"

namespace tamvorn::tool {

bool RunStopping() { return OutputFailed(); }

unsigned DefaultJobCount() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors > 0 ? processors : 1;
}

OrderedRun::OrderedRun(unsigned jobs, Work work) : work(std::move(work)) {
  NameInterruptedWith([this] { return PendingSubject(); });
  if (jobs <= 1)
    return;
  // Set before the threads start, because each worker takes one off as it leaves and Finish waits
  // for 0.
  workersRunning = jobs;
  for (unsigned index = 0; index < jobs; ++index)
    threads.emplace_back([this, index] { RunWorker(index); });
}

OrderedRun::~OrderedRun() {
  Finish();
  NameInterruptedWith(nullptr);
}

bool OrderedRun::Stopping() const { return halted.load() || RunStopping(); }

void OrderedRun::Reading(const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex);
  reading = name;
}

std::string OrderedRun::PendingSubject() {
  std::lock_guard<std::mutex> lock(mutex);
  return queue.empty() ? reading : queue.front().path;
}

void OrderedRun::RunJob(Job &job, unsigned worker) {
  // After an output error the work is skipped, but the callers still mark the job finished, so
  // workers run out of jobs and Finish returns.
  if (!OutputFailed())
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
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    ++workersIdle;
    jobQueued.wait(lock, [this] { return closed || nextToStart < firstSequence + queue.size(); });
    --workersIdle;
    // Being closed does not end a worker while a job is left to start.
    if (nextToStart == firstSequence + queue.size())
      break;
    // With firstSequence 5 and three jobs queued, nextToStart 7 gives index 2. The reference
    // outlives the unlock: a deque keeps it valid while its ends change, and an unfinished job is
    // never popped.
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
  // The thread already printing looks at the queue again after relocking, so a job finished
  // meanwhile is not missed.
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
    // Jobs that arrive finished can be printed before a worker reaches them: with nextToStart 4
    // and jobs 4 and 5 gone, firstSequence is 6. Left behind, the index in RunWorker would wrap
    // around.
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

namespace {

void Count(Outcome outcome, Tally *tally) {
  switch (outcome) {
  case Outcome::Matched:
    ++tally->verified;
    break;
  case Outcome::Mismatched:
    ++tally->verified;
    ++tally->mismatched;
    break;
  case Outcome::Unreadable:
    ++tally->unreadable;
    break;
  case Outcome::Malformed:
    ++tally->malformed;
    break;
  case Outcome::None:
    break;
  }
}

} // namespace

// Runs with `printing` set, so only one thread is ever here; holds the
// output lock so that a job's lines stay together.
void OrderedRun::Print(const Job &job) {
  std::lock_guard<std::recursive_mutex> hold(OutputLock());
  // The run's progress line is drawn between results; the next draw puts
  // it back below them.
  WipeProgressLine();
  if (!job.errorReason.empty())
    ReportError(job.errorSubject, job.errorReason);
  if (!job.output.empty() && !WriteLine(job.output))
    halted = true;
  // Counted first, so that atTurn finds this job's own outcome in the tally.
  Count(job.outcome, &tally);
  const bool failed = job.failed || (job.atTurn && job.atTurn(tally));
  if (failed && status == ExitSuccess)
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
  // The destructor calls Finish again, and a thread cannot be joined twice.
  threads.clear();
  lock.lock();
  PrintReady(lock);
  return status;
}

} // namespace tamvorn::tool
