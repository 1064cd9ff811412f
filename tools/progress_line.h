// The one updating status line shown on a terminal while a file is read.
#ifndef TAMVORN_TOOLS_PROGRESS_LINE_H
#define TAMVORN_TOOLS_PROGRESS_LINE_H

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

// Drawing is off until enabled; the caller decides (terminal, --quiet).
void EnableProgressLine(bool enabled);
void BeginProgressLine(const std::string &label, uint64_t size);
void UpdateProgressLine(int32_t permille, uint64_t bytesDone);
// Wipes the line so that the next output starts on a clean row.
void EndProgressLine();

} // namespace tamvorn::tool

#endif
