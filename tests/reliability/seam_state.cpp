/*
 * Holds the one armed plan and the bookkeeping that the platform hooks consult to decide when a
 * call fails and what is counted. An Armed object resets all of it before setting the flag, and
 * its caller gets the tally only when it is destroyed. In between, closing a watched handle moves
 * it from the stream table to the closed list, and a later open that returns the same value takes
 * it off again. The tables are fixed arrays, and entries beyond their capacity are dropped.
 */
#include "seam_state.h"

#include <array>

namespace tamvorn::testing::seam {

std::atomic<bool> armed{false};
Plan plan;
Tally tally;
int opensSeen = 0;
int conversionsSeen = 0;

namespace {

std::array<Stream, 16> streams;
size_t streamCount = 0;
std::array<void *, 8> windows;
std::array<intptr_t, 16> closedHandles;
size_t closedCount = 0;

intptr_t *FindClosed(intptr_t handle) {
  for (size_t i = 0; i < closedCount; ++i)
    if (closedHandles[i] == handle)
      return &closedHandles[i];
  return nullptr;
}

} // namespace

Stream *FindStream(intptr_t handle) {
  for (size_t i = 0; i < streamCount; ++i)
    if (streams[i].handle == handle)
      return &streams[i];
  return nullptr;
}

void WatchStream(intptr_t handle) {
  if (streamCount < streams.size())
    streams[streamCount++] = Stream{handle, 0, false};
}

void ForgetStream(intptr_t handle) {
  for (size_t i = 0; i < streamCount; ++i)
    if (streams[i].handle == handle) {
      streams[i] = streams[--streamCount];
      return;
    }
}

void CountClose(intptr_t handle) {
  // Closing watched handle 7 adds one to closes and lists it; closing 7 again, with no open
  // between, adds one to closedAgain. A handle in neither table is not counted.
  if (FindStream(handle) != nullptr) {
    ForgetStream(handle);
    ++tally.closes;
    if (FindClosed(handle) == nullptr && closedCount < closedHandles.size())
      closedHandles[closedCount++] = handle;
  } else if (FindClosed(handle) != nullptr) {
    ++tally.closedAgain;
  }
}

void HandleOpened(intptr_t handle) {
  if (intptr_t *slot = FindClosed(handle))
    *slot = closedHandles[--closedCount];
}

void WindowTaken(void *block) {
  for (void *&slot : windows)
    if (slot == nullptr) {
      slot = block;
      return;
    }
}

bool WindowGiven(void *block) {
  for (void *&slot : windows)
    if (slot == block) {
      slot = nullptr;
      return true;
    }
  return false;
}

int64_t AllowedRead(Stream *stream, size_t requested) {
  int64_t allowed = static_cast<int64_t>(requested);
  // With readErrorAt 100 and 60 bytes delivered, a request for 64 is cut to 40, and once those
  // arrive the next read fails. A negative value turns this off.
  if (plan.readErrorAt >= 0) {
    if (stream->delivered >= plan.readErrorAt) {
      ++tally.faults;
      return -1;
    }
    if (allowed > plan.readErrorAt - stream->delivered)
      allowed = plan.readErrorAt - stream->delivered;
  }
  if (plan.readPieceLimit != 0 && allowed > plan.readPieceLimit) {
    allowed = plan.readPieceLimit;
    ++tally.faults;
  }
  return allowed;
}

bool OpenShouldFail() {
  ++opensSeen;
  if (plan.failOpen && opensSeen == 1) {
    ++tally.faults;
    return true;
  }
  return false;
}

void Measured() {
  if (!plan.afterMeasure)
    return;
  // The plan's own file work must pass through untouched.
  armed = false;
  plan.afterMeasure();
  plan.afterMeasure = nullptr;
  armed = true;
  ++tally.faults;
}

bool MeasureShouldFail() {
  ++tally.measures;
  if (plan.failMeasure)
    ++tally.faults;
  return plan.failMeasure;
}

Armed::Armed(Plan newPlan, Tally *result) : tally_(result) {
  plan = std::move(newPlan);
  tally = Tally{};
  opensSeen = 0;
  conversionsSeen = 0;
  streamCount = 0;
  closedCount = 0;
  windows.fill(nullptr);
  PlanChanged();
  // Set last, because the hooks use the state above as soon as they see the flag.
  armed = true;
}

Armed::~Armed() {
  armed = false;
  *tally_ = tally;
  plan = Plan{};
}

} // namespace tamvorn::testing::seam
