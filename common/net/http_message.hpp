#pragma once
// Plain HTTP request and response values, shared by the server, the client and everything above.

#include <memory>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/socket_address.hpp"

namespace wexo::net {

struct WebSocketUpgrade;  // common/net/websocket.hpp

struct HttpRequest {
  std::string method = "GET";  // as sent, e.g. "GET", "POST"
  std::string target = "/";    // the request target as sent: path and query, e.g. "/v1/apps?x=1"
  HttpHeaders headers;         // HTTP/2: `host` from :authority when absent, cookies joined by "; "
  std::string body;
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1, 20 for HTTP/2

  // Set by the server.
  SocketAddress peer;           // the connecting client's address
  bool body_too_large = false;  // a body without a declared length grew past the server's limit:
                                // `body` is empty and the connection closes after the response

  std::string_view path() const;   // target up to '?'
  std::string_view query() const;  // target after '?', empty when none
  // A GET with "Connection: upgrade" and "Upgrade: websocket".
  bool is_websocket_upgrade() const;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;

  // Server side only: when set and the request is a WebSocket upgrade, the server answers 101 (with
  // `headers` added) and hands the connection to the session instead of writing this response.
  std::shared_ptr<WebSocketUpgrade> upgrade;
  // Server side only: kept until the response has been written (or its connection or stream has
  // closed), then let go: what building the answer took and its body still stands for, such as a
  // turn of a resource only a few answers may hold at once.
  std::shared_ptr<void> held_until_sent;

  static HttpResponse text(int status, std::string body);       // text/plain; charset=utf-8
  static HttpResponse json(int status, std::string json_text);  // application/json
  static HttpResponse json(int status, const Json& value);      // written by the project's writer
};

}  // namespace wexo::net
