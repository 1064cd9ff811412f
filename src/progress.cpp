#include "progress.h"

namespace tamvorn {
namespace {

// A store to memory rounds an x87 register to its declared width. Double
// rounding through 53 or 64 bits first is harmless for one +, * or /, since
// both exceed 2 * 24 + 2 bits.
inline float RoundToSingle(float value) {
  volatile float stored = value;
  return stored;
}

inline double RoundToDouble(double value) {
  volatile double stored = value;
  return stored;
}

constexpr float ProgressScale = 1000.0f;
constexpr int32_t AllOfTheMeasuredSize = 1000;

// Truncates toward zero, and saturates where the conversion instruction
// would give INT32_MIN: a host shows that as a negative percentage. The
// value is never negative or NaN here.
int32_t TruncateSaturating(float value) {
  // 2^31 is exact in single precision.
  if (!(value < 2147483648.0f))
    return INT32_MAX;
  return value > 0.0f ? static_cast<int32_t>(value) : 0;
}

} // namespace

float SizeAsSingle(int64_t position) {
  return RoundToSingle(static_cast<float>(RoundToDouble(static_cast<double>(position))));
}

ProgressMeter StartProgress(float measuredSize) { return ProgressMeter{measuredSize, 0.0f}; }

int32_t AdvanceProgress(ProgressMeter *meter, uint32_t chunkLength) {
  meter->bytesHashed = RoundToSingle(meter->bytesHashed + static_cast<float>(chunkLength));
  // Of a file measured empty, all of the measured size is done at once.
  if (!(meter->measuredSize > 0.0f))
    return AllOfTheMeasuredSize;
  const float quotient = RoundToSingle(meter->bytesHashed / meter->measuredSize);
  return TruncateSaturating(RoundToSingle(quotient * ProgressScale));
}

} // namespace tamvorn
