// The armed plan and its running tally, shared by the platform halves of the
// seam. Faults are armed on one thread at a time.
#ifndef TAMVORN_TESTS_SEAM_STATE_H
#define TAMVORN_TESTS_SEAM_STATE_H

#include <atomic>
#include <cstddef>

#include "seam.h"

namespace tamvorn::testing::seam {

extern std::atomic<bool> armed;
extern Plan plan;
extern Tally tally;
extern int opensSeen; // opens of the file attempted while armed
extern int conversionsSeen;

// One watched stream of the file: its handle and the bytes it has delivered.
struct Stream {
  intptr_t handle;
  int64_t delivered;
  bool interrupted;
};
Stream *FindStream(intptr_t handle);
void WatchStream(intptr_t handle);
void ForgetStream(intptr_t handle);

// A close of `handle`: counted when it ends a watched stream, and counted as
// a second close when it was such a stream's and no open has returned it
// since (the close might then have taken another caller's file).
void CountClose(intptr_t handle);
// Every open that succeeds, of any file, hands its handle here.
void HandleOpened(intptr_t handle);

// How many bytes a read of `requested` may ask for now; -1 when it must fail.
int64_t AllowedRead(Stream *stream, size_t requested);

// Whether the open about to happen should fail.
bool OpenShouldFail();

// Counts a measurement of the file; whether it should fail.
bool MeasureShouldFail();

// The file has been measured: runs the plan's afterMeasure, once.
void Measured();

// Lets the platform half prepare for a newly armed plan.
void PlanChanged();

// The library reads through one heap block of about one of these sizes,
// the smallest for a small file and the largest for one longer than a
// chunk: the platform may ask for a little more, to align it.
constexpr size_t LargeReadWindowSize = 409600, ReadWindowSize = 128000, SmallReadWindowSize = 64000;
inline bool IsReadWindow(size_t size) {
  for (const size_t window : {LargeReadWindowSize, ReadWindowSize, SmallReadWindowSize})
    if (size >= window && size < window + 4096)
      return true;
  return false;
}

// The windows the library holds while armed; a check made from inside the
// callback holds a second one.
void WindowTaken(void *block);
// True when `block` was one of them, which is then forgotten.
bool WindowGiven(void *block);

} // namespace tamvorn::testing::seam

#endif
