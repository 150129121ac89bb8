#include "gateway/relay/relay_session.hpp"

#include "common/async/own_strand.hpp"
#include "common/async/timeout.hpp"
#include "common/net/websocket.hpp"
#include "gateway/control/control_tls.hpp"
#include "gateway/control/control_url.hpp"
#include "gateway/control/guest_records.hpp"
#include "gateway/control/runtime_config_sync.hpp"
#include "gateway/protocol/machine_proof.hpp"
#include "gateway/relay/console_output.hpp"
#include "gateway/relay/gateway_socket_io.hpp"
#include "gateway/relay/guest_registration.hpp"
#include "gateway/relay/relay_hello.hpp"
#include "gateway/relay/relay_session_loop.hpp"
#include "gateway/relay/session_credentials.hpp"
#include "gateway/relay_tls.hpp"
#include "gateway/session/session_file.hpp"
#include "gateway/session/session_helpers.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

namespace wexo::gateway {
namespace {

using protocol::AgentGatewayMessage;
using VoidResult = Result<void, std::string>;

// The socket library's own handshake limit stays above the session's, so that a slow upgrade is
// reported with the session's text.
constexpr std::chrono::seconds kLibraryHandshakeLimit = RELAY_CONNECT_TIMEOUT + std::chrono::seconds(5);
constexpr std::size_t kSessionTracePermits = 4;

RelaySessionOutcome failed(std::string text) {
  return RelaySessionOutcome{RelaySessionOutcome::Failed{std::move(text)}};
}

std::optional<std::string> pinned_der(const RelaySessionConfig& config) {
  if (!config.pinned_certificate) return std::nullopt;
  return std::string(config.pinned_certificate->begin(), config.pinned_certificate->end());
}

asio::awaitable<Result<GatewayRead, async::TimedOut>> read_within(net::WebSocket& socket, async::Clock& clock,
                                                                  std::chrono::seconds limit) {
  auto reading = read_gateway_message(socket);
  auto bounded = async::with_timeout(clock, limit, std::move(reading));
  co_return co_await std::move(bounded);
}

class RelaySessionOpening {
 public:
  RelaySessionOpening(const RelaySessionConfig& config, GatewaySessionRecord& record, RelaySessionLinks& links,
                      async::Clock& clock)
      : config_(config), record_(record), links_(links), clock_(clock) {}

  asio::awaitable<RelaySessionOutcome> run(std::string connect_url) {
    auto connecting = connect(std::move(connect_url));
    auto connected = co_await std::move(connecting);
    if (!connected) co_return failed(std::move(connected).error());
    net::WebSocket socket = std::move(connected).value();

    // Challenge.
    auto challenge_read = read_within(socket, clock_, RELAY_CHALLENGE_TIMEOUT);
    auto first = co_await std::move(challenge_read);
    if (!first) co_return failed("server did not send a Gateway challenge in time");
    if (!*first) co_return failed(std::move(first->error().text));
    const auto* challenge = (*first)->get_if<AgentGatewayMessage::Challenge>();
    if (challenge == nullptr) co_return failed("server must send a Gateway challenge after WebSocket upgrade");

    // Hello.
    const std::optional<std::string> follow_up = hello_follow_up(config_, record_);
    auto hello = build_hello(challenge->payload, follow_up);
    if (!hello) co_return failed(std::move(hello).error());
    {
      auto sending = send_gateway_message(socket, *hello);
      auto sent = co_await std::move(sending);
      if (!sent) co_return failed(std::move(sent).error());
    }

    // The answer.
    auto answer_read = read_within(socket, clock_, RELAY_WELCOME_TIMEOUT);
    auto answer = co_await std::move(answer_read);
    if (!answer) co_return failed("server did not accept the agent gateway in time");
    if (!*answer) co_return failed(std::move(answer->error().text));
    AgentGatewayMessage& message = **answer;
    if (const auto* pairing = message.get_if<AgentGatewayMessage::PairingRequired>()) {
      co_return RelaySessionOutcome{
          RelaySessionOutcome::PairingRequired{pairing->payload.auth_url, pairing->payload.request_id,
                                               std::chrono::milliseconds(pairing->payload.retry_after_ms)}};
    }
    if (auto rejection = gateway_rejection_text(message)) co_return failed(std::move(*rejection));
    const auto* welcome = message.get_if<AgentGatewayMessage::Welcome>();
    if (welcome == nullptr) co_return failed("server must send welcome after agent gateway hello");

    if (auto accepted = accept_welcome(welcome->payload, follow_up.has_value()); !accepted) {
      co_return failed(std::move(accepted).error());
    }
    if (guest_bootstrap_due()) {
      auto bootstrapping = bootstrap_guest_app();
      auto bootstrapped = co_await std::move(bootstrapping);
      if (!bootstrapped) co_return failed(std::move(bootstrapped).error());
    }

    // First sync; the session goes on without it.
    std::optional<std::string> sync_failure;
    {
      auto syncing = control::sync_runtime_configuration(config_, record_);
      auto synced = co_await std::move(syncing);
      if (!synced) {
        sync_failure = runtime_sync_unavailable_text(synced.error());
        console_eprintln(config_.quiet, *sync_failure);
      }
    }

    auto token = require_device_token(record_);
    if (!token) co_return failed(std::move(token).error());
    const auto executor = co_await asio::this_coro::executor;
    auto client =
        control::ControlClient::create(executor, config_.server_url, std::move(token).value(), pinned_der(config_));
    if (!client) co_return failed(std::move(client).error());
    if (links_.trace_queue && links_.trace_permits) {
      control::schedule_trace_flush(*client, links_.trace_queue, links_.trace_permits, config_.observer);
    }
    console_println(config_.quiet, "\nStatus: connected");
    if (sync_failure) {
      report_gateway_status(config_.observer, RelayStatus::degraded, *sync_failure);
    } else {
      control::report_connected_unless_dropping(config_.observer, links_.trace_queue.get());
    }

    auto loop = run_relay_session_loop(
        RelayLoopContext{.socket = socket,
                         .config = config_,
                         .record = record_,
                         .links = links_,
                         .control_client = std::move(client).value(),
                         .session_id = welcome->payload.session_id,
                         .heartbeat_interval = std::chrono::milliseconds(welcome->payload.heartbeat_interval_ms)});
    co_return co_await std::move(loop);
  }

 private:
  asio::awaitable<Result<net::WebSocket, std::string>> connect(std::string url) {
    net::WebSocketClientOptions options;
    options.handshake_timeout = kLibraryHandshakeLimit;
    options.socket.max_frame_bytes = RELAY_MAX_MESSAGE_BYTES;
    options.socket.max_message_bytes = RELAY_MAX_MESSAGE_BYTES;
    // The session runs on a strand of its own: the socket shares it, so the loop's writes and
    // reads need no hop to the socket's own strand.
    options.on_caller_strand = true;
    if (config_.pinned_certificate) {
      auto pinned = build_pinned_relay_tls_config(*config_.pinned_certificate);
      if (!pinned) co_return unexpected(std::move(pinned).error());
      options.pinned_certificate = **pinned;
    }
    // The connect races the deadline; once the deadline has passed, a connect that ended meanwhile
    // (cancelled by the race, or not) counts as timed out.
    std::optional<Result<net::WebSocket, net::NetError>> connected;
    bool timed_out = false;
    const auto deadline = clock_.deadline_after(RELAY_CONNECT_TIMEOUT);
    auto open = [&]() -> asio::awaitable<void> {
      auto opening = net::connect_websocket(std::move(url), std::move(options));
      connected.emplace(co_await std::move(opening));
    };
    auto expire = [&]() -> asio::awaitable<void> {
      auto sleeping = clock_.try_sleep_until(deadline);
      timed_out = co_await std::move(sleeping);
    };
    {
      using namespace asio::experimental::awaitable_operators;
      auto racing = open() || expire();
      co_await std::move(racing);
    }
    if (timed_out || !connected) co_return unexpected(std::string("Agent Gateway WebSocket connection timed out"));
    if (!*connected) co_return unexpected(std::move(connected->error().message));
    co_return std::move(*connected).value();
  }

  Result<AgentGatewayMessage, std::string> build_hello(const protocol::ChallengePayload& challenge,
                                                       const std::optional<std::string>& follow_up) const {
    WEXO_TRY(const std::uint64_t signed_at, unix_time_ms(clock_.wall_now()));
    std::optional<std::string_view> follow_up_text;
    if (follow_up) follow_up_text = *follow_up;
    std::optional<std::string_view> token;
    if (record_.device_token) token = *record_.device_token;
    const std::string proof =
        protocol::build_machine_proof_message(challenge.audience, challenge.nonce, challenge.timestamp, signed_at,
                                              record_.identity.machine_id, follow_up_text, token);
    WEXO_TRY(std::string signature, record_.identity.sign_machine_proof(proof));
    protocol::HelloParams params{.protocol = std::string(protocol::WEXO_AGENT_GATEWAY_PROTOCOL),
                                 .resume_session_id = record_.resume_session_id,
                                 .agents = config_.agents,
                                 .metadata = hello_metadata(config_),
                                 .machine = {.id = record_.identity.machine_id,
                                             .public_key = record_.identity.public_key,
                                             .signature = std::move(signature),
                                             .signed_at = signed_at},
                                 .auth = {.device_token = record_.device_token},
                                 .followup = follow_up};
    return AgentGatewayMessage(AgentGatewayMessage::Hello{std::move(params)});
  }

  // Takes the welcome into the record, saves it and tells the observers.
  VoidResult accept_welcome(const protocol::WelcomePayload& welcome, bool follow_up_sent) {
    WEXO_CHECK(check_welcome_identity(record_.gateway_id, welcome.gateway_id, follow_up_sent));
    record_.gateway_id = welcome.gateway_id;
    if (welcome.auth) {
      record_.device_token = welcome.auth->device_token;
      record_.token_generation = welcome.auth->generation;
      record_.token_expires_at = welcome.auth->expires_at;
    }
    if (!record_.device_token) return unexpected(std::string("server accepted the Gateway without a Device Token"));
    // A token kept from an older record may lack its generation; the Server counts from 1.
    if (!record_.token_generation) record_.token_generation = 1;
    record_.pending_app_id.reset();
    record_.pairing.reset();
    if (links_.pairing_observer) (*links_.pairing_observer)(std::nullopt);
    record_.resume_session_id = welcome.session_id;
    WEXO_CHECK(persist_gateway_session(config_.session_file, record_, links_.store));
    if (links_.authorization_observer) {
      WEXO_TRY(std::string gateway_id, require_gateway_id(record_));
      WEXO_TRY(std::string token, require_device_token(record_));
      (*links_.authorization_observer)(GatewayAuthorization{
          std::move(gateway_id), std::move(token), record_.token_generation.value_or(1), record_.token_expires_at});
    }
    return {};
  }

  bool guest_bootstrap_due() const {
    return config_.guest_bootstrap && !config_.fallback_follow_up && !record_.guest_app;
  }

  asio::awaitable<VoidResult> bootstrap_guest_app() {
    static constexpr std::string_view kLabel = "guest project bootstrap";
    WEXO_CO_TRY(std::string token, require_device_token(record_));
    WEXO_CO_TRY(Url url, control::join_server_url(config_.server_url, "v1/guest/bootstrap"));
    const auto executor = co_await asio::this_coro::executor;
    WEXO_CO_TRY(net::HttpClient client, control::build_runtime_control_tls_client(executor, pinned_der(config_)));
    net::HttpClientRequest request;
    request.method = "POST";
    request.url = url.serialize();
    request.headers.set("authorization", "Bearer " + token);
    auto sending = client.send(std::move(request));
    auto response = co_await std::move(sending);
    if (!response) co_return unexpected("guest project request failed: " + response.error().message);
    if (response->status < 200 || response->status > 299) {
      co_return unexpected(fmt::format("server rejected {} (HTTP {})", kLabel, response->status));
    }
    auto bootstrap = control::parse_guest_project_bootstrap(response->body);
    if (!bootstrap)
      co_return unexpected(fmt::format("server returned invalid {}: {}", kLabel, bootstrap.error().text()));
    co_return register_guest_app(config_, record_, *bootstrap, links_.store, links_.guest_app_observer);
  }

  const RelaySessionConfig& config_;
  GatewaySessionRecord& record_;
  RelaySessionLinks& links_;
  async::Clock& clock_;
};

asio::awaitable<RelaySessionOutcome> run_session(std::string connect_url, const RelaySessionConfig& config,
                                                 GatewaySessionRecord& record, RelaySessionLinks links) {
  async::Clock& clock = links.clock ? *links.clock : async::SystemClock::instance();
  // A session run on its own (not by the reconnect loop) still needs somewhere to put the trace
  // observations of its invocations: it gets a queue and permits of its own.
  if (!links.trace_queue) {
    const auto executor = co_await asio::this_coro::executor;
    links.trace_queue = std::make_shared<control::TraceUploadQueue>(executor, clock);
  }
  if (!links.trace_permits) links.trace_permits = std::make_shared<control::TraceUploadPermits>(kSessionTracePermits);
  RelaySessionOpening opening(config, record, links, clock);
  auto running = opening.run(std::move(connect_url));
  co_return co_await std::move(running);
}

}  // namespace

asio::awaitable<RelaySessionOutcome> run_relay_session(std::string connect_url, const RelaySessionConfig& config,
                                                       GatewaySessionRecord& record, RelaySessionLinks links) {
  auto session = run_session(std::move(connect_url), config, record, std::move(links));
  auto running = async::on_own_strand(std::move(session));
  co_return co_await std::move(running);
}

}  // namespace wexo::gateway
