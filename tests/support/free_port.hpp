#pragma once
// A loopback port that nothing listens on right now (bound, read back, released), below the range
// the kernel hands to outgoing connections: for an address that nothing is to listen on, or one a
// peer must be told before the listener starts. A server a test starts binds port 0 instead and
// reads the port it was given (tests/support/listening_port.hpp for the program).

#include <cstdint>

namespace wexo::testing {

std::uint16_t free_loopback_port();

}  // namespace wexo::testing
