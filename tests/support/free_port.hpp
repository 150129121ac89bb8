#pragma once
// A loopback port that nothing listens on right now (bound to port 0, read back, released).

#include <cstdint>

namespace wexo::testing {

std::uint16_t free_loopback_port();

}  // namespace wexo::testing
