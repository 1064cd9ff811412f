// Runs a sequence of jobs on N threads and prints their results in input
// order, as one thread would have printed them.
#ifndef TAMVORN_TOOLS_ORDERED_RUN_H
#define TAMVORN_TOOLS_ORDERED_RUN_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamvorn::tool {

// What the printed results came to, for a summary at the end of a manifest.
struct Tally {
  unsigned long verified = 0;   // files read to the end, matching or not
  unsigned long mismatched = 0; // read to the end, another CRC
  unsigned long unreadable = 0; // could not be opened or read
  unsigned long malformed = 0;  // manifest lines that are no checksum line
};

enum class Outcome { None, Matched, Mismatched, Unreadable, Malformed };

// One entry of the input and, once done, what it prints.
struct Job {
  std::string path;
  uint32_t expectedCRC = 0;
  uint64_t size = 0;                   // 0 when unknown or not looked up
  unsigned long standardInputTurn = 0; // 1, 2, ... for each "-" that sum reads
  // The result: a line for stderr ("tamvorn: subject: reason"), then one for
  // stdout, either of them absent when empty.
  std::string errorSubject;
  std::string errorReason;
  std::string output;
  bool failed = false; // counts against exit status 0
  bool finished = false;
  Outcome outcome = Outcome::None;
  // Called in the job's turn, after its lines, with what the results so far
  // came to; true when the run has failed.
  std::function<bool(Tally &)> atTurn;
};

// An output error: every job gives up at its next step.
bool RunStopping();

// The number of processors, at least 1.
unsigned DefaultJobCount();

class OrderedRun {
public:
  // Called with the job and the number of the thread, below the job count,
  // so that each thread can keep its own buffers.
  using Work = std::function<void(Job &, unsigned)>;

  // One job at a time runs on the calling thread, exactly as a plain loop
  // would; more start that many threads.
  OrderedRun(unsigned jobs, Work work);
  ~OrderedRun();
  OrderedRun(const OrderedRun &) = delete;
  OrderedRun &operator=(const OrderedRun &) = delete;

  // Queues a job to be worked on, or one that is already finished (a
  // malformed line, a manifest that cannot be read).
  void Submit(Job job);
  // True once an output error ends the run.
  bool Stopping() const;
  // Names the input being read, which Ctrl-C names when no job is pending.
  void Reading(const std::string &name);
  // Waits for every job and returns the exit status: 0 or 1.
  int Finish();

private:
  void RunWorker(unsigned worker);
  void RunJob(Job &job, unsigned worker);
  // Prints the finished jobs at the head of the queue; called with the lock.
  void PrintReady(std::unique_lock<std::mutex> &lock);
  void Print(const Job &job);
  // The first result not yet printed, or the input being read.
  std::string PendingSubject();

  Work work;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable jobQueued;
  std::condition_variable workerDone;
  std::deque<Job> queue;      // jobs not yet printed, in input order
  uint64_t firstSequence = 0; // sequence number of queue.front()
  uint64_t nextToStart = 0;   // sequence number of the next job to work on
  unsigned workersRunning = 0;
  unsigned workersIdle = 0; // waiting for a job to be queued
  bool closed = false;
  bool printing = false;
  std::atomic<bool> halted{false};
  int status = 0;
  Tally tally;
  std::string reading;
};

} // namespace tamvorn::tool

#endif
