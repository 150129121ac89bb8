/*
 * Each connection runs run_session on the server's executor while the test blocks on another
 * thread in wait_live or wait_ended. The two sides meet in a few records guarded by one mutex, and
 * a condition variable announces each change. A session is recorded as live only after its
 * registration finishes, and as ended only after the live loop returns.
 */
#pragma once
// A Server router on 127.0.0.1 whose gateway route runs a test session: it registers "gw-1" in the
// relay registry and runs the live loop, recording how each session ended and what context it got.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/websocket/agent_gateway_connect.hpp"
#include "server/websocket/gateway_live_loop.hpp"
#include "server/websocket/gateway_socket.hpp"
#include "tests/server/router/test_state.hpp"
#include "tests/support/scripted_gateway_client.hpp"

namespace wexo::testing {

struct LiveGatewayOptions {
  server::LiveSessionFeatures features;
  std::chrono::milliseconds heartbeat{60000};
  async::Clock* loop_clock = nullptr;  // the system clock when null
  std::size_t queue_capacity = 256;
};

class LiveGatewayServer {
 public:
  // Members are initialized in declaration order, so io and dir_ already exist when make_state
  // uses them. The route captures this, so the object must outlive its sessions.
  explicit LiveGatewayServer(LiveGatewayOptions options = {})
      : options_(options), state_(make_state(io, dir_, options.queue_capacity)) {
    server::router::Router router(state_);
    router.get("/v1/agent-gateway/connect",
               server::agent_gateway_route([this](net::WebSocket& socket, server::GatewaySocketContext context) {
                 return run_session(socket, std::move(context));
               }));
    server_.emplace(serve_router(io, std::move(router)));
  }
  // Sessions may use the state until served completes, so the database is closed last.
  ~LiveGatewayServer() {
    server_->server.shutdown();
    server_->served.wait();
    state_.database.close();
  }

  TestIo io;
  // Shared by every session of this server; tests put it into the heartbeat frames they send.
  const Uuid session_id = Uuid::new_v4();
  server::AppState& state() { return state_; }
  server::RelayRegistry& registry() { return state_.relay; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(server_->port()) + "/v1/agent-gateway/connect"; }

  // Waits until `count` sessions are live in the registry (real time).
  bool wait_live(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    // The count never goes down, so a session that has already ended still satisfies this wait. A
    // timeout gives false.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return live_ >= count; });
  }
  // Waits until `count` sessions have ended; their end texts (none: an ordinary end).
  std::vector<std::optional<std::string>> wait_ended(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    // A timeout is not reported: the caller gets the ends recorded so far and has to check how
    // many there are.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ends_.size() >= count; });
    return ends_;
  }
  std::vector<server::GatewaySocketContext> contexts() {
    std::lock_guard lock(mutex_);
    return contexts_;
  }
  int heartbeat_rows() const { return heartbeat_rows_.load(); }

 private:
  // Static because it runs in the initializer list, before state_ exists.
  static server::AppState make_state(TestIo& io, TempDir& dir, std::size_t capacity) {
    server::ServerConfig config;
    config.agent_gateway_queue_capacity = capacity;
    return open_test_state(io, dir, config);
  }

  asio::awaitable<Result<void, std::string>> run_session(net::WebSocket& socket, server::GatewaySocketContext context) {
    // Admitted at once, as a session is once its hello is accepted.
    socket.set_max_message_bytes(server::MAX_GATEWAY_SOCKET_MESSAGE_BYTES);
    // Filled inside the block below but needed after it, hence the optional.
    std::optional<server::LiveSession> live;
    {
      // The block drops the local sender at its end. The session is given only the queue, so it
      // does not keep its own queue open once the registry's sender is gone.
      auto [outbound, queue] = server::make_gateway_outbound(context.state.relay.outbound_capacity());
      server::RelaySession entry{Uuid::new_v4(), session_id, outbound};
      entry.reports_invocation_activity = options_.features.invocation_activity;
      // Built before the entry is moved into the registry, because it reads the connection id and
      // the revocation from it.
      live.emplace(server::LiveSession{context.state.relay, "gw-1", entry.connection_id, session_id, queue,
                                       entry.revocation, options_.features, options_.heartbeat, options_.loop_clock});
      auto registering = context.state.relay.register_session("gw-1", std::move(entry));
      co_await std::move(registering);
    }
    {
      // The lock covers just the records and is released before the notification and the next
      // co_await.
      std::lock_guard lock(mutex_);
      contexts_.push_back(context);
      ++live_;
    }
    changed_.notify_all();
    server::LiveSessionHooks hooks;
    hooks.heartbeat_row = [this](Uuid) -> asio::awaitable<Result<void, std::string>> {
      // Atomic because heartbeat_rows reads it without taking the mutex.
      ++heartbeat_rows_;
      co_return Result<void, std::string>{};
    };
    auto running = server::run_gateway_live_loop(socket, std::move(*live), std::move(hooks));
    server::LiveSessionEnd end = co_await std::move(running);
    {
      std::lock_guard lock(mutex_);
      // An ordinary end is stored too, as an empty optional, so the number of entries equals the
      // number of ended sessions.
      ends_.push_back(end.error);
    }
    changed_.notify_all();
    if (end.error) co_return unexpected(*end.error);
    co_return Result<void, std::string>{};
  }

  LiveGatewayOptions options_;
  TempDir dir_;
  server::AppState state_;
  std::optional<RunningServer> server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t live_ = 0;
  std::vector<std::optional<std::string>> ends_;
  std::vector<server::GatewaySocketContext> contexts_;
  std::atomic<int> heartbeat_rows_{0};
};

}  // namespace wexo::testing
