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
constexpr int32_t Unrepresentable = INT32_MIN;

int32_t TruncateToInt32(float value) {
  // 2^31 is exact in single precision; NaN fails every comparison.
  if (!(value >= -2147483648.0f && value < 2147483648.0f))
    return Unrepresentable;
  return static_cast<int32_t>(value);
}

} // namespace

float SizeAsSingle(int64_t position) {
  return RoundToSingle(static_cast<float>(RoundToDouble(static_cast<double>(position))));
}

ProgressMeter StartProgress(float measuredSize) { return ProgressMeter{measuredSize, 0.0f}; }

int32_t AdvanceProgress(ProgressMeter *meter, uint32_t chunkLength) {
  meter->bytesHashed = RoundToSingle(meter->bytesHashed + static_cast<float>(chunkLength));
  if (!(meter->measuredSize > 0.0f))
    return Unrepresentable;
  const float quotient = RoundToSingle(meter->bytesHashed / meter->measuredSize);
  return TruncateToInt32(RoundToSingle(quotient * ProgressScale));
}

} // namespace tamvorn
