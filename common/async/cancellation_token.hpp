#pragma once
// A shared "stop" flag that coroutines can wait on. Copies are handles to the same token.
//
//   CancellationToken stop;
//   co_spawn(ex, worker(stop), detached);
//   ...
//   stop.cancel();                        // every waiter is woken exactly once; idempotent
//
//   asio::awaitable<void> worker(CancellationToken stop) {
//     while (!stop.is_cancelled()) {
//       auto r = co_await (next_job() || stop.cancelled());   // awaitable_operators
//       ...
//     }
//   }
//
// cancelled() completes at once when the token is already cancelled, and honours Asio
// cancellation (so the losing side of `||` leaves no waiter behind).

#include <memory>

#include "common/async/awaitable.hpp"

namespace wexo::async::detail {
struct Closable;
}  // namespace wexo::async::detail

namespace wexo::async {

class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;
  // Completes once the token is cancelled.
  asio::awaitable<void> cancelled() const;

 private:
  std::shared_ptr<detail::Closable> state_;
};

}  // namespace wexo::async
