#pragma once
// The port a program's Server was bound to, read from its "wexo server listening addr=<ip>:<port>"
// line (or "wexo server listening with TLS addr=..."): tests start it on port 0 and read the port.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tests/support/running_process.hpp"

namespace wexo::testing {

// The port of the first whole listening line in `log`; none when there is none yet.
std::optional<std::uint16_t> listening_port(std::string_view log);

// Waits for the listening line on the program's standard output; none when the program ended or
// `timeout` passed without it.
std::optional<std::uint16_t> wait_for_listening_port(RunningProcess& program,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace wexo::testing
