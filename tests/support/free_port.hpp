#pragma once
// A loopback port that nothing listens on right now (bound, read back, released), below the range
// the kernel hands to outgoing connections.

#include <cstdint>

namespace wexo::testing {

std::uint16_t free_loopback_port();

}  // namespace wexo::testing
