// Runs several actors (rename calls and other programs), one at a time,
// each on a thread of its own that passes a baton: an actor runs from one
// of its steps to the next while the others wait, and the schedule decides
// at every step who goes on. Deterministic for a given schedule.
#ifndef TAMVORN_TESTS_RENAME_MODEL_SCHEDULER_H
#define TAMVORN_TESTS_RENAME_MODEL_SCHEDULER_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace tamvorn::testing::model {

// Thrown from a step into an actor that the schedule kills there: its
// handles close as the process's would.
struct Killed {};

// Who runs next at each step: a prefix of choices to replay (indices into
// the runnable actors, the running one first), then the running actor
// while it can run; or, seeded, a random pick at every step.
struct Schedule {
  std::vector<uint32_t> prefix;
  bool random = false;
  uint64_t seed = 0;
  int killActor = -1; // the actor killed at its step killAt
  int killAt = -1;
};

// One decision made during a run: how many actors could run, which one
// did, and whether the running one could have gone on.
struct Decision {
  uint32_t options;
  uint32_t chosen;
  bool runningCouldGoOn;
};

class Scheduler {
public:
  // Runs every actor to its end under `schedule`; false when an actor
  // took more than `stepLimit` steps (a call that does not end).
  bool Run(const std::vector<std::function<void()>> &actors, const Schedule &schedule, uint32_t stepLimit);

  // Called by the running actor at each of its steps.
  void Step();
  // The running actor waits for `ready` (a turn another actor holds),
  // letting the others go on meanwhile.
  void WaitUntil(const std::function<bool()> &ready);

  const std::vector<Decision> &decisions() const { return decisions_; }
  int current() const { return running_; }
  uint32_t stepsOf(int actor) const { return steps_[actor]; }

private:
  void Choose();
  void Park(int me);

  std::mutex mutex_;
  std::condition_variable allDone_;
  std::vector<std::unique_ptr<std::condition_variable>> turn_; // one per actor, so that only the next wakes
  int running_ = -1;
  std::vector<bool> done_, blocked_;
  std::vector<std::function<bool()>> waitingFor_;
  std::vector<uint32_t> steps_;
  std::vector<Decision> decisions_;
  Schedule schedule_;
  std::mt19937_64 random_;
  uint32_t stepLimit_ = 0;
  bool overran_ = false;
};

// The scheduler of the run on this thread's actor, or null outside a run.
Scheduler *CurrentScheduler();
int CurrentActor();

// Every schedule of a prefix-replayed run whose preemptions (switches away
// from an actor that could have gone on) are at most `bound`: the next
// prefix after a run, or false when all have run.
bool NextPrefix(const std::vector<Decision> &decisions, uint32_t bound, std::vector<uint32_t> *prefix);

} // namespace tamvorn::testing::model

#endif
