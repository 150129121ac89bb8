/*
 * Both sides yield void, so the variant from Asio's `||` carries only its index: 0 for `first`, 1
 * for `second`.
 */
#include "common/async/race.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace wexo::async {

asio::awaitable<std::size_t> race(asio::awaitable<void> first, asio::awaitable<void> second) {
  using namespace asio::experimental::awaitable_operators;
  auto winner = co_await (std::move(first) || std::move(second));
  co_return winner.index();
}

}  // namespace wexo::async
