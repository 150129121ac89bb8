#pragma once
// A scripted Agent Gateway Server on 127.0.0.1 for tests of the gateway's relay session: the
// WebSocket at /v1/agent-gateway/connect (challenge, hello checked by the test's own check, the
// scripted answer), then whatever the test sends (heartbeats, invocations, cancels, errors), and
// the few control API routes a session calls. It speaks the frames as plain JSON.
//
//   ScriptedRelayServer server(io.executor(), {.answer = [](const Json&) { return welcome_frame(...); }});
//   ... run a session against server.connect_url() with server.server_url() ...
//   server.wait_for([](const auto& frames) { return !event_frames(frames, "gateway.heartbeatAck").empty(); });
//   server.send_text(heartbeat_frame(session_id));
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/json/value.hpp"
#include "common/net/http_message.hpp"
#include "common/net/websocket.hpp"

namespace wexo::testing {

// The challenge the Server sent.
struct SentChallenge {
  std::string nonce;
  std::uint64_t timestamp = 0;
  std::string audience;
};

struct ScriptedRelayOptions {
  enum class Opening { challenge, silent, frame };
  Opening opening = Opening::challenge;
  std::string opening_frame;  // Opening::frame: sent instead of the challenge
  // The frame that answers the hello (given as parsed JSON); none: silence.
  std::function<std::optional<std::string>(const Json& hello)> answer;
  // Checks the hello against the challenge; a text is recorded as a mismatch.
  std::function<std::optional<std::string>(const Json& hello, const SentChallenge& challenge)> check_hello;
  // GET /v1/agent-gateway/runtime-config: by default 200 with the welcomed gateway id and no
  // deployments.
  int runtime_config_status = 200;
  // POST /v1/guest/bootstrap.
  int guest_bootstrap_status = 200;
  std::string guest_bootstrap_body;
  // POST /v1/agent-gateway/runtime-trace-observations: when set, 200 acknowledging the record's
  // request id; otherwise 503 like any route not scripted.
  bool accept_trace_observations = false;
};

class ScriptedRelayServer {
 public:
  ScriptedRelayServer(boost::asio::any_io_executor executor, ScriptedRelayOptions options);
  ~ScriptedRelayServer();
  ScriptedRelayServer(const ScriptedRelayServer&) = delete;
  ScriptedRelayServer& operator=(const ScriptedRelayServer&) = delete;

  std::string connect_url() const;  // ws://127.0.0.1:PORT/v1/agent-gateway/connect
  std::string server_url() const;   // http://127.0.0.1:PORT

  // Every text frame the gateway sent, parsed, over all connections.
  std::vector<Json> frames() const;
  std::vector<std::string> mismatches() const;
  // Control API requests received (method and target).
  std::vector<net::HttpRequest> http_requests() const;
  std::size_t requests_to(std::string_view path) const;
  // Waits (real time) until `done(frames())` holds.
  bool wait_for(const std::function<bool(const std::vector<Json>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until `count` connections have ended.
  bool wait_sessions_ended(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The gateway's close frame on the last connection, if it sent one.
  std::optional<net::WebSocketMessage> close_frame() const;
  // Sends on the current connection from the test's thread; false when it failed.
  bool send_text(std::string text);
  // Closes the current connection with a close frame (status 1000).
  void close_connection();
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Frames of the Server.
std::string welcome_frame(const std::string& gateway_id, const std::string& session_id,
                          std::optional<Json> auth = std::nullopt, std::uint64_t heartbeat_interval_ms = 30000);
Json welcome_auth(const std::string& device_token, std::uint64_t generation, const std::string& expires_at);
std::string gateway_error_frame(const std::string& code, const std::string& message);
std::string pairing_required_frame(const std::string& request_id, const std::string& auth_url,
                                   std::uint64_t retry_after_ms);
std::string heartbeat_frame(const std::string& session_id);
std::string invoke_frame(const std::string& request_id, std::uint64_t channel_id, const Json& binding,
                         const Json& input, std::uint64_t timeout_ms = 30000);
std::string cancel_frame(const std::string& request_id, std::uint64_t channel_id);
std::string server_event_frame(const std::string& name, const Json& payload);

// The control API's answer to a trace observation upload, as the Server gives it: 200 with the
// upload's request id as "acceptedRequestId"; 400 when the body names no request id.
net::HttpResponse acknowledge_trace_observations(const net::HttpRequest& request);

// The frames that are responses with this id.
std::vector<Json> response_frames(const std::vector<Json>& frames, const std::string& id);

}  // namespace wexo::testing
