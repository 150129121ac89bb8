/*
 * Drives one gateway connection from the challenge to the disconnect as a single coroutine,
 * GatewaySession::run, in which a step starts once the step before it has succeeded. The steps
 * hand their results on through the session's fields: the challenge values feed the proof check,
 * the hello feeds authentication and the session row, and the row's id feeds the live loop. Before
 * the relay entry exists a failure simply returns its text; after that, go_live keeps the text
 * aside until the entry and the row are cleaned up. The free functions at the end are the entry
 * points and the helpers for clock, features and pairing URL.
 */
#include "server/websocket/agent_gateway_session.hpp"

#include <limits>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/json/member.hpp"
#include "common/log/log.hpp"
#include "common/time/rfc3339.hpp"
#include "common/url/url.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "gateway/protocol/machine_proof.hpp"
#include "gateway/protocol/payload_codec.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/relay/relay_registry.hpp"
#include "server/websocket/gateway_live_loop.hpp"
#include "server/websocket/gateway_provider_sync.hpp"
#include "server/websocket/gateway_socket.hpp"

namespace wexo::server {
namespace {

using protocol::AgentGatewayMessage;
using VoidResult = Result<void, std::string>;

// The static reference makes the name lookup happen once, on first use, and later calls reuse the
// same logger.
spdlog::logger& session_log() {
  static spdlog::logger& logger = log::get("wexo_server::websocket");
  return logger;
}

// Names looked up in the "features" array of the hello's metadata. They are compared as whole
// strings, so a changed version suffix is a different feature.
constexpr const char* kFeatureApplicationFeedback = "trace.application-feedback.v1";
constexpr const char* kFeatureLiveMonitor = "embedded-live-monitor-v1";
constexpr const char* kFeatureHostMetrics = "runtime-host-metrics-v1";
constexpr const char* kFeatureInvocationActivity = "agent.invocation-activity.v1";

// Stores the message in the caller's optional instead of returning it, so an empty optional after
// the race means that nothing arrived in time.
asio::awaitable<void> receive_into(net::WebSocket& socket,
                                   std::optional<Result<AgentGatewayMessage, std::string>>& received) {
  auto message = co_await receive_agent_gateway_message(socket);
  received.emplace(std::move(message));
}

// The first message, or the timeout's text once GATEWAY_HELLO_TIMEOUT has passed.
asio::awaitable<Result<AgentGatewayMessage, std::string>> first_message(net::WebSocket& socket, async::Clock& clock) {
  using namespace asio::experimental::awaitable_operators;
  // Lives in this frame because receive_into writes to it by reference. The `||` operator cancels
  // the slower side and resumes once both have finished, so nothing writes here after the await.
  std::optional<Result<AgentGatewayMessage, std::string>> received;
  // Counted from this call, which run() makes after the challenge was sent: the 5 seconds cover
  // the wait for the hello and not the sending.
  const auto deadline = clock.deadline_after(GATEWAY_HELLO_TIMEOUT);
  auto race = receive_into(socket, received) || clock.try_sleep_until(deadline);
  co_await std::move(race);
  // The optional is tested, not the winner of the race, so a message that completes together with
  // the timer still counts. A receive error also fills the optional and is returned as it is.
  if (!received) co_return unexpected(std::string("agent gateway did not send hello in time"));
  co_return std::move(*received);
}

bool features_of(const Json& metadata, const char* feature) { return metadata_has_feature(metadata, feature); }

// Starts from an explicit array, so a hello without agents gives [] and not null.
Json agents_json(const std::vector<protocol::AgentDescriptor>& agents) {
  Json list = Json::array();
  for (const protocol::AgentDescriptor& agent : agents) list.push_back(protocol::encode_payload(agent));
  return list;
}

// What the welcome's `auth` carries: the token issued now, else the one the hello presented.
std::optional<protocol::GatewayWelcomeAuth> welcome_auth(const GatewayHelloAdmitted& admitted,
                                                         const std::optional<std::string>& presented) {
  // A newly issued token goes first because it replaces the one the gateway presented. When
  // authentication kept the old credential, issued_token is empty and the presented token is
  // repeated.
  std::optional<std::string> token = admitted.issued_token ? admitted.issued_token : presented;
  if (!token) return std::nullopt;
  // The stored generation is signed and the welcome's is not: a negative one, such as -1, is sent
  // as 1 instead of wrapping to a huge number, while 0 stays 0.
  const std::int64_t generation = admitted.authorization.token_generation;
  return protocol::GatewayWelcomeAuth{.device_token = std::move(*token),
                                      .generation = generation < 0 ? 1u : static_cast<std::uint64_t>(generation),
                                      .expires_at = format_rfc3339_offset(admitted.authorization.token_expires_at)};
}

// A negative interval would wrap in the cast, so it becomes 60000 ms; zero and above pass
// unchanged, for example 30 s as 30000.
std::uint64_t interval_ms(std::chrono::milliseconds interval) {
  return interval.count() < 0 ? 60000u : static_cast<std::uint64_t>(interval.count());
}

// State of one connection, used for a single run(). The fields are filled as the protocol
// advances, so a step may read just what earlier steps have set.
class GatewaySession {
 public:
  // `state_` is bound to the state inside `context_`, which therefore has to be initialized first
  // and must not be moved from afterwards.
  GatewaySession(net::WebSocket& socket, GatewaySocketContext context, async::Clock& clock)
      : socket_(socket), context_(std::move(context)), state_(context_.state), clock_(clock) {}

  // Returns success for an ordinary end and also after a pairing notice was sent; a refusal or a
  // failed step returns its text. The nonce is joined from two fresh UUIDs, so a proof signed for
  // another connection does not match this one.
  asio::awaitable<VoidResult> run() {
    // Challenge.
    nonce_ = Uuid::new_v4().to_simple_string() + Uuid::new_v4().to_simple_string();
    // Kept in a field because the same timestamp goes into the challenge and later into the proof
    // message; reading the clock again would give a different message.
    WEXO_CO_TRY(challenge_ms_, server_now_ms(clock_));
    {
      const AgentGatewayMessage challenge(
          AgentGatewayMessage::Challenge{{.nonce = nonce_, .timestamp = challenge_ms_, .audience = context_.audience}});
      WEXO_CO_CHECK(co_await send_agent_gateway_message(socket_, challenge));
    }
    // Hello.
    WEXO_CO_TRY(AgentGatewayMessage first, co_await first_message(socket_, clock_));
    // Null for a message of another kind, which ends the session before any of its content is
    // used.
    auto* hello = first.get_if<AgentGatewayMessage::Hello>();
    if (hello == nullptr) co_return unexpected(std::string("agent gateway must send hello first"));
    // Moves the parameters out of `first`, which is not read again. Later steps, up to the
    // welcome, take them from `hello_`.
    hello_ = std::move(hello->params);
    WEXO_CO_CHECK(co_await verify_machine());
    // Authentication.
    WEXO_CO_TRY(GatewayHelloOutcome outcome, co_await authenticate());
    // The text is returned as the session's error, so it reaches the gateway as the closing
    // notice.
    if (auto* refused = std::get_if<GatewayHelloRefused>(&outcome)) co_return unexpected(std::move(refused->error));
    // Pairing ends the session without an error: the gateway gets the request id, the approval
    // address and a retry hint of 2000 ms, and no session row or relay entry is made.
    if (auto* pairing = std::get_if<GatewayHelloPairingRequired>(&outcome)) {
      const AgentGatewayMessage notice(AgentGatewayMessage::PairingRequired{
          {.request_id = pairing->request_id,
           .auth_url = pairing_approval_url(state_.config->server_address, pairing->request_id),
           .retryable = true,
           .recommended_next_step = "approve-in-dashboard",
           .retry_after_ms = PAIRING_RETRY_AFTER_MS}});
      co_return co_await send_agent_gateway_message(socket_, notice);
    }
    // std::get throws on another alternative, so refusal and pairing have to be dealt with above.
    admitted_ = std::get<GatewayHelloAdmitted>(std::move(outcome));
    socket_.authenticated();  // the connection keeps its slot from now on
    gateway_id_ = admitted_.authorization.gateway_id;
    // Must be set before the next two steps: the session row stores it, and go_live and welcome
    // read the features from it.
    metadata_ = db::gateway_session_metadata_with_name(hello_.metadata, hello_.agents);
    // The row comes before the provider sync, which needs `session_id_` to mark the row
    // disconnected when it fails.
    WEXO_CO_CHECK(co_await register_session());
    WEXO_CO_CHECK(co_await sync_providers());
    co_return co_await go_live();
  }

 private:
  // Checks run from cheap to lasting: the time window, then the signature, then the database. The
  // key is recorded last, so an unproven id and key pair leaves no machine row.
  asio::awaitable<VoidResult> verify_machine() {
    const protocol::GatewayMachineProof& machine = hello_.machine;
    // A fresh reading, since seconds may have passed between the challenge and the hello;
    // signed_at is judged against the present.
    WEXO_CO_TRY(const std::uint64_t now_ms, server_now_ms(clock_));
    WEXO_CO_CHECK(gateway::check_machine_proof_timestamp(now_ms, machine.signed_at));
    // The views point into `hello_`, which outlives this coroutine. An absent value stays nullopt
    // and is thus distinct from an empty string.
    std::optional<std::string_view> followup;
    if (hello_.followup) followup = *hello_.followup;
    std::optional<std::string_view> device_token;
    if (hello_.auth.device_token) device_token = *hello_.auth.device_token;
    // Rebuilt from the server's own audience, nonce and challenge time plus the values in the
    // hello. A follow-up or device token swapped after signing changes the message, and the
    // signature no longer fits.
    const std::string proof = protocol::build_machine_proof_message(
        context_.audience, nonce_, challenge_ms_, machine.signed_at, machine.id, followup, device_token);
    WEXO_CO_CHECK(gateway::verify_machine_proof_signature(machine.id, machine.public_key, machine.signature, proof));
    auto registering = state_.database.register_gateway_machine(machine.id, machine.public_key);
    auto registered = co_await std::move(registering);
    // Two layers are tested: the outer result is a database failure, the inner false means that
    // the id is already bound to another key.
    if (!registered) co_return unexpected(registered.error().display());
    if (!*registered)
      co_return unexpected(std::string("Gateway machine identity does not match its registered public key"));
    co_return VoidResult();
  }

  asio::awaitable<Result<GatewayHelloOutcome, std::string>> authenticate() {
    // Both the slots object and its callback may be unset; without either the gateway is turned
    // away, not admitted unchecked.
    if (!state_.gateway_slots || !state_.gateway_slots->authenticate_hello) {
      co_return unexpected(std::string("authentication required"));
    }
    // The token and the follow-up are copied, not moved, because the welcome may still have to
    // repeat the token held in `hello_`.
    GatewayHelloCredentials credentials{.machine_id = hello_.machine.id,
                                        .device_token = hello_.auth.device_token,
                                        .followup = hello_.followup,
                                        .peer_is_loopback = context_.peer_is_loopback};
    auto authenticating = state_.gateway_slots->authenticate_hello(state_, std::move(credentials));
    co_return co_await std::move(authenticating);
  }

  asio::awaitable<VoidResult> register_session() {
    const Json agents = agents_json(hello_.agents);  // the statement reads it while it runs
    auto registering =
        state_.database.register_gateway_session(gateway_id_, hello_.resume_session_id, agents, metadata_);
    auto registered = co_await std::move(registering);
    if (!registered) co_return unexpected(registered.error().display());
    // Both values come from the database: the id may be that of the session the gateway asked to
    // resume, and `resumed_` tells the gateway which case it was.
    session_id_ = registered->session_id;
    resumed_ = registered->resumed;
    co_return VoidResult();
  }

  // On failure the sync's error is what the session returns; a second failure while marking the
  // row is logged and does not replace it.
  asio::awaitable<VoidResult> sync_providers() {
    auto syncing = sync_gateway_providers(state_, gateway_id_, hello_.agents);
    auto synced = co_await std::move(syncing);
    if (synced) co_return VoidResult();
    // The row committed before the sync: the session never went live, so it is not left connected.
    auto marking = state_.database.mark_gateway_session_disconnected(session_id_);
    auto marked = co_await std::move(marking);
    if (!marked) {
      session_log().warn("could not persist agent gateway disconnect error={} session_id={}", marked.error().display(),
                         session_id_.to_string());
    }
    co_return unexpected(synced.error().display());
  }

  // Publishes the connection in the relay, welcomes the gateway, runs the live loop and then
  // cleans up. From the registration on there must be no early return, or the relay would keep an
  // entry for a dead connection.
  asio::awaitable<VoidResult> go_live() {
    const Uuid connection_id = Uuid::new_v4();
    // `queue` is the receiving half: it stays here during the welcome and is then moved into the
    // live loop, or closed if the welcome fails.
    auto [outbound, queue] = make_gateway_outbound(state_.relay.outbound_capacity());
    LiveSessionFeatures features{.embedded_live_monitor = features_of(metadata_, kFeatureLiveMonitor),
                                 .invocation_activity = features_of(metadata_, kFeatureInvocationActivity)};
    RelaySession entry{connection_id, session_id_, outbound};
    entry.accepts_application_feedback = features_of(metadata_, kFeatureApplicationFeedback);
    entry.reports_invocation_activity = features.invocation_activity;
    // Taken before `entry` is moved into the registry, because a moved-from shared_ptr is null.
    // The registry entry and the live loop then share one revocation object.
    std::shared_ptr<SessionRevocation> revocation = entry.revocation;
    outbound = GatewayOutbound();  // the registry holds the only sending half
    {
      auto publishing = state_.relay.register_session(gateway_id_, std::move(entry));
      co_await std::move(publishing);
    }

    // Holds a failure of the welcome or the live loop until the cleanup below has run.
    std::optional<std::string> error;
    auto welcoming = welcome(connection_id, features);
    auto welcomed = co_await std::move(welcoming);
    bool removed = false;
    // No loop will drain the queue, so it is closed here and the entry taken out by hand; on the
    // other path the loop reports both the error and the removal.
    if (!welcomed) {
      error = std::move(welcomed).error();
      queue.close();
      auto unregistering = state_.relay.unregister_session(gateway_id_, connection_id);
      removed = co_await std::move(unregistering);
    } else {
      LiveSession live{state_.relay,     gateway_id_,           connection_id, session_id_,
                       std::move(queue), std::move(revocation), features,      state_.config->heartbeat_interval,
                       &clock_};
      auto running = run_gateway_live_loop(socket_, std::move(live), live_hooks());
      LiveSessionEnd end = co_await std::move(running);
      error = std::move(end.error);
      removed = end.entry_removed;
    }

    // The row and the monitor are touched just when this connection's own entry was removed. If it
    // was not, the gateway is not reported as disconnected from here.
    if (removed) {
      auto marking = state_.database.mark_gateway_session_disconnected(session_id_);
      auto marked = co_await std::move(marking);
      if (!marked) {
        session_log().warn("could not persist agent gateway disconnect error={} session_id={}",
                           marked.error().display(), session_id_.to_string());
      }
      // Published even if the row could not be updated, so that viewers still learn of the
      // disconnect.
      state_.monitor.publish(control::MonitorGatewayDisconnected{gateway_id_});
    }
    session_log().info("agent gateway disconnected gateway_id={} connection_id={} session_id={}", gateway_id_,
                       connection_id.to_string(), session_id_.to_string());
    if (error) co_return unexpected(std::move(*error));
    co_return VoidResult();
  }

  // The welcome, the monitor events, the ready events and the log line.
  asio::awaitable<VoidResult> welcome(const Uuid& connection_id, const LiveSessionFeatures& features) {
    // Admitted: the gateway's messages may now be as large as the protocol allows.
    socket_.set_max_message_bytes(MAX_GATEWAY_SOCKET_MESSAGE_BYTES);
    {
      const AgentGatewayMessage welcome(
          AgentGatewayMessage::Welcome{{.gateway_id = gateway_id_,
                                        .connection_id = connection_id,
                                        .session_id = session_id_,
                                        .heartbeat_interval_ms = interval_ms(state_.config->heartbeat_interval),
                                        .resumed = resumed_,
                                        .auth = welcome_auth(admitted_, hello_.auth.device_token)}});
      WEXO_CO_CHECK(co_await send_agent_gateway_message(socket_, welcome));
    }
    // Follows the successful send: a welcome that fails to go out announces no connected gateway.
    state_.monitor.publish(control::MonitorGatewayConnected{gateway_id_, hello_.agents});
    if (admitted_.enrollment_id) {
      state_.monitor.publish(control::MonitorGatewayEnrolled{gateway_id_, *admitted_.enrollment_id});
    }
    // The ready notices come after the welcome, and a gateway that did not declare a feature gets
    // no notice for it. A failed send returns to go_live, which unregisters the connection.
    if (features.embedded_live_monitor) {
      const AgentGatewayMessage ready(AgentGatewayMessage::RuntimeMonitoringReady{});
      WEXO_CO_CHECK(co_await send_agent_gateway_message(socket_, ready));
    }
    if (features_of(metadata_, kFeatureHostMetrics)) {
      const AgentGatewayMessage ready(AgentGatewayMessage::RuntimeHostMetricsReady{});
      WEXO_CO_CHECK(co_await send_agent_gateway_message(socket_, ready));
    }
    if (features.invocation_activity) {
      const AgentGatewayMessage ready(AgentGatewayMessage::InvocationActivityReady{});
      WEXO_CO_CHECK(co_await send_agent_gateway_message(socket_, ready));
    }
    session_log().info("agent gateway connected gateway_id={} connection_id={} session_id={} resumed={}", gateway_id_,
                       connection_id.to_string(), session_id_.to_string(), resumed_);
    co_return VoidResult();
  }

  // The hooks capture their own copy of the application state and not `this`, so they do not
  // depend on the session's fields.
  LiveSessionHooks live_hooks() {
    LiveSessionHooks hooks;
    const AppState state = state_;
    // The lambda is a coroutine that reads `state` from its closure, so the hook object must stay
    // alive until the returned awaitable has finished.
    hooks.heartbeat_row = [state](Uuid session_id) -> asio::awaitable<VoidResult> {
      auto touching = state.database.touch_gateway_session(session_id);
      auto touched = co_await std::move(touching);
      if (!touched) co_return unexpected(touched.error().display());
      co_return VoidResult();
    };
    hooks.telemetry =
        [state](std::string gateway_id, Uuid session_id,
                ::wexo::telemetry::RuntimeTelemetryBatch batch) -> asio::awaitable<TelemetryIngestOutcome> {
      // Missing storage is reported as a failed outcome for the batch, not as an error that ends
      // the session.
      if (!state.gateway_slots || !state.gateway_slots->ingest_telemetry) {
        co_return TelemetryIngestOutcome{.kind = TelemetryIngestOutcome::Kind::failed,
                                         .error = "runtime telemetry storage is not available"};
      }
      auto ingesting = state.gateway_slots->ingest_telemetry(state, gateway_id, session_id, batch);
      TelemetryIngestOutcome outcome = co_await std::move(ingesting);
      // The batch is moved to the monitor after ingestion is done with it, and just when it was
      // stored and the outcome asks for a broadcast; other outcomes publish nothing.
      if (outcome.kind == TelemetryIngestOutcome::Kind::stored && outcome.broadcast) {
        state.monitor.publish(control::MonitorRuntimeTelemetry{gateway_id, std::move(batch)});
      }
      co_return outcome;
    };
    return hooks;
  }

  net::WebSocket& socket_;
  // Must stay declared before `state_`, which refers into it: members are initialized in
  // declaration order.
  GatewaySocketContext context_;
  const AppState& state_;
  async::Clock& clock_;
  std::string nonce_;
  std::uint64_t challenge_ms_ = 0;
  protocol::HelloParams hello_;
  GatewayHelloAdmitted admitted_;
  std::string gateway_id_;
  Json metadata_;
  Uuid session_id_;
  bool resumed_ = false;
};

// Keeps the session object in this coroutine's frame while run() works on it. Returning run()'s
// awaitable without awaiting it would leave it pointing to a destroyed session.
asio::awaitable<VoidResult> run_on(net::WebSocket& socket, GatewaySocketContext context, async::Clock& clock) {
  GatewaySession session(socket, std::move(context), clock);
  co_return co_await session.run();
}

}  // namespace

Result<std::uint64_t, std::string> server_now_ms(const async::Clock& clock) {
  const std::int64_t ms = clock.wall_ms();
  // The check comes before the cast, which would turn -1 into a huge time; 0, the epoch itself, is
  // accepted.
  if (ms < 0) return unexpected(std::string("system clock is before the Unix epoch"));
  return static_cast<std::uint64_t>(ms);
}

// Entries that are not strings are skipped, so one odd item does not hide a feature listed after
// it.
bool metadata_has_feature(const Json& metadata, std::string_view feature) {
  const Json* features = json::find_member(metadata, "features");
  if (features == nullptr || !features->is_array()) return false;
  for (const Json& item : *features) {
    if (item.is_string() && item.get_ref<const std::string&>() == feature) return true;
  }
  return false;
}

// Does not fail: a missing address, one that does not parse or one that does not resolve all give
// the bare path. As the path starts with a slash, a base path of /app gives /pair and not
// /app/pair.
std::string pairing_approval_url(const std::optional<std::string>& server_address, const Uuid& request_id) {
  std::string path = "/pair?request=" + request_id.to_string();
  if (!server_address) return path;
  auto base = Url::parse(*server_address);
  if (!base) return path;
  auto resolved = base->resolve(path);
  if (!resolved) return path;
  return resolved->serialize();
}

asio::awaitable<Result<void, std::string>> run_agent_gateway_session(net::WebSocket& socket,
                                                                     GatewaySocketContext context) {
  return run_on(socket, std::move(context), async::SystemClock::instance());
}

GatewaySessionFn agent_gateway_session_on(async::Clock& clock) {
  // The lambda is no coroutine itself; it passes the clock and the context on to run_on, whose
  // frame keeps what it needs after the lambda has returned.
  return [&clock](net::WebSocket& socket, GatewaySocketContext context) {
    return run_on(socket, std::move(context), clock);
  };
}

}  // namespace wexo::server
