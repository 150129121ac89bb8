#pragma once
// Waits, on the calling coroutine's executor, until a socket the caller does not own can be read or
// written: how a driver that speaks to its server over a socket (libpq) waits for it without
// blocking a thread. A watch stays registered with its io context for the socket's life (one
// re-arm per wait, no registration per statement); the socket is never closed here.
//
//   if (!watch || !watch->serves(executor)) watch = std::make_unique<SocketWatch>(executor, PQsocket(conn));
//   if (auto failed = co_await watch->readable()) ...;   // then PQconsumeInput(conn)
//
// A wait does not end early when the awaiting coroutine is cancelled: a driver in the middle of an
// exchange finishes it, and the caller sees the cancellation at its next wait of its own.
// The watch may outlive its io context: the context's shutdown lets go of the socket first.

#include <memory>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace wexo::sql {

class SocketWatch {
 public:
  SocketWatch(const boost::asio::any_io_executor& executor, int fd);
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // True when the watch waits on the io context `executor` belongs to.
  bool serves(const boost::asio::any_io_executor& executor) const;

  // An empty error once the socket is ready (or reports an error or hang-up: the driver's next
  // call finds out which); else why it could not be watched.
  boost::asio::awaitable<std::error_code> readable();
  boost::asio::awaitable<std::error_code> writable();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace wexo::sql
