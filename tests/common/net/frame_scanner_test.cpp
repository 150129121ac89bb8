// The frame-limit scanner under WebSocket sockets: frame boundaries in raw bytes, across reads.

#include <gtest/gtest.h>

#include "common/net/detail/frame_scanner.hpp"

namespace wexo::net::detail {
namespace frame_scanner_test {

// A data frame header (FIN + text) announcing `length` payload bytes, masked or not.
std::string header(std::uint64_t length, bool masked) {
  std::string out(1, '\x81');
  const char mask_bit = masked ? '\x80' : '\0';
  if (length < 126) {
    out += static_cast<char>(mask_bit | static_cast<char>(length));
  } else if (length <= 0xffff) {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xff);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xff);
  }
  if (masked) out += "\x01\x02\x03\x04";
  return out;
}

std::string frame(std::uint64_t length, bool masked) { return header(length, masked) + std::string(length, 'p'); }

// Feeds `bytes` in pieces of `step` and returns how many were passed on in total.
std::size_t feed_in_steps(FrameScanner& scanner, const std::string& bytes, std::size_t step) {
  std::size_t passed = 0;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const auto piece = bytes.substr(at, step);
    const auto ok = scanner.feed(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    passed += ok;
    if (ok < piece.size()) break;
  }
  return passed;
}

TEST(FrameScanner, PassesFramesWithinTheLimitAndStopsAtTheFirstOversizedHeader) {
  const std::string ping = "\x89\x03pin";  // control frames never count against the limit
  struct Case {
    std::string name;
    std::string bytes;
    bool after_http;
    std::size_t passed;       // bytes before the refused frame's header (all when none)
    std::uint64_t refused;    // the refused frame's length, 0 when none
    std::size_t header_size;  // the refused frame's header length
  };
  const std::string small = frame(100, false);
  const std::string medium = frame(1000, true);  // exactly the limit
  const std::string http = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
  const std::vector<Case> cases = {
      {"small unmasked", small, false, small.size(), 0, 0},
      {"at the limit, masked, 16-bit length", medium, false, medium.size(), 0, 0},
      {"over the limit after two good frames", small + ping + frame(1001, false), false, small.size() + ping.size(),
       1001, 4},
      {"64-bit length", small + header(5'000'000'000ULL, true), false, small.size(), 5'000'000'000ULL, 14},
      {"after an HTTP header", http + small + frame(2000, false), true, http.size() + small.size(), 2000, 4},
      {"an HTTP header is not a frame", http, true, http.size(), 0, 0},
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {std::size_t(1), std::size_t(7), c.bytes.size()}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(step));
      FrameScanner scanner(1000, c.after_http);
      const auto passed = feed_in_steps(scanner, c.bytes, step);
      EXPECT_EQ(scanner.refused_length(), c.refused);
      if (c.refused == 0) {
        EXPECT_EQ(passed, c.bytes.size());
      } else {
        // Bytes before the header always pass; header bytes that came in earlier reads than the
        // one completing the header have passed too.
        const std::size_t header_end = c.passed + c.header_size - 1;
        EXPECT_EQ(passed, std::max(c.passed, header_end / step * step));
        const unsigned char more = 'x';
        EXPECT_EQ(scanner.feed(&more, 1), 0u) << "nothing passes after a refusal";
      }
    }
  }
}

}  // namespace frame_scanner_test
}  // namespace wexo::net::detail
