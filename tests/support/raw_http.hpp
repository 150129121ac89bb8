/*
 * Builds the request as one string, sends it over a RawConnection and splits the bytes that come
 * back into status, header list and body. `connection: close` goes out with each request because
 * the end of the answer is recognised only by the peer closing. The body is therefore whatever
 * followed the blank line: a content-length in the answer is not checked and chunked framing stays
 * in place. A failed connect or send, or a close that comes too late, throws std::runtime_error.
 */
#pragma once
// One HTTP/1.1 exchange written byte for byte on a fresh loopback connection (so tests choose every
// header, `host` included) and its answer read until the server closes.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/net/http_headers.hpp"
#include "tests/support/raw_socket.hpp"

namespace wexo::testing {

struct RawHttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first match in arrival order wins; all() is the one to use for headers that may repeat,
  // such as set-cookie.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (net::equals_ignore_case(key, name)) return value;
    }
    return std::nullopt;
  }
  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
      if (net::equals_ignore_case(key, name)) values.push_back(value);
    }
    return values;
  }
};

struct RawHttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given, after `host`
  std::string body;
  std::optional<std::string> host;  // none: "127.0.0.1:<port>"; "" sends no host header
};

inline RawHttpAnswer raw_http(std::uint16_t port, const RawHttpRequest& request,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
  const std::string host = request.host.value_or("127.0.0.1:" + std::to_string(port));
  if (!host.empty()) text += "host: " + host + "\r\n";
  for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
  // A POST states its length even when the body is empty, as `content-length: 0`; other methods
  // send the header only with a body.
  if (!request.body.empty() || request.method == "POST")
    text += "content-length: " + std::to_string(request.body.size()) + "\r\n";
  text += "connection: close\r\n\r\n" + request.body;
  RawConnection connection = RawConnection::connect(port);
  if (!connection.send_all(text)) throw std::runtime_error("raw_http: send failed");
  std::string read;
  if (!connection.wait_closed(timeout, &read)) throw std::runtime_error("raw_http: the server did not close");

  RawHttpAnswer answer;
  const std::size_t head_end = read.find("\r\n\r\n");
  if (head_end == std::string::npos || read.size() < 12) throw std::runtime_error("raw_http: no answer: " + read);
  // "HTTP/1.1 " is nine characters, so in "HTTP/1.1 200 OK" positions 9 to 11 hold "200".
  answer.status = std::stoi(read.substr(9, 3));
  std::size_t line = read.find("\r\n") + 2;
  // The last field's line break starts at head_end, so the search for `end` succeeds for each
  // field and the step past it ends the loop. With no headers, `line` already starts beyond
  // head_end and the loop is skipped.
  while (line < head_end) {
    const std::size_t end = read.find("\r\n", line);
    const std::string field = read.substr(line, end - line);
    const std::size_t colon = field.find(':');
    std::string value = field.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    answer.headers.emplace_back(field.substr(0, colon), value);
    line = end + 2;
  }
  answer.body = read.substr(head_end + 4);
  return answer;
}

}  // namespace wexo::testing
