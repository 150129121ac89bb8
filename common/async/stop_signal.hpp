#pragma once
// The process's stop request from outside: Ctrl-C (SIGINT) or a service manager's SIGTERM.

#include <string>

#include "common/async/awaitable.hpp"
#include "common/result.hpp"

namespace wexo::async {

// Registers for SIGINT and SIGTERM and waits for the next one. The error is the system's text
// when the signals cannot be listened for. Honours Asio cancellation (the registration ends).
asio::awaitable<Result<void, std::string>> next_stop_signal();

}  // namespace wexo::async
