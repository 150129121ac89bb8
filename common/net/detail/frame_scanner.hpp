#pragma once
// Internal to common/net: follows WebSocket frame headers in the raw bytes one side receives, so
// that a frame larger than the frame limit is refused as soon as its header arrives.

#include <array>
#include <cstddef>
#include <cstdint>

namespace wexo::net::detail {

// Tracks frame boundaries in the raw byte stream of one direction of a WebSocket.
class FrameScanner {
 public:
  // `after_http_header`: the bytes start with an HTTP response header (client side).
  FrameScanner(std::uint64_t max_frame, bool after_http_header)
      : max_frame_(max_frame), state_(after_http_header ? State::http : State::header) {}

  // Consumes bytes and returns how many of them may be passed on: all of them, or those before
  // the header of a frame larger than the limit (after which nothing more is accepted).
  std::size_t feed(const unsigned char* data, std::size_t size);
  std::uint64_t refused_length() const { return refused_; }

 private:
  enum class State { http, header, payload };
  std::uint64_t max_frame_;
  State state_;
  int http_match_ = 0;  // how much of "\r\n\r\n" was just seen
  std::array<unsigned char, 14> head_{};
  std::size_t head_size_ = 0;
  std::uint64_t payload_left_ = 0;
  std::uint64_t refused_ = 0;
};

}  // namespace wexo::net::detail
