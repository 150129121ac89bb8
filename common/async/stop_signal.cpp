/*
 * Registers SIGINT and SIGTERM on a set local to the coroutine, so the registration ends with each
 * call, and returns a failure to register or wait as error text.
 */
#include "common/async/stop_signal.hpp"

#include <csignal>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wexo::async {

asio::awaitable<Result<void, std::string>> next_stop_signal() {
  auto executor = co_await asio::this_coro::executor;
  asio::signal_set signals(executor);
  boost::system::error_code error;
  signals.add(SIGINT, error);
  if (!error) signals.add(SIGTERM, error);
  if (error) co_return unexpected(error.message());
  co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, error));
  // The redirected error does not throw by itself, so cancellation is turned back into an
  // exception here.
  if (error == asio::error::operation_aborted) detail::throw_aborted();
  if (error) co_return unexpected(error.message());
  co_return Result<void, std::string>();
}

}  // namespace wexo::async
