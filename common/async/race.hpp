#pragma once
// Waits for the first of two operations; the other is cancelled and waited for.
//
//   const std::size_t first = co_await race(wait_for_interrupt(), server_done.wait());
//
// Both operations should honour Asio cancellation, or the race lasts until the loser ends too. An
// exception of either is rethrown once both have ended.

#include <cstddef>

#include "common/async/awaitable.hpp"

namespace wexo::async {

// 0 when `first` completed first, 1 when `second` did.
asio::awaitable<std::size_t> race(asio::awaitable<void> first, asio::awaitable<void> second);

}  // namespace wexo::async
