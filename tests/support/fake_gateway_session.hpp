#pragma once
// A gateway session that lives only in a Server's relay registry, for in-process tests of what the
// Server relays to Agent Gateways: its outbound queue is read by a task of the test, which records
// every "agent.invoke" and answers it from a script (an output, an error, or nothing). A busy
// gateway is one whose queue is full and never read. For the server and cli suites only: it
// includes Server headers.
//
//   FakeGatewaySession gateway(io, state, "gw-1", {FakeGatewayReply::output(json)});
//   ... call the route ...
//   auto invokes = gateway.invokes();   // what the Server sent, in order

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "common/json/value.hpp"
#include "common/uuid.hpp"
#include "gateway/protocol/gateway_message.hpp"
#include "server/db/database.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/relay/gateway_outbound.hpp"
#include "server/relay/relay_registry.hpp"
#include "server/relay/relay_session.hpp"
#include "server/state/app_state.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::testing {

struct FakeGatewayReply {
  enum class Kind { output, error, silence };
  Kind kind = Kind::silence;
  Json value;
  std::string message;

  static FakeGatewayReply output(Json value) { return {Kind::output, std::move(value), {}}; }
  static FakeGatewayReply error(std::string message) { return {Kind::error, {}, std::move(message)}; }
  static FakeGatewayReply silence() { return {}; }
};

struct RelayedInvoke {
  Uuid request_id;
  protocol::InvokeParams params;
};

// The session row a live gateway has (traces refer to it); its session id.
inline Uuid record_gateway_session(TestIo& io, const server::db::Database& database, const std::string& gateway_id) {
  const std::optional<Uuid> fresh;
  const Json agents = Json::array();
  const Json metadata = Json::object();
  auto registered = io.run(database.register_gateway_session(gateway_id, fresh, agents, metadata));
  if (!registered) throw std::runtime_error("register_gateway_session: " + registered.error().debug());
  return registered->session_id;
}

class FakeGatewaySession {
 public:
  // Records a session row and registers the live session of `gateway_id` in the state's registry.
  // `replies` answer the invokes in order, then `otherwise`.
  FakeGatewaySession(TestIo& io, const server::AppState& state, std::string gateway_id,
                     std::vector<FakeGatewayReply> replies = {},
                     FakeGatewayReply otherwise = FakeGatewayReply::output(Json("fake gateway reply")))
      : io_(io),
        relay_(state.relay),
        gateway_id_(std::move(gateway_id)),
        replies_(replies.begin(), replies.end()),
        otherwise_(std::move(otherwise)),
        session_id_(record_gateway_session(io, state.database, gateway_id_)),
        connection_id_(Uuid::new_v4()) {
    auto [sender, queue] = server::make_gateway_outbound(8);
    queue_.emplace(std::move(queue));
    server::RelaySession session{connection_id_, session_id_, std::move(sender)};
    io_.run(relay_.register_session(gateway_id_, std::move(session)));
    loop_ = io_.spawn(serve(this));
  }
  ~FakeGatewaySession() {
    io_.run(relay_.unregister_session(gateway_id_, connection_id_));
    queue_->close();
    loop_.wait_for(std::chrono::seconds(10));
  }
  FakeGatewaySession(const FakeGatewaySession&) = delete;
  FakeGatewaySession& operator=(const FakeGatewaySession&) = delete;

  const Uuid& session_id() const { return session_id_; }

  std::vector<RelayedInvoke> invokes() const {
    std::lock_guard lock(mutex_);
    return invokes_;
  }
  // Waits (real time, generous) until `count` invokes came.
  bool wait_for_invokes(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return invokes_.size() >= count; });
  }

 private:
  static asio::awaitable<void> serve(FakeGatewaySession* self) {
    for (;;) {
      auto receiving = self->queue_->receive();
      std::optional<protocol::AgentGatewayMessage> message = co_await std::move(receiving);
      if (!message) break;
      auto* invoke = message->get_if<protocol::AgentGatewayMessage::Invoke>();
      if (invoke == nullptr) continue;
      FakeGatewayReply reply = self->next_reply();
      {
        std::lock_guard lock(self->mutex_);
        self->invokes_.push_back(RelayedInvoke{invoke->request_id, invoke->params});
      }
      self->changed_.notify_all();
      if (reply.kind == FakeGatewayReply::Kind::silence) continue;
      server::RelayResult result = reply.kind == FakeGatewayReply::Kind::output
                                       ? server::RelayResult(std::move(reply.value))
                                       : server::RelayResult(unexpected(server::RelayFailure::failed(reply.message)));
      auto completing =
          self->relay_.complete(invoke->request_id, self->connection_id_, invoke->params.channel_id, std::move(result));
      co_await std::move(completing);
    }
  }
  FakeGatewayReply next_reply() {
    std::lock_guard lock(mutex_);
    if (replies_.empty()) return otherwise_;
    FakeGatewayReply reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

  TestIo& io_;
  server::RelayRegistry relay_;
  std::string gateway_id_;
  std::deque<FakeGatewayReply> replies_;
  FakeGatewayReply otherwise_;
  Uuid session_id_;
  Uuid connection_id_;
  std::optional<server::GatewayOutboundQueue> queue_;
  std::future<void> loop_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RelayedInvoke> invokes_;
};

// A live session of `gateway_id` whose queue is full and never read: every relay to it is busy.
// Keep the returned queue while the test runs.
inline server::GatewayOutboundQueue register_busy_gateway(TestIo& io, const server::AppState& state,
                                                          std::string gateway_id) {
  auto [sender, queue] = server::make_gateway_outbound(1);
  sender.try_send(server::gateway_error_event("FILLER", "fills the queue"));
  server::RelaySession session{Uuid::new_v4(), record_gateway_session(io, state.database, gateway_id),
                               std::move(sender)};
  server::RelayRegistry relay = state.relay;
  io.run(relay.register_session(std::move(gateway_id), std::move(session)));
  return std::move(queue);
}

}  // namespace wexo::testing
