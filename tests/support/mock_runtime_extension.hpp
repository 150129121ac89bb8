#pragma once
// A scriptable runtime extension on 127.0.0.1 for tests of the Server's JSON-RPC proxy: an HTTP/1.1
// server (plain, or TLS with a given certificate chain) that records every request and answers each
// with the next scripted reply, or the default once the script is used up.
//
//   MockRuntimeExtension extension;
//   extension.script({.status = 302, .location = "http://127.0.0.1:9/elsewhere"});
//   extension.script({.body = "[]", .delay = 5s});
//   extension.script({.declared_length = 4 * 1024 * 1024 + 1});   // the head alone, then it waits
//   ... base_url = extension.base_url() ...
//   auto seen = extension.requests();   // method, target, headers, body of each
//
// Byte-level control (a declared length the body does not have, a delay before the head) is why it
// is written on blocking sockets, one thread per connection, rather than on net::HttpServer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/net/http_headers.hpp"

namespace wexo::testing {

struct ExtensionReply {
  int status = 200;
  std::string body = R"({"id":1,"jsonrpc":"2.0","result":{"ok":true}})";
  std::string content_type = "application/json";
  // Sent as Content-Length instead of the body's size. When it is larger, the body is sent as it
  // is and the connection then held open, without another byte, until the client closes it.
  std::optional<std::size_t> declared_length;
  std::chrono::milliseconds delay{0};   // before the head is sent
  std::optional<std::string> location;  // a Location header (a redirect with status 3xx)
};

struct ExtensionRequest {
  std::string method;
  std::string target;
  net::HttpHeaders headers;  // in the order received
  std::string body;
};

// A TLS identity for the mock: the certificate chain (leaf first) and its private key, both PEM.
struct ExtensionTls {
  std::string certificate_chain_pem;
  std::string private_key_pem;
};

class MockRuntimeExtension {
 public:
  explicit MockRuntimeExtension(std::optional<ExtensionTls> tls = std::nullopt);
  // Closes the listener and every connection (a held or delayed reply ends at once), then waits
  // for the connection threads.
  ~MockRuntimeExtension();
  MockRuntimeExtension(const MockRuntimeExtension&) = delete;
  MockRuntimeExtension& operator=(const MockRuntimeExtension&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://<host>:<port>/" (https with TLS).
  std::string base_url(std::string_view host = "127.0.0.1") const;

  void script(ExtensionReply reply);
  void set_default(ExtensionReply reply);

  std::vector<ExtensionRequest> requests() const;
  // Waits until at least `count` requests were recorded; false on timeout.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Replies held open after a short body (declared_length) that the client has since closed.
  std::size_t closed_while_held() const;
  bool wait_for_closed_while_held(std::size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Connections accepted so far (TLS ones whose handshake failed included).
  std::size_t connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  std::thread acceptor_;
};

}  // namespace wexo::testing
