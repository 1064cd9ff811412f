#include "progress_line.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "output.h"

namespace tamvorn::tool {
namespace {

using Clock = std::chrono::steady_clock;

// Long paths keep their tail, which is the part that tells files apart.
constexpr size_t LabelWidth = 32;
// A terminal needs no more than this; the last update is always drawn.
constexpr double RedrawInterval = 0.1;

struct LineState {
  bool enabled = false;
  size_t (*columns)() = nullptr;
  bool active = false;
  std::string label;
  uint64_t size = 0;
  Clock::time_point started;
  double lastDrawn = -1.0;
  size_t drawnWidth = 0;
};

struct RunState {
  bool active = false;
  std::atomic<uint64_t> filesDone{0};
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> bytesDone{0};
  std::atomic<uint64_t> bytes{0};
};

// `line` is guarded by the output lock; the run's counters are atomic so
// that threads only queue there when it is time to draw.
LineState line;
RunState run;

std::string FormatBytes(double bytes) {
  static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  // Stops at the last unit, so larger values stay in TiB. 1536 becomes 1.5 KiB.
  while (bytes >= 1024.0 && unit + 1 < std::size(units)) {
    bytes /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  else
    std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
  return text;
}

std::string FormatDuration(double seconds) {
  // Rounds to the nearest second before splitting, so 59.6 shows as 1:00 and not as 0:60.
  const uint64_t whole = static_cast<uint64_t>(seconds + 0.5);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60),
                  static_cast<unsigned long long>(whole % 60));
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  return text;
}

bool IsUTF8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::string ShortLabel(const std::string &label) {
  if (label.size() <= LabelWidth)
    return label;
  size_t start = label.size() - (LabelWidth - 3);
  // Never start inside a UTF-8 sequence.
  while (start < label.size() && IsUTF8Continuation(label[start]))
    ++start;
  return "..." + label.substr(start);
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Wipe() {
  if (line.drawnWidth == 0)
    return;
  // Two more columns for the "^C" that a terminal echoes after the line.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(line.drawnWidth + 2), "");
  std::fflush(stderr);
  line.drawnWidth = 0;
}

// Two columns for the "^C" that a terminal echoes after the line, and one so
// that the line never reaches the last column, where a terminal wraps.
constexpr size_t UnusedColumns = 3;

// `text` cut to fit on one row of the terminal: a line that wrapped could
// not be wiped by returning to the start of its row. A byte is at most one
// column, so counting bytes never lets it wrap.
std::string FitToTerminal(const std::string &text) {
  const size_t columns = line.columns != nullptr ? line.columns() : 0;
  if (columns == 0 || text.size() + UnusedColumns <= columns)
    return text;
  size_t length = columns > UnusedColumns ? columns - UnusedColumns : 0;
  // Never split a UTF-8 sequence.
  while (length > 0 && IsUTF8Continuation(text[length]))
    --length;
  return text.substr(0, length);
}

void Draw(const std::string &whole) {
  const std::string text = FitToTerminal(whole);
  const size_t padding = line.drawnWidth > text.size() ? line.drawnWidth - text.size() : 0;
  std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(padding), "");
  std::fflush(stderr);
  line.drawnWidth = text.size();
}

std::string FormatPercent(int32_t permille) {
  char percent[16];
  // The fixed width keeps the columns after it in place: 42 permille prints as "4.2%" behind two
  // spaces, 1000 as "100.0%".
  std::snprintf(percent, sizeof percent, "%5.1f%%", std::clamp<int32_t>(permille, 0, 1000) / 10.0);
  return percent;
}

// "1.2 GiB / 3.0 GiB  850.0 MiB/s  0:03 left"
std::string BytesRateAndTimeLeft(uint64_t done, uint64_t size, double elapsedSeconds) {
  std::string text = FormatBytes(static_cast<double>(done)) + " / " + FormatBytes(static_cast<double>(size));
  // Nothing can be estimated yet, and leaving here keeps both divisions below from having a zero
  // divisor.
  if (elapsedSeconds <= 0.0 || done == 0)
    return text + "  --  --:-- left";
  const double rate = static_cast<double>(done) / elapsedSeconds;
  // Unsigned, so a count past the size is held at zero instead of wrapping. With 300 MiB of 900
  // done in 2 seconds the rate is 150 MiB/s and 4 seconds are left.
  const uint64_t remaining = size > done ? size - done : 0;
  return text + "  " + FormatBytes(rate) + "/s  " + FormatDuration(static_cast<double>(remaining) / rate) +
         " left";
}

RunSnapshot TakeRunSnapshot() {
  return {run.filesDone.load(), run.files.load(), run.bytesDone.load(), run.bytes.load(),
          SecondsSince(line.started)};
}

// Draws the run's line at most every RedrawInterval, and never makes a
// thread wait for another one that is drawing.
void MaybeDrawRun() {
  if (!run.active)
    return;
  std::unique_lock<std::recursive_mutex> lock(OutputLock(), std::try_to_lock);
  // Nothing is lost by leaving: the counters already hold this thread's bytes, and the next draw
  // shows them.
  if (!lock.owns_lock())
    return;
  const RunSnapshot snapshot = TakeRunSnapshot();
  if (snapshot.elapsedSeconds - line.lastDrawn < RedrawInterval)
    return;
  line.lastDrawn = snapshot.elapsedSeconds;
  Draw(FormatRunProgress(snapshot));
}

} // namespace

std::string FormatProgress(const ProgressSnapshot &snapshot) {
  return ShortLabel(snapshot.label) + "  " + FormatPercent(snapshot.permille) + "  " +
         BytesRateAndTimeLeft(snapshot.bytesDone, snapshot.size, snapshot.elapsedSeconds);
}

std::string FormatRunProgress(const RunSnapshot &snapshot) {
  // Worked out in floating point, so multiplying a large byte count by 1000 cannot overflow. A run
  // with no bytes counts as 0.
  const int32_t permille = snapshot.bytes > 0
                               ? static_cast<int32_t>(static_cast<double>(snapshot.bytesDone) * 1000.0 /
                                                      static_cast<double>(snapshot.bytes))
                               : 0;
  return std::to_string(snapshot.filesDone) + "/" + std::to_string(snapshot.files) + " files  " +
         FormatPercent(permille) + "  " +
         BytesRateAndTimeLeft(snapshot.bytesDone, snapshot.bytes, snapshot.elapsedSeconds);
}

void EnableProgressLine(bool enabled, size_t (*columns)()) {
  line.enabled = enabled;
  line.columns = columns;
}

bool ProgressLineEnabled() { return line.enabled; }

void BeginProgressLine(const std::string &label, uint64_t size) {
  if (!line.enabled)
    return;
  std::lock_guard<std::recursive_mutex> lock(OutputLock());
  line.active = true;
  line.label = label;
  line.size = size;
  line.started = Clock::now();
  line.lastDrawn = -1.0;
  Draw(FormatProgress({label, 0, 0, size, 0.0}));
}

void UpdateProgressLine(int32_t permille, uint64_t bytesDone) {
  if (!line.active)
    return;
  std::lock_guard<std::recursive_mutex> lock(OutputLock());
  const double elapsed = SecondsSince(line.started);
  // Reaching the full size gets past the interval, so a file read within a tenth of a second still
  // shows its end.
  if (elapsed - line.lastDrawn < RedrawInterval && bytesDone < line.size)
    return;
  line.lastDrawn = elapsed;
  Draw(FormatProgress({line.label, permille, bytesDone, line.size, elapsed}));
}

void EndProgressLine() {
  if (!line.active)
    return;
  std::lock_guard<std::recursive_mutex> lock(OutputLock());
  Wipe();
  line.active = false;
}

bool BeginRunProgress(unsigned jobs) {
  // A single job leaves the run inactive, and each file then gets a line of its own.
  if (!line.enabled || jobs < 2)
    return false;
  line.started = Clock::now();
  line.lastDrawn = -1.0;
  run.active = true;
  return true;
}

// Raises the totals as files become known, so the percentage can drop when one is added.
void AddRunFile(uint64_t size) {
  run.files.fetch_add(1);
  run.bytes.fetch_add(size);
}

void AdvanceRun(uint64_t bytes) {
  run.bytesDone.fetch_add(bytes);
  MaybeDrawRun();
}

void FinishRunFile(uint64_t bytesNotYetCounted) {
  run.bytesDone.fetch_add(bytesNotYetCounted);
  run.filesDone.fetch_add(1);
  MaybeDrawRun();
}

void WipeProgressLine() {
  std::lock_guard<std::recursive_mutex> lock(OutputLock());
  Wipe();
}

// The mode is fixed here for the object's lifetime, so its destructor undoes what its constructor
// began. With a size of 0 no line is begun.
FileProgress::FileProgress(const std::string &label, uint64_t size) : size(size), ownLine(!run.active) {
  if (ownLine && size > 0)
    BeginProgressLine(label, size);
}

FileProgress::~FileProgress() {
  if (ownLine)
    EndProgressLine();
  else
    FinishRunFile(size - counted);
}

void FileProgress::Advance(uint64_t bytesDone) {
  // Capped so that counted never exceeds size, which the subtraction in the destructor relies on.
  const uint64_t done = std::min(bytesDone, size);
  if (ownLine)
    UpdateProgressLine(size > 0 ? static_cast<int32_t>(done * 1000 / size) : 0, done);
  else
    AdvanceRun(done - counted);
  counted = done;
}

} // namespace tamvorn::tool
