#pragma once
// The registry of connected Agent Gateway sessions (by gateway id) and of relayed requests waiting
// for their answer (by request id). Both maps sit behind one asynchronous lock, held only for map
// work: queue offers, replies and notices go out after it is released. Copies share the same maps.
//
//   co_await registry.register_session("gw-1", session);          // the session loop, when live
//   auto opened = co_await registry.open_relay("gw-1", request_id); // a dispatch, before queuing
//   co_await registry.complete(request_id, connection_id, channel_id, output);   // the loop, on an answer
//   co_await registry.unregister_session("gw-1", connection_id);  // fails this connection's relays

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/async/notify.hpp"
#include "common/async/oneshot.hpp"
#include "common/async/watch.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/telemetry_records.hpp"
#include "server/relay/relay_failure.hpp"
#include "server/relay/relay_session.hpp"

namespace wexo::server {

// The message of the notice a replaced connection is offered.
inline constexpr const char* SESSION_REPLACED_MESSAGE = "A newer connection replaced this agent gateway session.";
// The message of the notice a revoked session writes before it closes.
inline constexpr const char* CREDENTIAL_INACTIVE_MESSAGE = "The agent gateway credential is no longer active.";

// What a relay's dispatch waits on, beside its own sources: notified after each raise of the
// activity and once the pending relay is gone (answered, failed, removed or replaced), by when its
// reply is ready and its activity closed, so that one wait watches both.
struct RelayWake {
  async::Notify notify;
  std::atomic<bool> ended{false};  // the pending relay is gone: set before the notify
};

// A relay opened in the registry: what the dispatch keeps while it waits.
struct OpenedRelay {
  RelaySession session;  // a copy of the gateway's entry
  std::uint64_t channel_id = 0;
  async::OneShot<RelayResult>::Receiver reply;
  async::Watch<std::uint64_t>::Receiver activity;  // raised by the gateway's activity events
  std::shared_ptr<RelayWake> wake;
};

class RelayRegistry {
 public:
  // `outbound_capacity`: the capacity of every session's outbound queue (the settings' 8 to 4,096).
  explicit RelayRegistry(std::size_t outbound_capacity);

  std::size_t outbound_capacity() const;

  // Makes `session` the gateway's entry. A replaced entry's queue is offered a SESSION_REPLACED
  // "gateway.error" (dropped when full or closed) and its sending half is released.
  asio::awaitable<void> register_session(std::string gateway_id, RelaySession session) const;

  // Removes the gateway's entry when it is still this connection's, and fails every relay sent
  // over this connection with Unavailable at once (whether or not the entry was removed). True
  // when the entry was removed.
  asio::awaitable<bool> unregister_session(std::string gateway_id, Uuid connection_id) const;

  // The session id of the gateway's live entry; none when absent or revoked.
  asio::awaitable<std::optional<Uuid>> session_for_gateway(std::string gateway_id) const;

  // How many gateways have an entry (one per gateway id).
  asio::awaitable<std::size_t> connected_count() const;

  // Marks the gateway's entry revoked with `code`: its loop writes a "gateway.error" with the code
  // and CREDENTIAL_INACTIVE_MESSAGE to the socket itself and ends; its waiting relays fail at once
  // with Unavailable, and new ones get Unavailable. No entry: nothing.
  asio::awaitable<void> close_gateway_session(std::string gateway_id, std::string code) const;

  // Offers the gateway's live session a "runtime.config.changed" event naming `deployment_ids`,
  // without waiting. True when queued; no session, a full or a closed queue gives false.
  asio::awaitable<bool> notify_runtime_config_changed(std::string gateway_id, std::vector<Uuid> deployment_ids) const;

  // Offers a "trace.applicationFeedback" event to the first live session with `session_id` whose
  // gateway accepts feedback. True when queued.
  asio::awaitable<bool> send_application_feedback(Uuid session_id,
                                                  ::wexo::telemetry::ApplicationFeedbackPayload payload) const;

  // Raises the activity counter of the pending relay, only when it was sent over `connection_id`
  // on `channel_id`.
  asio::awaitable<void> record_activity(Uuid connection_id, Uuid request_id, std::uint64_t channel_id) const;

  // Removes the pending relay, if any: its reply and activity channels close.
  asio::awaitable<void> remove_pending(Uuid request_id) const;

  // Under the lock: the gateway's entry (Unavailable when absent or revoked), a fresh channel id
  // and a pending relay under `request_id` (one already there is replaced and closes unanswered).
  asio::awaitable<Result<OpenedRelay, RelayFailure>> open_relay(std::string gateway_id, Uuid request_id) const;

  // Delivers `result` to the pending relay when it was sent over `connection_id` on `channel_id`,
  // removing it. True when a waiting dispatch received it.
  asio::awaitable<bool> complete(Uuid request_id, Uuid connection_id, std::uint64_t channel_id,
                                 RelayResult result) const;

  // Whether a relay waits under `request_id`.
  asio::awaitable<bool> is_pending(Uuid request_id) const;

  // Sets the next channel id to hand out (0 counts as 1). For tests of the wrap-around.
  asio::awaitable<void> set_next_channel_id(std::uint64_t next) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The "gateway.error" event without ids.
protocol::AgentGatewayMessage gateway_error_event(std::string code, std::string message);

}  // namespace wexo::server
