#pragma once
// A scripted stand-in for the HTTP side of a local OpenClaw Gateway, on 127.0.0.1, for tests of the
// OpenClaw connector.
//
//   ScriptedOpenClawGateway gateway(io.executor());
//   gateway.script(OpenClawRoute::models, {.status = 401});
//   ... point the connector at gateway.url() ...
//   auto seen = gateway.requests_to(OpenClawRoute::models);
//
// Routes match the exact path (the query is ignored): GET "/health", GET "/v1/models" and POST
// "/v1/chat/completions"; anything else is OpenClawRoute::other. Each request takes the next
// scripted reply of its route, or the route's default once the script is used up: a healthy
// answer, a model list with "openclaw/main", a chat completion replying "Hello from OpenClaw.", and
// a 404 for other requests. A reply may carry headers of its own (e.g. "retry-after"). Every request is recorded before its reply's delay starts; stop() ends
// pending delays at once. A WebSocket upgrade is the RPC side: see ScriptedOpenClawRpc.

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/net/http_server.hpp"
#include "tests/support/scripted_openclaw_rpc.hpp"

namespace wexo::testing {

enum class OpenClawRoute { health, models, chat_completions, other };

struct OpenClawReply {
  int status = 200;
  std::string body;
  std::optional<std::string> content_type = "application/json";  // none: no content-type at all
  std::chrono::milliseconds delay{0};
  net::HttpHeaders headers;  // sent besides content-type, e.g. "retry-after"
};

struct OpenClawRecordedRequest {
  OpenClawRoute route = OpenClawRoute::other;
  std::string method;
  std::string target;
  net::HttpHeaders headers;
  std::string body;
};

class ScriptedOpenClawGateway {
 public:
  explicit ScriptedOpenClawGateway(boost::asio::any_io_executor executor);
  ~ScriptedOpenClawGateway();
  ScriptedOpenClawGateway(const ScriptedOpenClawGateway&) = delete;
  ScriptedOpenClawGateway& operator=(const ScriptedOpenClawGateway&) = delete;

  // "http://127.0.0.1:PORT", without a path.
  std::string url() const;
  std::uint16_t port() const;

  // Queues a reply for the next request of `route`.
  void script(OpenClawRoute route, OpenClawReply reply);
  // Replaces the reply given once the route's script is used up.
  void set_default(OpenClawRoute route, OpenClawReply reply);

  // The WebSocket RPC stand-in behind upgrades.
  ScriptedOpenClawRpc& rpc();

  std::vector<OpenClawRecordedRequest> requests() const;
  std::vector<OpenClawRecordedRequest> requests_to(OpenClawRoute route) const;
  // Waits until at least `count` requests were recorded; false on timeout.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Ends pending delays, stops serving and waits until the server has drained.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::optional<net::HttpServer> server_;
  std::shared_ptr<std::promise<void>> stopped_;
  bool stopped_waited_ = false;
};

}  // namespace wexo::testing
