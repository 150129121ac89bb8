#pragma once
// WebSocket calls to the built program: a raw upgrade request for what a WebSocket client cannot
// show (refusals with their bodies, the 101's headers), and reading a client socket with a limit.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/timeout.hpp"
#include "common/net/websocket.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::testing {

// The head and body of one answer to a raw request.
struct RawAnswer {
  int status = 0;
  std::string head;  // status line and header lines
  std::string body;
};

inline RawAnswer parse_raw_answer(const std::string& bytes) {
  RawAnswer answer;
  const auto end = bytes.find("\r\n\r\n");
  answer.head = bytes.substr(0, end);
  if (end != std::string::npos) answer.body = bytes.substr(end + 4);
  if (answer.head.size() > 12) answer.status = std::stoi(answer.head.substr(9, 3));
  return answer;
}

// A GET of `target` with a complete WebSocket upgrade (key, version 13, "Connection: Upgrade,
// close") and `headers` ("Name: value" lines) added, or replacing the upgrade's own when
// `only_given` is set. A refusal is read until the program closes; a 101 only up to its head.
inline RawAnswer raw_upgrade(std::uint16_t port, std::string_view method, std::string_view target,
                             const std::vector<std::string>& headers, bool only_given = false) {
  RawConnection connection = RawConnection::connect(port);
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!only_given) {
    request +=
        "Connection: Upgrade, close\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  }
  for (const auto& header : headers) request += header + "\r\n";
  request += "\r\n";
  if (!connection.send_all(request)) return {};
  std::string bytes = connection.read_until("\r\n\r\n", std::chrono::seconds(10));
  if (bytes.starts_with("HTTP/1.1 101")) return parse_raw_answer(bytes);
  std::string rest;
  connection.wait_closed(std::chrono::seconds(10), &rest);
  return parse_raw_answer(bytes + rest);
}

// The next message of a client socket, or a close message whose reason says what went wrong when
// none came within `limit`.
inline net::WebSocketMessage next_message(TestIo& io, net::WebSocket& socket,
                                          std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto waiting = async::with_timeout(async::SystemClock::instance(), limit, socket.receive());
  auto got = io.run(std::move(waiting));
  if (!got) return net::WebSocketMessage{net::WebSocketMessage::Kind::close, "no message in time", std::nullopt};
  if (!*got)
    return net::WebSocketMessage{net::WebSocketMessage::Kind::close, "failed: " + got->error().message, std::nullopt};
  return std::move(*got).value();
}

}  // namespace wexo::testing
