// Faults injected between the loaded library and the operating system, with
// a tally of what the library took and gave back. On Linux the test program
// interposes the C library's file and memory calls; on Windows it rewrites
// the library's import table. The shipped library is not changed either way.
#ifndef TAMVORN_TESTS_SEAM_H
#define TAMVORN_TESTS_SEAM_H

#include <cstdint>
#include <functional>
#include <string>

namespace tamvorn::testing::seam {

// What goes wrong, all of it about the measuring, opening and reading of
// one file.
struct Plan {
  std::string path;
  int64_t readErrorAt = -1;           // reads of a stream fail once this many of its bytes have arrived
  uint32_t readPieceLimit = 0;        // non-zero: no read delivers more than this
  bool interruptReads = false;        // every read is interrupted once before it runs (POSIX only)
  bool failOpen = false;              // the reading open of the file fails
  bool failMeasure = false;           // asking for the path's attributes fails
  int refuseStatx = 0;                // POSIX: statx is refused as a call with this errno (a filter)
  bool failChunkBuffer = false;       // the read window cannot be had
  int failPathConversion = 0;         // Windows: the nth path conversion fails, -1 every one
  bool exhaustHeap = false;           // Windows: every heap allocation of the library fails
  std::function<void()> afterMeasure; // runs once the file is measured, before it is opened to be read
};

struct Tally {
  int measures = 0;     // the path's attributes asked for
  int opens = 0;        // opens of the file that succeeded
  int reads = 0;        // reads of the file, failed ones included
  int closes = 0;       // closes of those
  int closedAgain = 0;  // closes of one of those already closed, its handle not opened since
  int buffersTaken = 0; // read windows allocated
  int buffersGiven = 0; // and released
  int heapTaken = 0;    // Windows: heap blocks the library allocated
  int heapGiven = 0;    // and freed
  int faults = 0;       // faults injected
};

// Installs the seam over the loaded library; false, with the reason, when
// the library's calls cannot be reached on this platform.
bool Install(std::string *why);

// Arms a plan until the Armed object goes; its tally is then in `tally`.
class Armed {
public:
  Armed(Plan plan, Tally *tally);
  ~Armed();
  Armed(const Armed &) = delete;
  Armed &operator=(const Armed &) = delete;

private:
  Tally *tally_;
};

} // namespace tamvorn::testing::seam

#endif
