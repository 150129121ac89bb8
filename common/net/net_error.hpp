#pragma once
// The one error type of the networking layer: a kind callers can branch on and a readable message.

#include <string>

namespace wexo::net {

enum class NetErrc {
  invalid_argument,  // a malformed URL, header value or option, refused before any I/O
  resolve_failed,    // the host name did not resolve
  connect_failed,    // no TCP connection could be made
  tls_failed,        // the TLS handshake failed, including certificate and host-name checks
  timed_out,         // a connect, handshake or total deadline passed
  too_large,         // a body, header block, frame or message exceeded its limit
  protocol,          // the peer broke HTTP or WebSocket rules (includes a refused upgrade)
  closed,            // the peer closed the connection or the socket
  cancelled,         // the caller cancelled the request (HttpClientRequest::cancel)
  over_budget,       // a byte budget shared with other requests ran out (HttpClientOptions::response_budget)
  io,                // any other transport failure
};

struct NetError {
  NetErrc code = NetErrc::io;
  std::string message;
  int http_status = 0;  // a refused WebSocket upgrade: the server's status
};

}  // namespace wexo::net
