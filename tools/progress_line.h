// The one updating status line shown on a terminal: for the file being read
// when files are read one at a time, for the whole run when several are.
#ifndef TAMVORN_TOOLS_PROGRESS_LINE_H
#define TAMVORN_TOOLS_PROGRESS_LINE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamvorn::tool {

struct ProgressSnapshot {
  std::string label; // the file being read
  int32_t permille;  // thousandths done, as the library reports them
  uint64_t bytesDone;
  uint64_t size;
  double elapsedSeconds; // since the file was started
};

// "label  42.3%  1.2 GiB / 3.0 GiB  850.0 MiB/s  0:03 left", without any
// terminal control; pure so that its arithmetic can be tested.
std::string FormatProgress(const ProgressSnapshot &snapshot);

struct RunSnapshot {
  uint64_t filesDone;
  uint64_t files; // known so far: the input may still be read
  uint64_t bytesDone;
  uint64_t bytes;
  double elapsedSeconds; // since the run began
};

// "12/300 files  40.0%  1.2 GiB / 3.0 GiB  850.0 MiB/s  0:03 left".
std::string FormatRunProgress(const RunSnapshot &snapshot);

// Drawing is off until enabled; the caller decides (terminal, --no-progress).
// `columns` tells the terminal's width at each draw (0: not known), so that
// the line is cut to one row.
void EnableProgressLine(bool enabled, size_t (*columns)() = nullptr);
bool ProgressLineEnabled();

// One file at a time.
void BeginProgressLine(const std::string &label, uint64_t size);
void UpdateProgressLine(int32_t permille, uint64_t bytesDone);
// Wipes the line so that the next output starts on a clean row.
void EndProgressLine();

// The whole run, from any thread: files and their sizes are added as the
// input is read, bytes as they are hashed. Begun only when several jobs
// share the line (a single job shows its file's); true when it was begun.
bool BeginRunProgress(unsigned jobs);
void AddRunFile(uint64_t size);
void AdvanceRun(uint64_t bytes);
void FinishRunFile(uint64_t bytesNotYetCounted);
// Wipes whatever line is drawn, at the end of the run or on Ctrl-C.
void WipeProgressLine();

// One file's share of the progress, for sum and check alike: read alone, it
// has a line of its own; among several jobs it adds to the run's line.
class FileProgress {
public:
  // `size` 0: unknown, and nothing is drawn for the file itself.
  FileProgress(const std::string &label, uint64_t size);
  ~FileProgress();
  FileProgress(const FileProgress &) = delete;
  FileProgress &operator=(const FileProgress &) = delete;
  // The bytes of the file done so far.
  void Advance(uint64_t bytesDone);

private:
  uint64_t size;
  uint64_t counted = 0;
  bool ownLine;
};

} // namespace tamvorn::tool

#endif
