// One accepted connection of HttpServer: what does not depend on the stream type. The connection
// itself is detail/server_connection.hpp.

#include "common/net/detail/server_connection.hpp"

#include <boost/beast/http/status.hpp>

#include <charconv>

namespace wexo::net::detail {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// The largest 64-bit value has 20 digits, so the buffer is always long enough and the conversion
// cannot fail.
void append_decimal(std::string& out, std::size_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

// Can change the response as well as write its head: a bad status or header turns it into an empty
// 500, and a bodiless status clears the body. The body must therefore be sent from the same
// object, after this call.
void write_response_head(std::string& head, HttpResponse& response, unsigned version, bool keep_alive) {
  if (response.status < 100 || response.status > 999 || response.headers.first_invalid()) {
    response = HttpResponse{.status = 500};
  }
  const int status = response.status;
  // These answers never carry a body, nor a Content-Length (a 304's would describe the 200).
  const bool bodiless = status < 200 || status == 204 || status == 304;
  if (bodiless) response.body.clear();
  const std::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
  std::size_t size = 64 + reason.size();
  for (const auto& [name, value] : response.headers) size += name.size() + value.size() + 4;
  head.clear();
  head.reserve(size);
  head += "HTTP/";
  // The version is two digits in one number: 11 gives "1.1" and 10 gives "1.0".
  head += static_cast<char>('0' + version / 10 % 10);
  head += '.';
  head += static_cast<char>('0' + version % 10);
  head += ' ';
  append_decimal(head, static_cast<std::size_t>(status));
  head += ' ';
  head += reason;
  head += "\r\n";
  for (const auto& [name, value] : response.headers) {
    // The handler's own framing headers are dropped so that they cannot contradict those written
    // below.
    if (is_framing_header(name)) continue;
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  // HTTP/1.1 keeps connections open by default and HTTP/1.0 closes them, so the header is written
  // only to depart from the default.
  if (version >= 11 && !keep_alive) head += "Connection: close\r\n";
  if (version < 11 && keep_alive) head += "Connection: keep-alive\r\n";
  if (!bodiless) {
    head += "Content-Length: ";
    append_decimal(head, response.body.size());
    head += "\r\n";
  }
  head += "\r\n";
}

// The handler is held by reference while the task is suspended and must outlive it; the request
// lives in the task's own frame.
asio::awaitable<HttpResponse> call_handler(const HttpHandler& handler, HttpRequest request) {
  try {
    co_return co_await handler(std::move(request));
  } catch (...) {
    co_return HttpResponse{.status = 500};
  }
}

asio::awaitable<std::optional<HttpResponse>> call_head_check(const HttpHeadCheck& check, HttpRequest head) {
  try {
    auto checking = check(std::move(head));
    co_return co_await std::move(checking);
  } catch (...) {
    // A check that throws refuses the request with a 500. Returning none would let it go on to the
    // handler.
    co_return HttpResponse{.status = 500};
  }
}

// A name added here is also dropped from every handler's response by write_response_head().
bool is_framing_header(std::string_view name) {
  return equals_ignore_case(name, "content-length") || equals_ignore_case(name, "transfer-encoding") ||
         equals_ignore_case(name, "connection") || equals_ignore_case(name, "upgrade") ||
         equals_ignore_case(name, "keep-alive");
}

}  // namespace wexo::net::detail
