/*
 * Small time calculations for an invocation.
 */
#include "gateway/relay/invocation_context.hpp"

#include <algorithm>

namespace wexo::gateway {

std::uint64_t InvocationContext::elapsed_ms() const {
  const auto now = clock->steady_now();
  // A negative difference would wrap to a huge unsigned value.
  if (now <= started) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
}

std::chrono::milliseconds activity_interval(std::uint64_t timeout_ms) {
  // For example 150 gives 100 ms, 900 gives 300 ms and 60000 gives 1000 ms.
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(timeout_ms / 3, 100, 1000));
}

}  // namespace wexo::gateway
