#include "progress_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tamvorn::tool {
namespace {

using Clock = std::chrono::steady_clock;

// Long paths keep their tail, which is the part that tells files apart.
constexpr size_t LabelWidth = 32;
// A terminal needs no more than this; the last update is always drawn.
constexpr double RedrawInterval = 0.1;

struct LineState {
  bool enabled = false;
  bool active = false;
  std::string label;
  uint64_t size = 0;
  Clock::time_point started;
  double lastDrawn = -1.0;
  size_t drawnWidth = 0;
};

LineState line;

std::string FormatBytes(double bytes) {
  static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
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

std::string ShortLabel(const std::string &label) {
  if (label.size() <= LabelWidth)
    return label;
  return "..." + label.substr(label.size() - (LabelWidth - 3));
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Draw(const std::string &text) {
  const size_t padding = line.drawnWidth > text.size() ? line.drawnWidth - text.size() : 0;
  std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(padding), "");
  std::fflush(stderr);
  line.drawnWidth = text.size();
}

} // namespace

std::string FormatProgress(const ProgressSnapshot &snapshot) {
  const int32_t permille = std::clamp<int32_t>(snapshot.permille, 0, 1000);
  char percent[16];
  std::snprintf(percent, sizeof percent, "%5.1f%%", permille / 10.0);
  std::string text = ShortLabel(snapshot.label) + "  " + percent + "  " +
                     FormatBytes(static_cast<double>(snapshot.bytesDone)) + " / " +
                     FormatBytes(static_cast<double>(snapshot.size));
  if (snapshot.elapsedSeconds <= 0.0 || snapshot.bytesDone == 0)
    return text + "  --  --:-- left";
  const double rate = static_cast<double>(snapshot.bytesDone) / snapshot.elapsedSeconds;
  const uint64_t remaining = snapshot.size > snapshot.bytesDone ? snapshot.size - snapshot.bytesDone : 0;
  return text + "  " + FormatBytes(rate) + "/s  " + FormatDuration(static_cast<double>(remaining) / rate) +
         " left";
}

void EnableProgressLine(bool enabled) { line.enabled = enabled; }

void BeginProgressLine(const std::string &label, uint64_t size) {
  if (!line.enabled)
    return;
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
  const double elapsed = SecondsSince(line.started);
  if (elapsed - line.lastDrawn < RedrawInterval && bytesDone < line.size)
    return;
  line.lastDrawn = elapsed;
  Draw(FormatProgress({line.label, permille, bytesDone, line.size, elapsed}));
}

void EndProgressLine() {
  if (!line.active)
    return;
  // Two more columns for the "^C" that a terminal echoes after the line.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(line.drawnWidth + 2), "");
  std::fflush(stderr);
  line.active = false;
  line.drawnWidth = 0;
}

} // namespace tamvorn::tool
