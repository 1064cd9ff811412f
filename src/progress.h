// Progress in thousandths, computed in IEEE single precision exactly as the
// host sees it on every build: each step is rounded to a float, so no x87
// excess precision survives on 32-bit x86.
#ifndef TAMVORN_PROGRESS_H
#define TAMVORN_PROGRESS_H

#include <stdint.h>

namespace tamvorn {

struct ProgressMeter {
  float measuredSize; // the file's length when the check began
  float bytesHashed;  // running total of chunk lengths, itself a float
};

// A file position as the host's single-precision size: through double first,
// each conversion rounding to nearest.
float SizeAsSingle(int64_t position);

ProgressMeter StartProgress(float measuredSize);

// Adds a hashed chunk and returns the thousandths to report: never
// negative, and never less than the report before. A file measured empty
// reports 1000 for each chunk; one grown so far past its measured size that
// the thousandths leave the 32-bit range reports INT32_MAX.
int32_t AdvanceProgress(ProgressMeter *meter, uint32_t chunkLength);

} // namespace tamvorn

#endif
