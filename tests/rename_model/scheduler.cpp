/*
 * Each actor gets a thread, but only the one whose index is in running_ proceeds; the rest sleep
 * in Park. Step and WaitUntil call Choose, which records a decision and hands the baton over, and
 * then Park until it comes back. After a run, NextPrefix turns the recorded decisions into the
 * next schedule to replay.
 */
#include "scheduler.h"

#include <thread>

namespace tamvorn::testing::model {
namespace {

thread_local Scheduler *scheduler = nullptr;
thread_local int actor = -1;

} // namespace

Scheduler *CurrentScheduler() { return scheduler; }
int CurrentActor() { return actor; }

bool Scheduler::Run(const std::vector<std::function<void()>> &actors, const Schedule &schedule,
                    uint32_t stepLimit) {
  const size_t count = actors.size();
  done_.assign(count, false);
  blocked_.assign(count, false);
  waitingFor_.assign(count, nullptr);
  steps_.assign(count, 0);
  decisions_.clear();
  schedule_ = schedule;
  random_.seed(schedule.seed);
  stepLimit_ = stepLimit;
  overran_ = false;
  running_ = -1;
  turn_.clear();
  for (size_t i = 0; i < count; ++i)
    turn_.push_back(std::make_unique<std::condition_variable>());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i)
    threads.emplace_back([this, i, &actors] {
      scheduler = this;
      actor = static_cast<int>(i);
      // Waits for the first Choose below, so the order in which threads start has no effect on the
      // run.
      Park(actor);
      try {
        actors[i]();
      } catch (const Killed &) {
      }
      std::unique_lock<std::mutex> lock(mutex_);
      done_[i] = true;
      // Choose locks the same mutex, which is not recursive.
      lock.unlock();
      Choose();
    });
  Choose();
  std::unique_lock<std::mutex> lock(mutex_);
  allDone_.wait(lock, [&] {
    for (size_t i = 0; i < count; ++i)
      if (!done_[i])
        return false;
    return true;
  });
  lock.unlock();
  for (std::thread &thread : threads)
    thread.join();
  return !overran_;
}

void Scheduler::Choose() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<int> runnable;
  // A blocked actor's condition is evaluated here by whichever thread is choosing, with mutex_
  // held, so it must not call back into the scheduler.
  const auto canRun = [&](size_t i) { return !done_[i] && (!blocked_[i] || waitingFor_[i]()); };
  const bool runningCouldGoOn = running_ >= 0 && canRun(static_cast<size_t>(running_));
  // The running actor goes first, so choice 0 means no preemption whenever it can go on.
  if (runningCouldGoOn)
    runnable.push_back(running_);
  for (size_t i = 0; i < done_.size(); ++i)
    if (static_cast<int>(i) != running_ && canRun(i))
      runnable.push_back(static_cast<int>(i));
  if (runnable.empty()) {
    bool anyLeft = false;
    for (size_t i = 0; i < done_.size(); ++i)
      anyLeft = anyLeft || !done_[i];
    if (anyLeft) {
      // Every actor left waits for another: no run of the model may end so.
      overran_ = true;
      // Waking one actor lets its WaitUntil loop spend its remaining steps and end in Killed, so
      // the run finishes and returns false instead of hanging.
      for (size_t i = 0; i < done_.size(); ++i)
        if (!done_[i]) {
          blocked_[i] = false;
          runnable.push_back(static_cast<int>(i));
          break;
        }
    } else {
      running_ = -1;
      allDone_.notify_all();
      return;
    }
  }
  const size_t at = decisions_.size();
  uint32_t chosen = 0;
  if (at < schedule_.prefix.size())
    chosen = schedule_.prefix[at] < runnable.size() ? schedule_.prefix[at] : 0;
  else if (schedule_.random)
    chosen = static_cast<uint32_t>(random_() % runnable.size());
  decisions_.push_back({static_cast<uint32_t>(runnable.size()), chosen, runningCouldGoOn});
  running_ = runnable[chosen];
  blocked_[static_cast<size_t>(running_)] = false;
  turn_[static_cast<size_t>(running_)]->notify_one();
}

void Scheduler::Park(int me) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate also covers a baton passed before this wait began, or an actor that chose
  // itself.
  turn_[static_cast<size_t>(me)]->wait(lock, [&] { return running_ == me; });
}

void Scheduler::Step() {
  const int me = actor;
  const uint32_t step = steps_[static_cast<size_t>(me)]++;
  if (step >= stepLimit_) {
    overran_ = true;
    throw Killed{};
  }
  // Steps count from 0, so killAt 0 stops the actor at its first step, before anyone else is
  // chosen.
  if (me == schedule_.killActor && static_cast<int>(step) == schedule_.killAt)
    throw Killed{};
  Choose();
  Park(me);
}

void Scheduler::WaitUntil(const std::function<bool()> &ready) {
  const int me = actor;
  // Checked again after each wake, and each round counts against the step limit.
  while (!ready()) {
    if (++steps_[static_cast<size_t>(me)] >= stepLimit_) {
      overran_ = true;
      throw Killed{};
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      blocked_[static_cast<size_t>(me)] = true;
      waitingFor_[static_cast<size_t>(me)] = ready;
    }
    Choose();
    Park(me);
  }
}

// Searches depth first, changing the latest decision that has an untried option. With two
// decisions of two options each, and enough bound, prefixes run: empty, 0 1, then 1.
bool NextPrefix(const std::vector<Decision> &decisions, uint32_t bound, std::vector<uint32_t> *prefix) {
  std::vector<uint32_t> preemptionsBefore(decisions.size() + 1, 0);
  for (size_t i = 0; i < decisions.size(); ++i)
    preemptionsBefore[i + 1] =
        preemptionsBefore[i] + (decisions[i].runningCouldGoOn && decisions[i].chosen != 0 ? 1 : 0);
  for (size_t i = decisions.size(); i-- > 0;) {
    const Decision &decision = decisions[i];
    if (decision.chosen + 1 >= decision.options)
      continue;
    // Leaving an actor that is blocked or done costs nothing; only switching from one that could
    // go on uses up the bound.
    if (preemptionsBefore[i] + (decision.runningCouldGoOn ? 1 : 0) > bound)
      continue;
    prefix->clear();
    for (size_t j = 0; j < i; ++j)
      prefix->push_back(decisions[j].chosen);
    prefix->push_back(decision.chosen + 1);
    return true;
  }
  return false;
}

} // namespace tamvorn::testing::model
