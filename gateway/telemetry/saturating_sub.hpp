// a - b, or 0 where b is larger: durations from clocks read in either order.
#pragma once

#include <cstdint>

namespace wexo::telemetry {

inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace wexo::telemetry
