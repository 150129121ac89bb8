/*
 * Steps the io_context one handler at a time until the spawned coroutine's completion handler sets
 * `done`, then rethrows what it recorded.
 */
#include "tests/support/run_async.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>

namespace wexo::testing {

void run_to_end(boost::asio::io_context& io, boost::asio::awaitable<void> work) {
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  // A context that ran out of work earlier counts as stopped, and run_one() would return at once
  // without this.
  io.restart();
  while (!done) io.run_one();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace wexo::testing
