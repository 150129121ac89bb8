/*
 * Runs an HTTP server that turns upgrade requests into WebSocket sessions, each a coroutine
 * walking the same script. The server's handler passes requests to State::handle, which hands an
 * accepted socket to run; run receives through next and checks through expect. Sessions append to
 * shared lists under one mutex, and the accessors give the test thread copies of them. A failed
 * expectation is recorded and the script carries on, so one run can report several.
 */
#include "tests/support/websocket_peer.hpp"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>

namespace wexo::testing {
namespace {

namespace asio = boost::asio;
using net::WebSocketMessage;

std::string describe(const WebSocketMessage& message) {
  switch (message.kind) {
    case WebSocketMessage::Kind::text: return "text \"" + message.data + "\"";
    case WebSocketMessage::Kind::binary: return "binary of " + std::to_string(message.data.size()) + " bytes";
    case WebSocketMessage::Kind::ping: return "ping";
    case WebSocketMessage::Kind::pong: return "pong";
    case WebSocketMessage::Kind::close:
      return "close " + (message.close_code ? std::to_string(*message.close_code) : std::string("without status"));
  }
  return "?";
}

// A close is not counted as control here, so a receive that skips pings and pongs still returns
// it; expect_close and the echo loop depend on that.
bool is_control(const WebSocketMessage& message) {
  return message.kind == WebSocketMessage::Kind::ping || message.kind == WebSocketMessage::Kind::pong;
}

}  // namespace

// The peer and the server's handler share ownership of this. The mutex guards the lists and the
// session count; `options` is read without it, because it is set before serving starts and not
// changed afterwards.
struct ScriptedWebSocketPeer::State {
  ScriptedPeerOptions options;
  mutable std::mutex mutex;
  mutable std::condition_variable done_cv;
  std::vector<net::HttpRequest> upgrades;
  std::vector<WebSocketMessage> received;
  std::vector<std::string> mismatches;
  std::size_t sessions_done = 0;

  void mismatch(std::string text) {
    std::lock_guard lock(mutex);
    mismatches.push_back(std::move(text));
  }

  // The next message (recorded), skipping pings and pongs when `data_only`.
  asio::awaitable<Result<WebSocketMessage, net::NetError>> next(net::WebSocket& socket, bool data_only) {
    for (;;) {
      auto message = co_await socket.receive();
      if (!message) co_return message;
      {
        // The lock ends with this block: held across a co_await, it would block other sessions and
        // might be released on a different thread.
        std::lock_guard lock(mutex);
        received.push_back(*message);
      }
      if (!data_only || !is_control(*message)) co_return message;
    }
  }

  // Compares kind and data, but for a close only the kind. Expecting text "hi" and getting the
  // same two bytes as binary records: expected text "hi", got binary of 2 bytes.
  asio::awaitable<void> expect(net::WebSocket& socket, WebSocketMessage::Kind kind, const std::string& data) {
    auto message = co_await next(socket, true);
    // With no close code set, an awaited close reads "close without status" in a mismatch,
    // although a close with any code is accepted.
    const WebSocketMessage wanted{kind, data, std::nullopt};
    if (!message) {
      mismatch("expected " + describe(wanted) + ", the socket ended: " + message.error().message);
    } else if (message->kind != kind || (kind != WebSocketMessage::Kind::close && message->data != data)) {
      mismatch("expected " + describe(wanted) + ", got " + describe(*message));
    }
  }

  // Owns the socket for the whole session. Results of sends are dropped, so a send that fails does
  // not end the script; a later expect step records that the socket ended.
  asio::awaitable<void> run(net::WebSocket socket) {
    for (const auto& step : options.script) {
      switch (step.kind) {
        case PeerStep::Kind::send_text: (void)co_await socket.send_text(step.data); break;
        case PeerStep::Kind::send_binary: (void)co_await socket.send_binary(step.data); break;
        case PeerStep::Kind::send_ping: (void)co_await socket.send_ping(step.data); break;
        case PeerStep::Kind::expect_text: co_await expect(socket, WebSocketMessage::Kind::text, step.data); break;
        case PeerStep::Kind::expect_binary: co_await expect(socket, WebSocketMessage::Kind::binary, step.data); break;
        case PeerStep::Kind::expect_close: co_await expect(socket, WebSocketMessage::Kind::close, {}); break;
        // Unlike the expect steps, this one is satisfied by a ping or pong too.
        case PeerStep::Kind::receive: (void)co_await next(socket, false); break;
        case PeerStep::Kind::close: {
          std::optional<net::WebSocketCloseStatus> status(std::in_place,
                                                          net::WebSocketCloseStatus{step.code, step.data});
          (void)co_await socket.close(std::move(status));
          break;
        }
        case PeerStep::Kind::close_without_status: (void)co_await socket.close(std::nullopt); break;
        case PeerStep::Kind::echo_until_close:
          for (;;) {
            auto message = co_await next(socket, true);
            // Leaves only the echo loop; the script goes on with its next step.
            if (!message || message->kind == WebSocketMessage::Kind::close) break;
            if (message->kind == WebSocketMessage::Kind::text) {
              (void)co_await socket.send_text(message->data);
            } else {
              (void)co_await socket.send_binary(message->data);
            }
          }
          break;
        case PeerStep::Kind::pause:
          co_await (options.clock ? *options.clock : async::SystemClock::instance()).sleep_for(step.duration);
          break;
      }
    }
    // Record whatever else arrives until the socket ends.
    for (;;) {
      auto message = co_await next(socket, false);
      if (!message || message->kind == WebSocketMessage::Kind::close) break;
    }
    {
      // Counted only once receiving is over, so after wait_for_sessions succeeds the records of
      // the counted sessions are complete.
      std::lock_guard lock(mutex);
      ++sessions_done;
    }
    done_cv.notify_all();
  }

  // The request is recorded before it is judged, so upgrade_requests() also holds refused and
  // plain HTTP requests. The upgrade test comes first: with refuse_status 503, a plain GET still
  // gets 400.
  asio::awaitable<net::HttpResponse> handle(net::HttpRequest request) {
    {
      std::lock_guard lock(mutex);
      upgrades.push_back(request);
    }
    if (!request.is_websocket_upgrade()) co_return net::HttpResponse::text(400, "expected a WebSocket upgrade");
    if (options.refuse_status != 0) co_return net::HttpResponse::text(options.refuse_status, "refused by the script");
    auto response =
        net::accept_websocket([this](net::WebSocket socket) { return run(std::move(socket)); }, options.socket);
    response.headers = options.response_headers;
    co_return response;
  }
};

ScriptedWebSocketPeer::ScriptedWebSocketPeer(asio::any_io_executor executor, ScriptedPeerOptions options)
    : state_(std::make_shared<State>()),
      scheme_(options.tls ? "wss" : "ws"),
      stopped_(std::make_shared<std::promise<void>>()) {
  // The handler captures this copy rather than the peer, so it does not depend on the peer's
  // address or lifetime.
  auto state = state_;
  auto bound = net::HttpServer::bind(
      executor, net::SocketAddress{"127.0.0.1", 0},
      [state](net::HttpRequest request) { return state->handle(std::move(request)); }, {}, options.tls);
  // Moved only after bind has read options.tls, and before serve() starts, since sessions read the
  // script from here.
  state_->options = std::move(options);
  if (!bound) throw std::runtime_error("WebSocket peer could not bind: " + bound.error().message);
  server_.emplace(std::move(bound).value());
  // The callback holds its own reference to the promise, so it can still run after stop() has
  // given up waiting and the peer is gone. It reports the end of serving however serving ended.
  asio::co_spawn(executor, server_->serve(), [stopped = stopped_](std::exception_ptr, auto) { stopped->set_value(); });
}

ScriptedWebSocketPeer::~ScriptedWebSocketPeer() { stop(); }

void ScriptedWebSocketPeer::stop() {
  // The destructor calls stop() again after an explicit call, and a second get_future() on the
  // same promise would throw.
  if (stopped_waited_) return;
  stopped_waited_ = true;
  server_->shutdown();
  // Blocks the calling thread for up to ten seconds. Called from the executor's only thread, it
  // would hold up the very coroutine it waits for.
  stopped_->get_future().wait_for(std::chrono::seconds(10));
}

std::string ScriptedWebSocketPeer::url(std::string_view path) const {
  return scheme_ + "://" + server_->local_address().to_string() + std::string(path);
}

std::vector<net::HttpRequest> ScriptedWebSocketPeer::upgrade_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->upgrades;
}

std::vector<WebSocketMessage> ScriptedWebSocketPeer::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<std::string> ScriptedWebSocketPeer::mismatches() const {
  std::lock_guard lock(state_->mutex);
  return state_->mismatches;
}

// `count` is a total since construction, not since this call: if two sessions have already ended,
// waiting for 2 returns true at once.
bool ScriptedWebSocketPeer::wait_for_sessions(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->done_cv.wait_for(lock, timeout, [&] { return state_->sessions_done >= count; });
}

}  // namespace wexo::testing
