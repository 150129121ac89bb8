#pragma once
// The idle wait of an invocation: sleeps for the idle limit once, on the calling coroutine's
// executor, then completes. The invocation starts a fresh one each time it sees provider activity.
// Cancelling the waiting coroutine ends it early with boost::system::system_error (operation_aborted).

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace wexo::runtime {

boost::asio::awaitable<void> idle_wait(std::chrono::milliseconds limit);

}  // namespace wexo::runtime
