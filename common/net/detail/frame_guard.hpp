#pragma once
// Internal to common/net: a pass-through stream layer under a WebSocket that watches the frame
// headers arriving from the peer and fails the read once a data frame exceeds the frame limit.
// Beast limits whole messages only; this adds the separate per-frame limit.

#include <array>
#include <cstdint>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/errc.hpp>

namespace wexo::net::detail {

// Tracks frame boundaries in the raw byte stream of one direction of a WebSocket.
class FrameScanner {
 public:
  // `after_http_header`: the bytes start with an HTTP response header (client side).
  FrameScanner(std::uint64_t max_frame, bool after_http_header)
      : max_frame_(max_frame), state_(after_http_header ? State::http : State::header) {}

  // Consumes bytes; false once a frame larger than the limit has been announced.
  bool feed(const unsigned char* data, std::size_t size);
  std::uint64_t refused_length() const { return refused_; }

 private:
  enum class State { http, header, payload };
  std::uint64_t max_frame_;
  State state_;
  int http_match_ = 0;             // how much of "\r\n\r\n" was just seen
  std::array<unsigned char, 14> head_{};
  std::size_t head_size_ = 0;
  std::uint64_t payload_left_ = 0;
  std::uint64_t refused_ = 0;
};

template <class Next>
class FrameGuard {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  FrameGuard(Next next, FrameScanner scanner) : next_(std::move(next)), scanner_(scanner) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  // Set once a frame was refused: its announced length.
  std::uint64_t refused_frame_length() const { return scanner_.refused_length(); }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{this, buffers, false}, handler, next_);
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  template <class MutableBuffers>
  struct ReadOp {
    FrameGuard* guard;
    MutableBuffers buffers;
    bool started;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (!started) {
        started = true;
        guard->next_.async_read_some(buffers, std::move(self));
        return;
      }
      if (!ec && !guard->scan(buffers, n)) ec = make_error_code(boost::system::errc::message_size);
      self.complete(ec, n);
    }
  };

  template <class Buffers>
  bool scan(const Buffers& buffers, std::size_t n) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); n > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer b(*it);
      const std::size_t take = std::min(n, b.size());
      if (!scanner_.feed(static_cast<const unsigned char*>(b.data()), take)) return false;
      n -= take;
    }
    return true;
  }

  Next next_;
  FrameScanner scanner_;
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

}  // namespace wexo::net::detail
