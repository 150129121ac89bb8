// One accepted connection of HttpServer: what does not depend on the stream type. The connection
// itself is detail/server_connection.hpp.

#include "common/net/detail/server_connection.hpp"

namespace wexo::net::detail {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

}  // namespace

HttpRequest to_plain_request(BeastRequest& message, const SocketAddress& peer) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.version = message.version();
  request.headers = to_headers(message.base());
  request.body = std::move(message.body());
  request.peer = peer;
  return request;
}

BeastResponse to_beast_response(HttpResponse& plain, unsigned version, bool keep_alive) {
  if (plain.status < 100 || plain.status > 999 || plain.headers.first_invalid()) {
    plain = HttpResponse{.status = 500};
  }
  BeastResponse response(static_cast<http::status>(plain.status), version);
  for (auto& [name, value] : plain.headers.fields()) {
    if (!is_framing_header(name)) response.insert(name, value);
  }
  const unsigned status = response.result_int();
  if (status < 200 || status == 204 || status == 304) {
    plain.body.clear();
  }
  response.body() = std::move(plain.body);
  response.keep_alive(keep_alive);
  response.prepare_payload();
  return response;
}

BeastResponse simple_response(http::status status, std::string body, unsigned version) {
  HttpResponse plain = HttpResponse::text(static_cast<int>(status), std::move(body));
  return to_beast_response(plain, version, false);
}

asio::awaitable<HttpResponse> call_handler(const HttpHandler& handler, HttpRequest request) {
  try {
    co_return co_await handler(std::move(request));
  } catch (...) {
    co_return HttpResponse{.status = 500};
  }
}

bool is_framing_header(std::string_view name) {
  return equals_ignore_case(name, "content-length") || equals_ignore_case(name, "transfer-encoding") ||
         equals_ignore_case(name, "connection") || equals_ignore_case(name, "upgrade") ||
         equals_ignore_case(name, "keep-alive");
}

}  // namespace wexo::net::detail
