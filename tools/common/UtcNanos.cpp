#include "tools/common/UtcNanos.h"

namespace orvtools {

UtcNanos ToNanos(int64_t llSeconds, uint32_t dwNanoseconds) {
  constexpr int64_t kNanosPerSecond = 1000000000;
  // Saturates rather than wraps for a damaged time far outside the capture's.
  constexpr int64_t kLimit = INT64_MAX / kNanosPerSecond - 1;
  if (llSeconds > kLimit) return INT64_MAX;
  if (llSeconds < -kLimit) return INT64_MIN;
  return llSeconds * kNanosPerSecond + static_cast<int64_t>(dwNanoseconds % kNanosPerSecond);
}

}  // namespace orvtools
