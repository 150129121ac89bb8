#pragma once
// The coroutine type used across Wexo and the short name for Boost.Asio.
//
//   wexo::asio::awaitable<int> answer() { co_return 42; }
//
// A cancelled wait ends like a cancelled Asio operation: the coroutine sees a
// boost::system::system_error carrying asio::error::operation_aborted.

#include <boost/asio/awaitable.hpp>

namespace wexo {
namespace asio = boost::asio;
}  // namespace wexo

namespace wexo::async::detail {

// Throws the system_error(operation_aborted) that Asio raises for a cancelled operation.
[[noreturn]] void throw_aborted();

}  // namespace wexo::async::detail
