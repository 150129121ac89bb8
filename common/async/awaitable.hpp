#pragma once
// The coroutine type used across Wexo and the short name for Boost.Asio.
//
//   wexo::asio::awaitable<int> answer() { co_return 42; }
//
// A cancelled wait ends like a cancelled Asio operation: the coroutine sees a
// boost::system::system_error carrying asio::error::operation_aborted.
//
// The primitives of common/async (Channel, OneShot, Watch, Broadcast, AsyncMutex,
// CancellationToken, ManualClock) resume a waiting coroutine on the executor it waits from.
// Unlike Asio's own I/O objects, they are not known to the io_context: end the waits (close the
// channel, cancel the token or the coroutine) before the io_context is destroyed, or the waiting
// coroutines are never destroyed and a later wake would reach a context that is gone. Likewise a
// plain thread that wakes waiters (try_send from a reader thread) must be done before then.

#include <boost/asio/awaitable.hpp>

namespace wexo {
namespace asio = boost::asio;
}  // namespace wexo

namespace wexo::async::detail {

// Throws the system_error(operation_aborted) that Asio raises for a cancelled operation.
[[noreturn]] void throw_aborted();

}  // namespace wexo::async::detail
