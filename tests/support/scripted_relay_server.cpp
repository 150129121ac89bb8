/*
 * Runs a loopback HTTP and WebSocket server whose replies come from the options a test passes in.
 * Requests enter through handle, which turns an upgrade on the connect path into a session
 * coroutine and gives other requests to control. Sessions run on the executor while the test
 * blocks on its own thread; both meet in one State, where what a session records goes through
 * update, which locks and then wakes the waiting methods. The methods that send, close or stop
 * wait for work on the executor, so another thread must be running it. The free functions at the
 * end build frames for a test to script or send.
 */
#include "tests/support/scripted_relay_server.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/net/http_server.hpp"

namespace wexo::testing {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kConnectPath = "/v1/agent-gateway/connect";

std::string random_hex(std::size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out.push_back(kHex[device() % 16]);
  return out;
}

// The envelope of the challenge and the event builders below: event("gateway.heartbeat", p) gives
// {"type":"event","event":"gateway.heartbeat","payload":p}.
Json event(const std::string& name, Json payload) {
  Json frame = Json::object();
  frame["type"] = "event";
  frame["event"] = name;
  frame["payload"] = std::move(payload);
  return frame;
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

// Shared by the server object and the request handler. The handler is stored in `server`, itself a
// member here, so the two keep each other alive until stop() resets `server`.
struct ScriptedRelayServer::State {
  ScriptedRelayOptions options;
  // Written before serve is spawned and not changed afterwards, which is why sessions read it
  // without the lock.
  std::string origin;  // http://127.0.0.1:PORT
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Grows over all connections and is not cleared, so a wait can be met by a frame of an earlier
  // connection.
  std::vector<Json> frames;
  std::vector<std::string> mismatches;
  std::vector<net::HttpRequest> requests;
  // The latest connection; a new session replaces it, and it stays set after its session ends.
  std::optional<net::WebSocket> current;
  std::optional<net::WebSocketMessage> close_frame;
  std::optional<std::string> welcomed_gateway_id;
  std::size_t sessions_started = 0;
  std::size_t sessions_ended = 0;
  asio::any_io_executor executor;
  std::string address;  // 127.0.0.1:PORT

  // Notifies after the lock is released, so a woken waiter can take it at once. `f` must not call
  // update or lock the mutex again, since the mutex is not recursive.
  template <class F>
  void update(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }

  // Returns the next text frame, or nullopt once the socket ends or a close frame arrives. The
  // frame is recorded before it is returned, so a hello is already in `frames` when its answer
  // goes out.
  asio::awaitable<std::optional<Json>> next_frame(net::WebSocket& socket) {
    for (;;) {
      auto message = co_await socket.receive();
      if (!message) co_return std::nullopt;
      if (message->kind == net::WebSocketMessage::Kind::close) {
        update([&] { close_frame = *message; });
        co_return std::nullopt;
      }
      if (message->kind != net::WebSocketMessage::Kind::text) continue;
      auto parsed = json::read_json(message->data);
      // Text that is not valid JSON is kept as a raw string value, so readers of `frames` can meet
      // non-objects.
      Json frame = parsed ? std::move(parsed).value() : Json(message->data);
      update([&] { frames.push_back(frame); });
      co_return frame;
    }
  }

  asio::awaitable<void> session(net::WebSocket socket) {
    // One update for all three, so no waiter sees the new connection paired with the close frame
    // of the last one.
    update([&] {
      current = socket;
      close_frame.reset();
      ++sessions_started;
    });
    co_await converse(socket);
    // Counted here, after converse, so that its early returns count too; by then the session has
    // recorded its frames and any close frame.
    update([&] { ++sessions_ended; });
  }

  asio::awaitable<void> converse(net::WebSocket& socket) {
    using Opening = ScriptedRelayOptions::Opening;
    SentChallenge challenge{random_hex(64), now_ms(), origin + std::string(kConnectPath)};
    if (options.opening == Opening::frame) {
      (void)co_await socket.send_text(options.opening_frame);
    } else if (options.opening == Opening::challenge) {
      Json payload = Json::object();
      payload["nonce"] = challenge.nonce;
      payload["timestamp"] = challenge.timestamp;
      payload["audience"] = challenge.audience;
      (void)co_await socket.send_text(json::write_json(event("gateway.challenge", std::move(payload))));
    }
    // The silent and frame openings skip the hello check and the answer, and go straight to
    // recording.
    if (options.opening == Opening::challenge) {
      auto hello = co_await next_frame(socket);
      if (!hello) co_return;
      if (options.check_hello) {
        // A mismatch is only noted; the scripted answer is still sent. The check itself runs
        // outside the lock.
        if (auto fault = options.check_hello(*hello, challenge)) update([&] { mismatches.push_back(*fault); });
      }
      std::optional<std::string> answer = options.answer ? options.answer(*hello) : std::nullopt;
      if (answer) {
        auto parsed = json::read_json(*answer);
        // Takes the gateway id from the scripted answer so that runtime-config can report the same
        // one. Each condition guards the next access, and an answer that fails them is sent all
        // the same. The id is stored before the send, so a client that asks right after its
        // welcome finds it.
        if (parsed && parsed->is_object() && parsed->contains("payload") && (*parsed)["payload"].is_object() &&
            (*parsed)["payload"].contains("gatewayId")) {
          const Json id = (*parsed)["payload"]["gatewayId"];
          if (id.is_string()) update([&] { welcomed_gateway_id = id.get<std::string>(); });
        }
        (void)co_await socket.send_text(std::move(*answer));
      }
    }
    // Record everything else until the socket ends.
    while (co_await next_frame(socket)) {
    }
  }

  net::HttpResponse control(const net::HttpRequest& request) {
    // Recorded before routing, so refused and unscripted requests count as well.
    update([&] { requests.push_back(request); });
    if (request.path() == "/v1/agent-gateway/runtime-config") {
      if (options.runtime_config_status != 200)
        return net::HttpResponse::text(options.runtime_config_status, "refused");
      Json body = Json::object();
      {
        std::lock_guard lock(mutex);
        // Empty until an answer with a gateway id has been scripted; a later session's id replaces
        // an earlier one.
        body["gatewayId"] = welcomed_gateway_id.value_or("");
      }
      body["deployments"] = Json::array();
      return net::HttpResponse::json(200, body);
    }
    if (request.path() == "/v1/guest/bootstrap") {
      return net::HttpResponse::json(options.guest_bootstrap_status, options.guest_bootstrap_body);
    }
    if (request.path() == "/v1/agent-gateway/runtime-trace-observations" && options.accept_trace_observations) {
      return acknowledge_trace_observations(request);
    }
    return net::HttpResponse::text(503, "not scripted");
  }

  // Upgrades on the connect path do not reach control and so are missing from http_requests(); a
  // plain request to that path is recorded and gets 503.
  asio::awaitable<net::HttpResponse> handle(net::HttpRequest request) {
    // Also under a path prefix of the Server address.
    if (request.path().ends_with(kConnectPath) && request.is_websocket_upgrade()) {
      net::WebSocketOptions socket_options;
      // 0x1100000 is 17 * 1048576 = 17825792 bytes, or 17 MiB.
      socket_options.max_frame_bytes = 0x1100000;
      socket_options.max_message_bytes = 0x1100000;
      // Captures a bare `this`, so State has to outlive its sessions; stop() waits for them before
      // it lets go.
      co_return net::accept_websocket([this](net::WebSocket socket) { return session(std::move(socket)); },
                                      socket_options);
    }
    co_return control(request);
  }

  std::optional<net::HttpServer> server;
  // Held by pointer so that the completion handler of serve can own it without owning State.
  std::shared_ptr<std::promise<void>> stopped = std::make_shared<std::promise<void>>();
  bool stop_waited = false;
};

// Port 0 lets the system pick a free port, so the address is known only after the bind. serve is
// spawned last, once the fields that sessions read are filled.
ScriptedRelayServer::ScriptedRelayServer(asio::any_io_executor executor, ScriptedRelayOptions options)
    : state_(std::make_shared<State>()) {
  auto state = state_;
  state->options = std::move(options);
  state->executor = executor;
  auto bound = net::HttpServer::bind(executor, net::SocketAddress{"127.0.0.1", 0},
                                     [state](net::HttpRequest request) { return state->handle(std::move(request)); });
  if (!bound) throw std::runtime_error("relay server could not bind: " + bound.error().message);
  state->server.emplace(std::move(bound).value());
  state->address = state->server->local_address().to_string();
  state->origin = "http://" + state->address;
  // Fulfilled whether serve returns or throws; the exception is dropped.
  asio::co_spawn(executor, state->server->serve(),
                 [stopped = state->stopped](std::exception_ptr, auto) { stopped->set_value(); });
}

ScriptedRelayServer::~ScriptedRelayServer() { stop(); }

void ScriptedRelayServer::stop() {
  // Lets the destructor follow an explicit stop(); a second get_future on the same promise would
  // throw.
  if (state_->stop_waited) return;
  state_->stop_waited = true;
  close_connection();
  state_->server->shutdown();
  // Every conversation ends before the io may: a session left suspended on its socket would keep
  // its socket, and the socket the session, alive past the io's end.
  {
    std::unique_lock lock(state_->mutex);
    // Passes at once when no session ever started. The limit keeps a stuck session from hanging
    // the test.
    state_->changed.wait_for(lock, std::chrono::seconds(10),
                             [&] { return state_->sessions_ended >= state_->sessions_started; });
  }
  state_->stopped->get_future().wait_for(std::chrono::seconds(10));
  // The listener's handler holds the state that holds the listener: let go of both.
  state_->server.reset();
  std::lock_guard lock(state_->mutex);
  state_->current.reset();
}

std::string ScriptedRelayServer::connect_url() const { return "ws://" + state_->address + std::string(kConnectPath); }

std::string ScriptedRelayServer::server_url() const { return state_->origin; }

std::vector<Json> ScriptedRelayServer::frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames;
}

std::vector<std::string> ScriptedRelayServer::mismatches() const {
  std::lock_guard lock(state_->mutex);
  return state_->mismatches;
}

std::vector<net::HttpRequest> ScriptedRelayServer::http_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// Counts exact path matches in a snapshot, whatever the method.
std::size_t ScriptedRelayServer::requests_to(std::string_view path) const {
  std::size_t count = 0;
  for (const auto& request : http_requests()) count += request.path() == path ? 1 : 0;
  return count;
}

// `done` runs with the mutex held, perhaps many times, so it must use its argument and not call
// frames() or another locking method, which would deadlock.
bool ScriptedRelayServer::wait_for(const std::function<bool(const std::vector<Json>&)>& done,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return done(state_->frames); });
}

// `count` is a total since construction: after two sessions have ended, 2 returns at once and 3
// waits for another.
bool ScriptedRelayServer::wait_sessions_ended(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->sessions_ended >= count; });
}

std::optional<net::WebSocketMessage> ScriptedRelayServer::close_frame() const {
  std::lock_guard lock(state_->mutex);
  return state_->close_frame;
}

bool ScriptedRelayServer::send_text(std::string text) {
  std::optional<net::WebSocket> socket;
  {
    // Only the handle is copied under the lock; holding it during the wait below would block the
    // sessions' own updates.
    std::lock_guard lock(state_->mutex);
    socket = state_->current;
  }
  if (!socket) return false;
  auto sent = asio::co_spawn(
      state_->executor,
      [socket = *socket, text = std::move(text)]() mutable -> asio::awaitable<bool> {
        auto sending = socket.send_text(std::move(text));
        co_return (co_await std::move(sending)).has_value();
      },
      asio::use_future);
  // get() is reached only when the result is ready, as it would otherwise wait past the limit.
  return sent.wait_for(std::chrono::seconds(10)) == std::future_status::ready && sent.get();
}

// Waits for the close to be sent, not for the session to finish; wait_sessions_ended covers that.
void ScriptedRelayServer::close_connection() {
  std::optional<net::WebSocket> socket;
  {
    std::lock_guard lock(state_->mutex);
    socket = state_->current;
  }
  if (!socket || !socket->is_open()) return;
  auto closed = asio::co_spawn(
      state_->executor,
      [socket = *socket]() mutable -> asio::awaitable<void> {
        auto closing = socket.close(net::WebSocketCloseStatus{1000, ""});
        (void)co_await std::move(closing);
      },
      asio::use_future);
  closed.wait_for(std::chrono::seconds(10));
}

// converse reads payload.gatewayId back out of this frame. Without `auth` the key is left out, not
// set to null.
std::string welcome_frame(const std::string& gateway_id, const std::string& session_id, std::optional<Json> auth,
                          std::uint64_t heartbeat_interval_ms) {
  Json payload = Json::object();
  payload["gatewayId"] = gateway_id;
  payload["connectionId"] = "6f1c2d3e-4a5b-4c6d-8e7f-a1b2c3d4e5f6";
  payload["sessionId"] = session_id;
  payload["heartbeatIntervalMs"] = heartbeat_interval_ms;
  payload["resumed"] = false;
  if (auth) payload["auth"] = std::move(*auth);
  Json frame = Json::object();
  frame["type"] = "res";
  frame["id"] = "gateway.hello";
  frame["ok"] = true;
  frame["payload"] = std::move(payload);
  return json::write_json(frame);
}

Json welcome_auth(const std::string& device_token, std::uint64_t generation, const std::string& expires_at) {
  Json auth = Json::object();
  auth["deviceToken"] = device_token;
  auth["generation"] = generation;
  auth["expiresAt"] = expires_at;
  return auth;
}

std::string gateway_error_frame(const std::string& code, const std::string& message) {
  Json payload = Json::object();
  payload["code"] = code;
  payload["message"] = message;
  return json::write_json(event("gateway.error", std::move(payload)));
}

std::string pairing_required_frame(const std::string& request_id, const std::string& auth_url,
                                   std::uint64_t retry_after_ms) {
  Json payload = Json::object();
  payload["requestId"] = request_id;
  payload["authUrl"] = auth_url;
  payload["retryable"] = true;
  payload["recommendedNextStep"] = "approve-in-dashboard";
  payload["retryAfterMs"] = retry_after_ms;
  return json::write_json(event("gateway.pairingRequired", std::move(payload)));
}

std::string heartbeat_frame(const std::string& session_id) {
  Json payload = Json::object();
  payload["sessionId"] = session_id;
  return json::write_json(event("gateway.heartbeat", std::move(payload)));
}

// The endpoint, profile, binding and agent ids are fixed, so calls differ by request and channel
// id. response_frames finds the replies by `request_id`.
std::string invoke_frame(const std::string& request_id, std::uint64_t channel_id, const Json& binding,
                         const Json& input, std::uint64_t timeout_ms) {
  Json params = Json::object();
  params["channelId"] = channel_id;
  params["endpointId"] = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
  params["profileId"] = "1b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
  params["bindingId"] = "2b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
  params["agentId"] = "agent-1";
  params["binding"] = binding;
  params["input"] = input;
  params["timeoutMs"] = timeout_ms;
  Json frame = Json::object();
  frame["type"] = "req";
  frame["id"] = request_id;
  frame["method"] = "agent.invoke";
  frame["params"] = std::move(params);
  return json::write_json(frame);
}

// An event without an id of its own; the request it refers to is named in the payload.
std::string cancel_frame(const std::string& request_id, std::uint64_t channel_id) {
  Json payload = Json::object();
  payload["requestId"] = request_id;
  payload["channelId"] = channel_id;
  return json::write_json(event("agent.cancel", std::move(payload)));
}

std::string server_event_frame(const std::string& name, const Json& payload) {
  return json::write_json(event(name, payload));
}

net::HttpResponse acknowledge_trace_observations(const net::HttpRequest& request) {
  auto body = json::read_json(request.body);
  if (!body || !body->is_object() || !body->contains("requestId")) return net::HttpResponse::text(400, "no request id");
  Json reply = Json::object();
  // Echoed with its JSON type unchanged: {"requestId":7} is answered with {"acceptedRequestId":7}.
  reply["acceptedRequestId"] = (*body)["requestId"];
  return net::HttpResponse::json(200, reply);
}

std::vector<Json> response_frames(const std::vector<Json>& frames, const std::string& id) {
  std::vector<Json> out;
  for (const Json& frame : frames) {
    // The object test comes first because recorded text that was not JSON is a plain string.
    // Duplicates are kept, in arrival order.
    if (frame.is_object() && frame.value("type", "") == "res" && frame.value("id", "") == id) out.push_back(frame);
  }
  return out;
}

}  // namespace wexo::testing
