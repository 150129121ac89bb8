/*
 * Keeps two maps behind one asynchronous lock: the session of each gateway and the relays waiting
 * for an answer. open_relay() ties a new relay to the connection and channel it goes out on, and
 * record_activity() and complete() accept an event only when both match. A relay ends by being
 * moved out of the map under the lock; its reply and activity then close, and EndNotice wakes the
 * dispatch last. The awaitable members copy shared_ before their first co_await, so the maps
 * outlive a registry object dropped while a call waits for the lock.
 */
#include "server/relay/relay_registry.hpp"

#include <limits>
#include <unordered_map>
#include <utility>

#include "common/async/async_mutex.hpp"

namespace wexo::server {
namespace {

// Wakes the dispatch's wait when the pending relay goes, after its reply and activity have closed
// (the members declared after it go first). A moved-from one wakes nobody.
class EndNotice {
 public:
  explicit EndNotice(std::shared_ptr<RelayWake> wake) : wake_(std::move(wake)) {}
  EndNotice(EndNotice&& other) noexcept = default;
  EndNotice& operator=(EndNotice&& other) noexcept {
    if (this != &other) {
      // The relay this notice stood for is going away, so its waiter is told before the new wake
      // takes its place. Without the self-assignment check, a relay still waiting would be
      // reported as ended.
      send();
      wake_ = std::move(other.wake_);
    }
    return *this;
  }
  ~EndNotice() { send(); }

  const std::shared_ptr<RelayWake>& wake() const { return wake_; }

 private:
  void send() {
    // Moving the pointer out leaves wake_ null, so each wake is sent at most once and the
    // destructor of a moved-from notice is silent.
    if (const auto wake = std::move(wake_)) {
      // Stored before the notify, so the woken dispatch sees the flag. The release pairs with the
      // acquire load in relay_invocation(): whoever reads true also sees the reply sent before it.
      wake->ended.store(true, std::memory_order_release);
      wake->notify.notify();
    }
  }
  std::shared_ptr<RelayWake> wake_;
};

// One entry of the pending map. Members are destroyed in reverse order, so reply and activity go
// before end sends its notice; moving end further down would wake the dispatch too early.
struct PendingRelay {
  EndNotice end;
  async::Watch<std::uint64_t> activity{0};
  Uuid connection_id;
  std::uint64_t channel_id = 0;
  async::OneShot<RelayResult>::Sender reply;
};

// Fails relays that were taken out of the map, after the lock is released.
void fail_unavailable(std::vector<PendingRelay>& relays) {
  // This sends the results but does not wake the dispatches: that happens when the caller's vector
  // is destroyed and each EndNotice goes with it.
  for (PendingRelay& relay : relays) {
    relay.reply.send(unexpected(RelayFailure::unavailable()));
    relay.activity.close();
  }
}

}  // namespace

struct RelayRegistry::Shared {
  explicit Shared(std::size_t capacity) : outbound_capacity(capacity) {}
  const std::size_t outbound_capacity;
  async::AsyncMutex mutex;  // guards the members below
  std::unordered_map<std::string, RelaySession> sessions;
  std::unordered_map<Uuid, PendingRelay> pending;
  std::uint64_t next_channel_id = 1;

  // Needs the lock: every pending relay sent over `connection_id`, removed from the map.
  std::vector<PendingRelay> take_pending_of(const Uuid& connection_id) {
    std::vector<PendingRelay> taken;
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->second.connection_id == connection_id) {
        // The entry left in the map has an empty EndNotice, so erasing it wakes nobody.
        taken.push_back(std::move(it->second));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }

  // Needs the lock.
  std::uint64_t take_channel_id() {
    // Channel id 0 is never handed out. With next_channel_id at the 64-bit maximum, that maximum
    // is returned and the next call returns 1; with 0 stored, this call returns 1 and the next one
    // 2.
    const std::uint64_t id = next_channel_id == 0 ? 1 : next_channel_id;
    next_channel_id = id == std::numeric_limits<std::uint64_t>::max() ? 1 : id + 1;
    return id;
  }

  // Needs the lock: a copy of the gateway's entry's sending half.
  std::optional<GatewayOutbound> outbound_of(const std::string& gateway_id) const {
    auto found = sessions.find(gateway_id);
    if (found == sessions.end()) return std::nullopt;
    return found->second.outbound;
  }
};

protocol::AgentGatewayMessage gateway_error_event(std::string code, std::string message) {
  protocol::AgentGatewayMessage::Error error;
  error.code = std::move(code);
  error.message = std::move(message);
  return protocol::AgentGatewayMessage(std::move(error));
}

RelayRegistry::RelayRegistry(std::size_t outbound_capacity) : shared_(std::make_shared<Shared>(outbound_capacity)) {}

std::size_t RelayRegistry::outbound_capacity() const { return shared_->outbound_capacity; }

asio::awaitable<void> RelayRegistry::register_session(std::string gateway_id, RelaySession session) const {
  auto shared = shared_;
  // session_for_gateway(), open_relay() and close_gateway_session() use the entry's revocation
  // without a null check, so every entry must have one.
  if (!session.revocation) session.revocation = std::make_shared<SessionRevocation>();
  std::optional<RelaySession> replaced;
  {
    auto guard = co_await shared->mutex.lock();
    // A copy of the session is passed, so the original is still whole for the assignment when the
    // gateway already has an entry.
    auto [it, inserted] = shared->sessions.try_emplace(std::move(gateway_id), session);
    if (!inserted) {
      // Only the session entry is replaced. Relays sent over the old connection stay pending and
      // can still be answered there, until unregister_session() is called with the old connection
      // id.
      replaced = std::move(it->second);
      it->second = std::move(session);
    }
  }
  if (replaced) {
    replaced->outbound.try_send(gateway_error_event("SESSION_REPLACED", SESSION_REPLACED_MESSAGE));
  }
}

asio::awaitable<bool> RelayRegistry::unregister_session(std::string gateway_id, Uuid connection_id) const {
  auto shared = shared_;
  bool removed = false;
  // Declared outside the locked block, like the vector below, so that both are destroyed after the
  // lock is released.
  std::optional<RelaySession> entry;
  std::vector<PendingRelay> failed;
  {
    auto guard = co_await shared->mutex.lock();
    auto found = shared->sessions.find(gateway_id);
    // A replaced connection may unregister after its successor has registered; the id check keeps
    // it from removing the newer entry.
    if (found != shared->sessions.end() && found->second.connection_id == connection_id) {
      entry = std::move(found->second);
      shared->sessions.erase(found);
      removed = true;
    }
    // Runs even when the entry belongs to a newer connection, because relays sent over this one
    // can no longer be answered through it.
    failed = shared->take_pending_of(connection_id);
  }
  fail_unavailable(failed);
  co_return removed;
}

asio::awaitable<std::optional<Uuid>> RelayRegistry::session_for_gateway(std::string gateway_id) const {
  auto shared = shared_;
  auto guard = co_await shared->mutex.lock();
  auto found = shared->sessions.find(gateway_id);
  if (found == shared->sessions.end() || found->second.revocation->is_revoked()) co_return std::nullopt;
  co_return found->second.session_id;
}

asio::awaitable<std::size_t> RelayRegistry::connected_count() const {
  auto shared = shared_;
  auto guard = co_await shared->mutex.lock();
  co_return shared->sessions.size();
}

// The entry itself stays in the map, so connected_count() still includes it until
// unregister_session() or a new registration takes its place.
asio::awaitable<void> RelayRegistry::close_gateway_session(std::string gateway_id, std::string code) const {
  auto shared = shared_;
  std::shared_ptr<SessionRevocation> revocation;
  std::vector<PendingRelay> failed;
  {
    auto guard = co_await shared->mutex.lock();
    auto found = shared->sessions.find(gateway_id);
    if (found == shared->sessions.end()) co_return;
    revocation = found->second.revocation;
    // Marked under the lock, so that no relay opens on the entry after this point.
    revocation->revoke(std::move(code));
    // Taken under the same lock as the revocation: a relay was either opened before it and is
    // failed here, or is refused by open_relay().
    failed = shared->take_pending_of(found->second.connection_id);
  }
  fail_unavailable(failed);
}

asio::awaitable<bool> RelayRegistry::notify_runtime_config_changed(std::string gateway_id,
                                                                   std::vector<Uuid> deployment_ids) const {
  auto shared = shared_;
  std::optional<GatewayOutbound> outbound;
  {
    auto guard = co_await shared->mutex.lock();
    // The sending half is copied, so the offer below needs no lock.
    outbound = shared->outbound_of(gateway_id);
  }
  if (!outbound) co_return false;
  protocol::AgentGatewayMessage::RuntimeConfigChanged event;
  event.payload.deployment_ids = std::move(deployment_ids);
  co_return outbound->try_send(protocol::AgentGatewayMessage(std::move(event))) == async::SendStatus::sent;
}

asio::awaitable<bool> RelayRegistry::send_application_feedback(Uuid session_id,
                                                               telemetry::ApplicationFeedbackPayload payload) const {
  auto shared = shared_;
  std::optional<GatewayOutbound> outbound;
  {
    auto guard = co_await shared->mutex.lock();
    // Sessions are keyed by gateway id, so finding one by session id takes a scan. A match that
    // does not accept feedback is passed over and the scan goes on.
    for (const auto& [gateway_id, session] : shared->sessions) {
      if (session.session_id == session_id && session.accepts_application_feedback) {
        outbound = session.outbound;
        break;
      }
    }
  }
  if (!outbound) co_return false;
  protocol::AgentGatewayMessage::TraceApplicationFeedback event;
  event.payload = std::move(payload);
  co_return outbound->try_send(protocol::AgentGatewayMessage(std::move(event))) == async::SendStatus::sent;
}

asio::awaitable<void> RelayRegistry::record_activity(Uuid connection_id, Uuid request_id,
                                                     std::uint64_t channel_id) const {
  auto shared = shared_;
  std::shared_ptr<RelayWake> wake;  // notified after the lock is released
  {
    auto guard = co_await shared->mutex.lock();
    auto found = shared->pending.find(request_id);
    if (found == shared->pending.end()) co_return;
    PendingRelay& relay = found->second;
    // A late event of an earlier relay under the same request id carries another channel id, and
    // must not extend the deadline of the current one.
    if (relay.connection_id != connection_id || relay.channel_id != channel_id) co_return;
    const std::uint64_t count = relay.activity.get();
    // The count stays at the maximum instead of wrapping to 0.
    relay.activity.set(count == std::numeric_limits<std::uint64_t>::max() ? count : count + 1);
    wake = relay.end.wake();
  }
  if (wake) wake->notify.notify();
}

asio::awaitable<void> RelayRegistry::remove_pending(Uuid request_id) const {
  auto shared = shared_;
  std::optional<PendingRelay> removed;  // dropped after the lock is released
  {
    auto guard = co_await shared->mutex.lock();
    auto found = shared->pending.find(request_id);
    if (found == shared->pending.end()) co_return;
    // No reply is sent, so a dispatch still waiting finds the relay ended without one and reports
    // it as unavailable. With no entry the call does nothing, so it may follow complete().
    removed = std::move(found->second);
    shared->pending.erase(found);
  }
}

asio::awaitable<Result<OpenedRelay, RelayFailure>> RelayRegistry::open_relay(std::string gateway_id,
                                                                             Uuid request_id) const {
  auto shared = shared_;
  std::optional<PendingRelay> replaced;  // dropped after the lock is released
  auto [reply_tx, reply_rx] = async::OneShot<RelayResult>::make();
  auto wake = std::make_shared<RelayWake>();
  PendingRelay relay{EndNotice(wake), async::Watch<std::uint64_t>(0), Uuid{}, 0, std::move(reply_tx)};
  // Subscribed before the relay enters the map, so no activity can be raised ahead of the
  // receiver.
  auto activity = relay.activity.subscribe();
  std::optional<RelaySession> session;
  std::uint64_t channel_id = 0;
  {
    auto guard = co_await shared->mutex.lock();
    auto found = shared->sessions.find(gateway_id);
    if (found != shared->sessions.end() && !found->second.revocation->is_revoked()) {
      session = found->second;
      // Taken only once a live entry is found, so a refused call uses up no id.
      channel_id = shared->take_channel_id();
      relay.connection_id = session->connection_id;
      relay.channel_id = channel_id;
      // When the key exists, try_emplace leaves relay unmoved, which is why it can be moved again
      // below.
      auto [it, inserted] = shared->pending.try_emplace(request_id, std::move(relay));
      if (!inserted) {
        // The old relay is moved out before the assignment. Assigning over it directly would send
        // its EndNotice first, under the lock and before its reply and activity have closed.
        replaced = std::move(it->second);
        it->second = std::move(relay);
      }
    }
  }
  if (!session) co_return unexpected(RelayFailure::unavailable());
  co_return OpenedRelay{std::move(*session), channel_id, std::move(reply_rx), std::move(activity), std::move(wake)};
}

asio::awaitable<bool> RelayRegistry::complete(Uuid request_id, Uuid connection_id, std::uint64_t channel_id,
                                              RelayResult result) const {
  auto shared = shared_;
  std::optional<PendingRelay> removed;
  {
    auto guard = co_await shared->mutex.lock();
    auto found = shared->pending.find(request_id);
    // Suppose a request was opened on channel 7 and reopened on channel 8: an answer for 7 gives
    // false and leaves the relay on 8 waiting.
    if (found != shared->pending.end() && found->second.connection_id == connection_id &&
        found->second.channel_id == channel_id) {
      removed = std::move(found->second);
      shared->pending.erase(found);
    }
  }
  if (!removed) co_return false;
  // The reply goes in while removed still holds the EndNotice, so the dispatch is woken only after
  // its answer is ready to take.
  const bool delivered = removed->reply.send(std::move(result));
  removed->activity.close();
  co_return delivered;
}

asio::awaitable<bool> RelayRegistry::is_pending(Uuid request_id) const {
  auto shared = shared_;
  auto guard = co_await shared->mutex.lock();
  co_return shared->pending.contains(request_id);
}

asio::awaitable<void> RelayRegistry::set_next_channel_id(std::uint64_t next) const {
  auto shared = shared_;
  auto guard = co_await shared->mutex.lock();
  // Stored as given: take_channel_id() deals with 0 when the next relay opens.
  shared->next_channel_id = next;
}

}  // namespace wexo::server
