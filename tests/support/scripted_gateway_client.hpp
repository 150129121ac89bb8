#pragma once
// A scripted Agent Gateway on the client side of a real WebSocket, for tests of the Server's gateway
// socket, session loop and relay. It speaks the frames as plain JSON (no protocol library) and
// answers each "agent.invoke" with the next answer of its script: a result, an error, activity
// events, silence, or closing the socket.
//
//   ScriptedGatewayClient gateway(io.executor(), server.ws_url("/v1/agent-gateway/connect"),
//                                 {.answers = {GatewayAnswer::result(Json::object())}});
//   gateway.wait_for([](const auto& frames) { return frames.size() >= 2; });
//   gateway.send_text(R"({"type":"event","event":"gateway.heartbeat","payload":{...}})");

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/json/value.hpp"
#include "common/net/websocket.hpp"

namespace wexo::testing {

struct GatewayAnswer {
  enum class Kind { result, error, activity, silence, close };
  Kind kind = Kind::silence;
  Json output;          // result: the output
  std::string message;  // error: the message
  int count = 0;        // activity: how many events

  static GatewayAnswer result(Json output) { return {Kind::result, std::move(output), {}, 0}; }
  static GatewayAnswer error(std::string message) { return {Kind::error, {}, std::move(message), 0}; }
  static GatewayAnswer activity(int count) { return {Kind::activity, {}, {}, count}; }
  static GatewayAnswer silence() { return {}; }
  static GatewayAnswer close() { return {Kind::close, {}, {}, 0}; }
};

struct ScriptedGatewayOptions {
  std::vector<GatewayAnswer> answers;                  // one per agent.invoke, in order
  GatewayAnswer otherwise = GatewayAnswer::silence();  // once the script is used up
  net::WebSocketClientOptions client;
};

class ScriptedGatewayClient {
 public:
  // Connects (blocking the calling thread, which must not be an io thread); throws on failure.
  ScriptedGatewayClient(boost::asio::any_io_executor executor, std::string url, ScriptedGatewayOptions options = {});
  ~ScriptedGatewayClient();
  ScriptedGatewayClient(const ScriptedGatewayClient&) = delete;
  ScriptedGatewayClient& operator=(const ScriptedGatewayClient&) = delete;

  // Every text frame received, parsed (a text that is not JSON is kept as a JSON string).
  std::vector<Json> frames() const;
  // The received frames that are requests with `method` or events named `name`.
  std::vector<Json> requests(const std::string& method) const;
  std::vector<Json> events(const std::string& name) const;
  // Waits until `done(frames())` holds or the socket ended and it still does not; real time.
  bool wait_for(const std::function<bool(const std::vector<Json>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until the socket has ended; false on timeout.
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The payloads of the pongs received (the client reports pings and pongs).
  std::vector<std::string> pongs() const;
  // The server's close frame, once one came (close_code none: without status).
  std::optional<net::WebSocketMessage> close_frame() const;

  // Sends from the calling thread and waits for the write; false when it failed.
  bool send_text(std::string text);
  bool send_binary(std::string bytes);
  bool send_ping(std::string payload);
  // Sends an "agent.invocationActivity" event for the request of an agent.invoke frame.
  bool send_activity(const Json& invoke);
  // Answers an agent.invoke frame now.
  bool send_result(const Json& invoke, const Json& output);
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The frames that are requests with this method, or events with this name (for wait_for's
// predicates, which must not call back into the client).
std::vector<Json> request_frames(const std::vector<Json>& frames, const std::string& method);
std::vector<Json> event_frames(const std::vector<Json>& frames, const std::string& name);

// The frame id and params.channelId of an agent.invoke frame.
std::string frame_id(const Json& frame);
std::uint64_t invoke_channel_id(const Json& frame);

}  // namespace wexo::testing
