#pragma once
// Internal to common/net: a pass-through stream layer under a WebSocket that watches the frame
// headers arriving from the peer and fails the read once a data frame exceeds the frame limit.
// Beast limits whole messages only; this adds the separate per-frame limit. Once a close frame has
// gone out past the WebSocket (a close that waits for no reply), it also keeps Beast from writing
// after it.

#include <chrono>
#include <cstdint>
#include <exception>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/errc.hpp>

#include "common/net/detail/frame_scanner.hpp"
#include "common/net/detail/linger.hpp"

namespace wexo::net::detail {

template <class Next>
class FrameGuard {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  // `linger`: how long the teardown reads what the peer still sends (linger.hpp).
  FrameGuard(Next next, FrameScanner scanner, std::chrono::milliseconds linger)
      : next_(std::move(next)), scanner_(scanner), linger_(linger) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  // Set once a frame was refused: its announced length.
  std::uint64_t refused_frame_length() const { return scanner_.refused_length(); }
  std::chrono::milliseconds linger() const { return linger_; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{this, buffers, false}, handler, next_);
  }

  // From here on Beast's own writes (the reply to the peer's close, a pong) are taken as written
  // and not sent: a close frame written past the WebSocket is the last frame, and its write must
  // not have another beside it on the stream.
  void drop_later_writes() noexcept { writes_dropped_ = true; }

  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    if (writes_dropped_) {
      const auto executor = boost::asio::get_associated_executor(handler, next_.get_executor());
      boost::asio::post(executor, boost::asio::append(std::forward<Handler>(handler), boost::system::error_code{},
                                                      boost::asio::buffer_size(buffers)));
      return;
    }
    next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  template <class MutableBuffers>
  struct ReadOp {
    FrameGuard* guard;
    MutableBuffers buffers;
    bool started;

    // Bytes before a refused frame still go up (they may end earlier messages); the read after
    // that fails.
    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (!started) {
        started = true;
        if (guard->scanner_.refused_length() == 0) {
          guard->next_.async_read_some(buffers, std::move(self));
          return;
        }
      } else if (!ec) {
        n = guard->scan(buffers, n);
        if (n > 0) return self.complete(ec, n);
      }
      if (!ec) ec = make_error_code(boost::system::errc::message_size);
      self.complete(ec, std::size_t(0));
    }
  };

  // How many of the `n` bytes read may be passed on.
  template <class Buffers>
  std::size_t scan(const Buffers& buffers, std::size_t n) {
    std::size_t passed = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         n > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer b(*it);
      const std::size_t take = std::min(n, b.size());
      const std::size_t ok = scanner_.feed(static_cast<const unsigned char*>(b.data()), take);
      passed += ok;
      if (ok < take) break;
      n -= take;
    }
    return passed;
  }

  Next next_;
  FrameScanner scanner_;
  std::chrono::milliseconds linger_;
  bool writes_dropped_ = false;
};

template <class Next>
void teardown(boost::beast::role_type role, FrameGuard<Next>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, FrameGuard<Next>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

// Over plain TCP: the lingering close of linger.hpp (the server shuts its writes first, as Beast's
// teardown does).
template <class Handler>
void async_teardown(boost::beast::role_type role, FrameGuard<boost::beast::tcp_stream>& stream, Handler&& handler) {
  boost::beast::tcp_stream& tcp = stream.next_layer();
  boost::asio::co_spawn(tcp.get_executor(),
                        linger_and_close(tcp, stream.linger(), role == boost::beast::role_type::server),
                        [handler = std::forward<Handler>(handler)](
                            std::exception_ptr, boost::system::error_code ec) mutable { std::move(handler)(ec); });
}

}  // namespace wexo::net::detail
