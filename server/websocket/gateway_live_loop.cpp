/*
 * Runs one connected gateway session as a single coroutine that takes one event at a time and acts
 * on it before asking for the next. Each handler returns a Stop: unset to go on, set to end the
 * session, with an error text or without one. Outgoing messages, incoming messages, heartbeat
 * ticks and a revocation all pass through act(), so writes from the loop do not overlap and
 * last_inbound_ needs no lock. Once the loop stops, the queue is closed first and the registry
 * entry withdrawn after that.
 */
#include "server/websocket/gateway_live_loop.hpp"

#include <limits>
#include <variant>
#include <vector>

#include "common/log/log.hpp"
#include "server/websocket/gateway_session_event.hpp"
#include "server/websocket/gateway_socket.hpp"

namespace wexo::server {
namespace {

using protocol::AgentGatewayMessage;
using Stop = std::optional<std::optional<std::string>>;  // set: the loop stops (with an error text or none)

constexpr const char* kUnexpected = "agent gateway sent an unexpected message";
// At most this many queued messages are written in one turn, as one transmission.
constexpr std::size_t kOutboundWriteBatch = 32;

// std::in_place fills the outer optional with an empty inner one; a bare std::nullopt would mean
// that the loop goes on.
Stop stop_ok() { return Stop(std::in_place, std::nullopt); }
Stop stop_with(std::string error) { return Stop(std::in_place, std::move(error)); }

// Only an error without a request id ends the session; the same code on an error that names a
// request does not.
bool ends_session(const AgentGatewayMessage& message) {
  const auto* error = message.get_if<AgentGatewayMessage::Error>();
  return error && !error->request_id && (error->code == "CREDENTIAL_REVOKED" || error->code == "SESSION_REPLACED");
}

class LiveLoop {
 public:
  // The silence limit counts from construction, so a gateway that never sends anything times out
  // too.
  LiveLoop(net::WebSocket& socket, LiveSession& session, LiveSessionHooks& hooks, async::Clock& clock)
      : socket_(socket), session_(session), hooks_(hooks), clock_(clock), last_inbound_(clock.steady_now()) {}

  asio::awaitable<std::optional<std::string>> run() {
    HeartbeatTicker ticker(clock_, session_.heartbeat_interval);
    // Declared after the ticker because it keeps a reference to it.
    GatewaySessionSources sources(session_.queue, socket_, ticker, session_.revocation);
    for (;;) {
      GatewaySessionEvent event = co_await next_gateway_session_event(sources);
      auto acting = act(std::move(event), sources);
      Stop stop = co_await std::move(acting);
      if (stop) {
        // The watching tasks hold a pointer to the ticker and use the sources' own members, so
        // they must have ended before these locals go away.
        auto stopping = sources.stop();
        co_await std::move(stopping);
        co_return std::move(*stop);
      }
    }
  }

 private:
  asio::awaitable<Stop> send(const AgentGatewayMessage& message) {
    auto sent = co_await send_agent_gateway_message(socket_, message);
    if (!sent) co_return stop_with(std::move(sent).error());
    co_return std::nullopt;
  }

  asio::awaitable<Stop> act(GatewaySessionEvent event, GatewaySessionSources& sources) {
    if (auto* outbound = std::get_if<GatewaySessionEvent::Outbound>(&event.kind)) {
      // The queue has closed and nothing more can come from it: an ordinary end, without an error
      // text.
      if (!outbound->message) co_return stop_ok();
      // What else is queued already goes out with it, in one transmission.
      const std::vector<AgentGatewayMessage> batch =
          sources.take_queued(std::move(*outbound->message), kOutboundWriteBatch, &ends_session);
      auto sending = send_agent_gateway_messages(socket_, batch);
      auto sent = co_await std::move(sending);
      if (!sent) co_return stop_with(std::move(sent).error());
      // take_queued ends the batch at such a message, so looking at the last one is enough. With
      // A, SESSION_REPLACED and B queued, the first two are written, B is not, and the session
      // ends.
      if (ends_session(batch.back())) co_return stop_ok();
      co_return std::nullopt;
    }
    if (auto* inbound = std::get_if<GatewaySessionEvent::Inbound>(&event.kind)) {
      if (!inbound->message) {
        // The peer going away is an ordinary end; any other receive error becomes the session's
        // error text.
        if (inbound->message.error() == GATEWAY_DISCONNECTED) co_return stop_ok();
        co_return stop_with(std::move(inbound->message).error());
      }
      // Any message that could be read counts as a sign of life, not only a heartbeat, and it
      // counts before its content is judged.
      last_inbound_ = clock_.steady_now();
      auto receiving = receive(std::move(inbound->message).value());
      co_return co_await std::move(receiving);
    }
    if (auto* revoked = std::get_if<GatewaySessionEvent::Revoked>(&event.kind)) {
      // Written here, not queued: a full queue cannot hold the notice back.
      const AgentGatewayMessage notice = gateway_error_event(revoked->code, CREDENTIAL_INACTIVE_MESSAGE);
      // If the notice cannot be written, the send error is what the session ends with.
      Stop failed = co_await send(notice);
      if (failed) co_return failed;
      co_return stop_ok();
    }
    co_return co_await heartbeat_tick();
  }

  asio::awaitable<Stop> heartbeat_tick() {
    const auto interval = session_.heartbeat_interval;
    const auto silent = clock_.steady_now() - last_inbound_;
    const auto limit = interval.count() > std::numeric_limits<std::chrono::milliseconds::rep>::max() / 3
                           ? std::chrono::milliseconds::max()
                           : interval * 3;
    // With an interval of 15000 ms the limit is 45000 ms, and a silence of exactly 45000 ms still
    // passes. The test runs only on a tick, so an overdue gateway is dropped at the next tick and
    // not at the moment the limit passes.
    if (silent > limit) co_return stop_with("agent gateway heartbeat timed out");
    AgentGatewayMessage::Heartbeat heartbeat;
    heartbeat.payload.session_id = session_.session_id;
    const AgentGatewayMessage message(std::move(heartbeat));
    co_return co_await send(message);
  }

  asio::awaitable<Stop> receive(AgentGatewayMessage message) {
    if (auto* result = message.get_if<AgentGatewayMessage::InvokeResult>()) {
      RelayResult output(std::move(result->payload.output));
      // The connection id goes along with the request and channel ids, so the registry can tell
      // which connection answered. What complete() returns is not looked at: the session goes on
      // either way.
      auto completing = session_.registry.complete(result->request_id, session_.connection_id,
                                                   result->payload.channel_id, std::move(output));
      co_await std::move(completing);
      co_return std::nullopt;
    }
    if (auto* error = message.get_if<AgentGatewayMessage::Error>()) {
      // Both ids present: the error answers one relay, which fails while the session lives on. An
      // error with just one of the two ids fits neither this case nor the next and ends the
      // session.
      if (error->request_id && error->channel_id) {
        RelayResult failure(unexpected(RelayFailure::failed(error->message)));
        auto completing = session_.registry.complete(*error->request_id, session_.connection_id, *error->channel_id,
                                                     std::move(failure));
        co_await std::move(completing);
        co_return std::nullopt;
      }
      if (!error->request_id && !error->channel_id) co_return std::nullopt;  // a gateway.error event: ignored
      co_return stop_with(kUnexpected);
    }
    if (auto* activity = message.get_if<AgentGatewayMessage::InvocationActivity>()) {
      // A message of a feature the hello did not list is treated like an unknown one and ends the
      // session.
      if (!session_.features.invocation_activity) co_return stop_with(kUnexpected);
      co_await session_.registry.record_activity(session_.connection_id, activity->payload.request_id,
                                                 activity->payload.channel_id);
      co_return std::nullopt;
    }
    // Heartbeats and acks share the session check and the row update; they differ only in whether
    // a reply is sent.
    const bool acknowledgement = message.get_if<AgentGatewayMessage::HeartbeatAck>() != nullptr;
    if (auto* heartbeat = message.get_if<AgentGatewayMessage::Heartbeat>(); heartbeat || acknowledgement) {
      const Uuid named = heartbeat ? heartbeat->payload.session_id
                                   : message.get_if<AgentGatewayMessage::HeartbeatAck>()->payload.session_id;
      if (named != session_.session_id) co_return stop_with("heartbeat session does not match this connection");
      // The store is awaited before the ack goes out, and no other event is handled meanwhile, so
      // a slow hook holds up the whole session.
      if (hooks_.heartbeat_row) {
        auto storing = hooks_.heartbeat_row(session_.session_id);
        auto stored = co_await std::move(storing);
        if (!stored) {
          log::get("wexo_server::websocket")
              .warn("could not persist agent gateway heartbeat error={} session_id={}", stored.error(),
                    session_.session_id.to_string());
        }
      }
      // An ack gets no reply, so an exchange ends after two messages.
      if (acknowledgement) co_return std::nullopt;
      AgentGatewayMessage::HeartbeatAck ack;
      ack.payload.session_id = session_.session_id;
      const AgentGatewayMessage reply(std::move(ack));
      co_return co_await send(reply);
    }
    if (auto* batch = message.get_if<AgentGatewayMessage::RuntimeTelemetry>()) {
      if (!session_.features.embedded_live_monitor) co_return stop_with(kUnexpected);
      // Without a hook the batch is dropped and the session goes on.
      if (!hooks_.telemetry) co_return std::nullopt;
      auto ingest = hooks_.telemetry(session_.gateway_id, session_.session_id, std::move(batch->payload));
      TelemetryIngestOutcome outcome = co_await std::move(ingest);
      // A rejected batch ends the session with the hook's error text, while a failed one is only
      // logged and its gateway stays connected.
      if (outcome.kind == TelemetryIngestOutcome::Kind::rejected) co_return stop_with(std::move(outcome.error));
      if (outcome.kind == TelemetryIngestOutcome::Kind::failed) {
        log::get("wexo_server::websocket")
            .warn("could not persist embedded runtime telemetry error={} gateway_id={}", outcome.error,
                  session_.gateway_id);
      }
      co_return std::nullopt;
    }
    co_return stop_with(kUnexpected);
  }

  net::WebSocket& socket_;
  LiveSession& session_;
  LiveSessionHooks& hooks_;
  async::Clock& clock_;
  async::Clock::steady_time last_inbound_;
};

}  // namespace

asio::awaitable<LiveSessionEnd> run_gateway_live_loop(net::WebSocket& socket, LiveSession session,
                                                      LiveSessionHooks hooks) {
  async::Clock& clock = session.clock ? *session.clock : async::SystemClock::instance();
  // The event sources dereference this pointer on every wait, so it must not be null; a fresh one
  // that nobody else holds simply never fires.
  if (!session.revocation) session.revocation = std::make_shared<SessionRevocation>();
  LiveSessionEnd end;
  {
    // The loop keeps references to session and hooks, which live in this coroutine's frame until
    // it returns.
    LiveLoop loop(socket, session, hooks, clock);
    end.error = co_await loop.run();
  }
  session.queue.close();  // senders still holding a copy stop waiting
  // Passing the connection id as well as the gateway id lets an entry that now belongs to a newer
  // connection stay; entry_removed is then false.
  auto unregistering = session.registry.unregister_session(session.gateway_id, session.connection_id);
  end.entry_removed = co_await std::move(unregistering);
  co_return end;
}

}  // namespace wexo::server
