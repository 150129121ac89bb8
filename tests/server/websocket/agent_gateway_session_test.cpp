// The gateway session over a real loopback socket on both dialects: a scripted gateway with an
// Ed25519 machine key, a fake hello authentication, and a manual clock for the hello timeout.
#include "server/websocket/agent_gateway_session.hpp"

#include <gtest/gtest.h>

#include "server/websocket/gateway_socket.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include <spdlog/sinks/base_sink.h>

#include "common/log/log.hpp"
#include "common/time/unix_time.hpp"
#include "common/token_prefixes.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "gateway/protocol/machine_proof.hpp"
#include "gateway/protocol/protocol_id.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/db/query.hpp"
#include "server/db/trace_rows.hpp"
#include "server/telemetry/embedded_runtime_telemetry.hpp"
#include "server/telemetry/runtime_trace_id.hpp"
#include "tests/gateway/telemetry/telemetry_test_support.hpp"
#include "tests/server/router/test_state.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/scripted_gateway_client.hpp"

namespace wexo::server {
namespace agent_gateway_session_test {

using namespace std::chrono_literals;
using protocol::AgentDescriptor;
using protocol::AgentGatewayMessage;
using wexo::testing::json_text;
using wexo::testing::ScriptedGatewayClient;

// Runs gateway sessions from challenge to disconnect and checks what the gateway receives, what
// the database keeps and what the relay, the monitor and the log report. SetUp opens and migrates
// a fresh database, start() builds the state and serves the route, and a TestGateway then
// connects, waits for the challenge and answers it with a signed hello. The fake authentication
// replies with the fixture's outcome_, which a test sets before the hello it is meant for.
// telemetry_ has to be set before start(), which reads it once. Session work runs beside the test
// body, so later effects are polled for with eventually().
constexpr std::string_view kGateway = "gateway-under-test";

// Every log line, kept under the sink's own lock.
class CapturingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes the lock of the base class, as log lines may arrive while a test reads; the copy stays
  // valid after the lock is gone.
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  // base_sink calls this with mutex_ already held. Locking it again here would deadlock, since
  // std::mutex is not recursive.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    text_.append(formatted.data(), formatted.size());
  }
  // Nothing to do: sink_it_ puts each line straight into text_.
  void flush_() override {}

 private:
  std::string text_;
};

// Polls `done` every 10 ms for up to 10 s of real time.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

// What a hello carries. The defaults make a first hello without tokens, signed at the challenge's
// own time.
struct HelloOptions {
  std::optional<std::string> device_token;
  // Covered by the machine proof, like the device token; the enrollment test sends its enrollment
  // token here.
  std::optional<std::string> followup;
  std::optional<Uuid> resume;
  // Added to the challenge's timestamp to get signed_at; a negative value signs in the past.
  std::int64_t signed_offset_ms = 0;
  // The spaces around the name are deliberate: the stored row is expected to hold it trimmed.
  Json metadata = json_text(R"({"name":"  Lab gateway  "})");
  std::vector<AgentDescriptor> agents;
};

// A scripted gateway with its own machine key.
class TestGateway {
 public:
  // The default argument is evaluated for each call, so each gateway gets a new machine key unless
  // the test passes one. Passing one lets the same machine connect twice.
  TestGateway(boost::asio::any_io_executor executor, const std::string& url,
              gateway::MachineIdentity identity = gateway::MachineIdentity::generate().value())
      : client(std::move(executor), url), identity(std::move(identity)) {}

  // Waits for the first frame of any kind. Without a challenge it returns an empty object, so the
  // value() calls in hello() fall back to their defaults. It may be called again and gives the
  // same challenge.
  Json challenge() {
    EXPECT_TRUE(client.wait_for([](const auto& frames) { return !frames.empty(); }));
    const auto challenges = client.events("gateway.challenge");
    return challenges.empty() ? Json::object() : challenges.front()["payload"];
  }
  // Answers the challenge. It returns void because the ASSERT macros need that; a failed one
  // leaves this method but not the test that called it.
  void hello(const HelloOptions& options = {}) {
    const Json payload = challenge();
    const std::string nonce = payload.value("nonce", "");
    const std::uint64_t timestamp = payload.value("timestamp", std::uint64_t{0});
    const std::string audience = payload.value("audience", "");
    // The sum is made in signed numbers because the offset may be negative: 1000000 with an offset
    // of -300001 gives 699999.
    const std::uint64_t signed_at =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(timestamp) + options.signed_offset_ms);
    // These views borrow the strings in options, which outlive the call.
    std::optional<std::string_view> followup;
    if (options.followup) followup = *options.followup;
    std::optional<std::string_view> token;
    if (options.device_token) token = *options.device_token;
    // The signature covers the values given here, so the hello built below has to carry the same
    // machine id, signing time, followup and token.
    const std::string proof = protocol::build_machine_proof_message(audience, nonce, timestamp, signed_at,
                                                                    identity.machine_id, followup, token);
    protocol::HelloParams params{.protocol = std::string(protocol::WEXO_AGENT_GATEWAY_PROTOCOL),
                                 .resume_session_id = options.resume,
                                 .agents = options.agents,
                                 .metadata = options.metadata,
                                 .machine = {.id = identity.machine_id,
                                             .public_key = identity.public_key,
                                             .signature = identity.sign_machine_proof(proof).value(),
                                             .signed_at = signed_at},
                                 .auth = {.device_token = options.device_token},
                                 .followup = options.followup};
    const auto text = protocol::encode_gateway_message(AgentGatewayMessage(AgentGatewayMessage::Hello{params}));
    ASSERT_TRUE(text.has_value()) << text.error();
    ASSERT_TRUE(client.send_text(*text));
  }
  // The welcome's payload; a null when none came.
  Json welcome() {
    // A response or a gateway.error ends the wait. The result is dropped on purpose: after a
    // timeout the loops below find no welcome and report the frames that did come.
    client.wait_for([](const auto& frames) {
      for (const Json& frame : frames)
        if (frame.value("type", "") == "res" || frame.value("event", "") == "gateway.error") return true;
      return false;
    });
    for (const Json& frame : client.frames())
      if (frame.value("type", "") == "res" && frame.value("id", "") == "gateway.hello") return frame["payload"];
    // Puts the received frames in the test output, so that a refusal shows its reason. With no
    // frames there is nothing to report, so a test that needs the welcome checks is_object()
    // itself.
    for (const Json& frame : client.frames()) ADD_FAILURE() << "no welcome; received " << frame.dump();
    return nullptr;
  }
  // The PROTOCOL_ERROR message the session ended with, once the socket closed; "" without one.
  std::string error_message() {
    // Waiting for the close first means that no later error can follow the one returned.
    EXPECT_TRUE(client.wait_closed());
    const auto errors = client.events("gateway.error");
    return errors.empty() ? std::string() : errors.back()["payload"].value("message", "");
  }

  ScriptedGatewayClient client;
  gateway::MachineIdentity identity;
};

// Each TEST_P runs once for each dialect, with its own database, clock and server.
class AgentGatewaySession : public ::testing::TestWithParam<sql::Dialect> {
 protected:
  // Fatal checks may end this early, so TearDown tests each member before using it.
  void SetUp() override {
    std::string url;
    if (GetParam() == sql::Dialect::postgres) {
      WEXO_REQUIRE_POSTGRES(server);
      // Kept in a member so that the scratch database lasts as long as the test.
      scratch_ = std::make_unique<wexo::testing::ScratchPostgresDatabase>(server);
      url = scratch_->url();
    } else {
      url = "sqlite://" + (folder_.path() / "server.sqlite").string();
    }
    auto opened = io.run(db::Database::connect(sql::PoolRuntime{.executor = io.executor()}, url, 5));
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    database_.emplace(std::move(opened).value());
    auto migrated = io.run(database_->migrate());
    ASSERT_TRUE(migrated.has_value()) << migrated.error().debug();
    capture_ = std::make_shared<CapturingSink>();
    // Sinks and filter belong to the whole process, not to this fixture. The old filter is saved
    // before it is replaced so that TearDown can put it back.
    filter_before_ = log::current_filter();
    log::set_sinks({capture_});
    // Debug level for the websocket part, whose connect and disconnect lines some tests wait for.
    log::set_filter(log::LogFilter::parse("wexo_server::websocket=debug").value());
  }
  // The order matters: the server is stopped and waited for first, because its sessions may still
  // log and use the database, and the database is closed last.
  void TearDown() override {
    if (server_) {
      server_->server.shutdown();
      server_->served.wait();
    }
    if (capture_) {
      log::set_filter(filter_before_);
      log::set_sinks({});
    }
    if (database_) database_->close();
  }

  // Starts the Server with these settings; the fake authentication admits `kGateway` as `admit` says.
  void start(std::optional<std::string> server_address = std::nullopt, bool fake_authentication = true) {
    ServerConfig config;
    // Comes back in the welcome as heartbeatIntervalMs 1000.
    config.heartbeat_interval = 1000ms;
    config.server_address = std::move(server_address);
    config.provider_secret_key = "session-test-secret";
    // The enrollment test hashes its token with this same pepper; with another one the stored hash
    // would not match.
    config.api_key_pepper = "session-test-pepper";
    state_.emplace(AppState::create(io.executor(), std::move(config), *database_));
    // Without the fake, gateway_slots stay as AppState::create made them, and hellos are judged
    // against the database.
    if (!fake_authentication) {
      router::Router router(*state_);
      router.get("/v1/agent-gateway/connect", agent_gateway_route(agent_gateway_session_on(clock_)));
      server_.emplace(wexo::testing::serve_router(io, std::move(router)));
      return;
    }
    auto slots = std::make_shared<GatewaySessionSlots>();
    // Capturing this is sound because TearDown stops the server before the fixture is destroyed.
    slots->authenticate_hello = [this](const AppState&, GatewayHelloCredentials credentials) {
      // The lambda is no coroutine itself: it passes what is needed as arguments, which the
      // coroutine keeps in its own frame. A coroutine lambda would reach its captures through the
      // lambda object.
      return fake_authenticate(this, std::move(credentials));
    };
    // Unset by default, which leaves telemetry without a store; one test relies on that failure.
    if (telemetry_) slots->ingest_telemetry = telemetry_;
    // The slots go into the state before the router is built from it.
    state_->gateway_slots = std::move(slots);
    router::Router router(*state_);
    router.get("/v1/agent-gateway/connect", agent_gateway_route(agent_gateway_session_on(clock_)));
    server_.emplace(wexo::testing::serve_router(io, std::move(router)));
  }
  // Valid only after start(), as the port is known once the server listens.
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(server_->port()) + "/v1/agent-gateway/connect"; }

  // Stands in for the check of tokens: records the credentials, then answers with whatever
  // outcome_ holds at that moment.
  static asio::awaitable<GatewayHelloOutcome> fake_authenticate(AgentGatewaySession* self,
                                                                GatewayHelloCredentials credentials) {
    {
      // The lock has its own block, so it is released before the coroutine ends.
      std::lock_guard lock(self->mutex_);
      self->presented_.push_back(credentials);
    }
    co_return self->outcome_;
  }
  // An admitting outcome. With issued set, the welcome hands out that token; without it, the token
  // the gateway presented, if there was one.
  static GatewayHelloOutcome admitted(std::optional<std::string> issued = std::nullopt, std::int64_t generation = 3) {
    db::GatewayAuthorizationRow row;
    row.gateway_id = std::string(kGateway);
    row.status = "active";
    row.token_generation = generation;
    // This many milliseconds is 2027-01-15T08:00:00 UTC, the expiresAt expected in the welcome.
    row.token_expires_at = from_unix_ms(1'800'000'000'000);
    return GatewayHelloAdmitted{.authorization = row, .issued_token = std::move(issued), .enrollment_id = std::nullopt};
  }

  // Rows of all gateways in any status. A failed query marks the test as failed and gives an empty
  // list, so a check for emptiness cannot pass unnoticed.
  std::vector<db::GatewaySessionRow> sessions() {
    auto rows = io.run(database_->list_gateway_sessions());
    EXPECT_TRUE(rows.has_value()) << rows.error().debug();
    return rows ? std::move(rows).value() : std::vector<db::GatewaySessionRow>{};
  }
  // Just the live rows of kGateway; an empty result is how tests see that a disconnect has reached
  // the database.
  std::vector<db::GatewaySessionRow> connected_rows() {
    std::vector<db::GatewaySessionRow> out;
    for (db::GatewaySessionRow& row : sessions())
      if (row.gateway_id == kGateway && row.status == "connected") out.push_back(std::move(row));
    return out;
  }
  // Runs set-up SQL directly, for rows and triggers that the tests need in place.
  void exec(const sql::Statement& statement) {
    auto done = io.run(database_->pool().execute(statement));
    ASSERT_TRUE(done.has_value()) << done.error().debug();
  }
  std::string logged() { return capture_->text(); }

  // Declared first and so destroyed last: the database, the state and the server all use its
  // executor.
  wexo::testing::TestIo io;
  async::ManualClock clock_;
  // Read anew for each hello, so a test may change it between two connections.
  GatewayHelloOutcome outcome_ = admitted();
  IngestRuntimeTelemetry telemetry_;
  // Guards presented_, which the hello coroutine fills while the test body may read it.
  std::mutex mutex_;
  std::vector<GatewayHelloCredentials> presented_;
  std::optional<db::Database> database_;
  std::optional<AppState> state_;
  std::optional<wexo::testing::RunningServer> server_;

 private:
  // This folder and the scratch database are destroyed before database_, as they are declared
  // after it. TearDown therefore closes the database explicitly.
  wexo::testing::TempDir folder_;
  std::unique_ptr<wexo::testing::ScratchPostgresDatabase> scratch_;
  std::shared_ptr<CapturingSink> capture_;
  log::LogFilter filter_before_;
};

TEST_P(AgentGatewaySession, AnAdmittedHelloIsWelcomedAfterItsRowAndProviderSync) {
  // The project names the gateway, which gives the provider sync a project to file the agent's
  // connection under.
  db::NewProject app{.id = Uuid::new_v4(), .slug = "lab", .name = "Lab", .gateway_id = std::string(kGateway)};
  ASSERT_TRUE(io.run(database_->create_project(app)).has_value());
  outcome_ = admitted("wexo_gc_issued-token-for-the-test-0000000000000000000000000000");
  start();
  TestGateway gateway(io.executor(), url());
  const Json challenge = gateway.challenge();
  // 64 lowercase hex digits, that is 32 bytes.
  EXPECT_TRUE(std::regex_match(challenge.value("nonce", ""), std::regex("^[0-9a-f]{64}$"))) << challenge;
  // Nothing has moved the manual clock, so the challenge's time must equal it exactly.
  EXPECT_EQ(challenge.value("timestamp", std::uint64_t{0}), static_cast<std::uint64_t>(clock_.wall_ms()));
  // The providerKey in the agent's metadata is what the sync turns into a connection: one agent,
  // one connection.
  gateway.hello({.agents = {AgentDescriptor{"agent-1", "Helper", json_text(R"({"providerKey":"lab-key"})")}}});
  const Json welcome = gateway.welcome();
  ASSERT_TRUE(welcome.is_object()) << gateway.client.frames().size();
  // The sync ran before the welcome: the connection is there when the welcome arrives.
  auto connections = io.run(database_->list_provider_connections("lab"));
  ASSERT_TRUE(connections.has_value());
  EXPECT_EQ(connections->size(), 1u);

  EXPECT_EQ(welcome["gatewayId"], kGateway);
  EXPECT_EQ(welcome["heartbeatIntervalMs"], 1000);
  EXPECT_EQ(welcome["resumed"], false);
  EXPECT_EQ(welcome["auth"]["deviceToken"], "wexo_gc_issued-token-for-the-test-0000000000000000000000000000");
  EXPECT_EQ(welcome["auth"]["generation"], 3);
  EXPECT_EQ(welcome["auth"]["expiresAt"], "2027-01-15T08:00:00+00:00");

  const std::vector<db::GatewaySessionRow> rows = connected_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].session_id.to_string(), welcome["sessionId"]);
  ASSERT_EQ(rows[0].agents.size(), 1u);
  EXPECT_EQ(rows[0].agents[0]["id"], "agent-1");
  // Sent as "  Lab gateway  " and stored without the outer spaces.
  EXPECT_EQ(rows[0].metadata["name"], "Lab gateway");
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(presented_.size(), 1u);
    EXPECT_EQ(presented_[0].machine_id, gateway.identity.machine_id);
    // True because the test connects through 127.0.0.1.
    EXPECT_TRUE(presented_[0].peer_is_loopback);
  }
  // The monitor counts the gateway just after the welcome went out.
  EXPECT_TRUE(eventually([&] { return state_->monitor.connected_gateway_count() == 1; }));
  EXPECT_TRUE(eventually([&] { return logged().find("agent gateway connected") != std::string::npos; })) << logged();
}

TEST_P(AgentGatewaySession, SilenceAndAFirstMessageOtherThanHelloEndTheSession) {
  start();
  {
    TestGateway silent(io.executor(), url());
    silent.challenge();
    // The session must already be sleeping on the clock. An advance made earlier would not count
    // towards its timeout, and the message would not come.
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(4999ms);
    EXPECT_EQ(clock_.sleepers(), 1u);  // still waiting for the hello
    // 4999 + 1 = 5000 ms, so the timeout fires at exactly five seconds.
    clock_.advance(1ms);
    EXPECT_EQ(silent.error_message(), "agent gateway did not send hello in time");
  }
  TestGateway early(io.executor(), url());
  early.challenge();
  // A well-formed message with a made-up session id: it is refused for its place in the order, not
  // for its form.
  const std::string heartbeat =
      R"({"type":"event","event":"gateway.heartbeat","payload":{"sessionId":")" + Uuid::new_v4().to_string() + "\"}}";
  ASSERT_TRUE(early.client.send_text(heartbeat));
  EXPECT_EQ(early.error_message(), "agent gateway must send hello first");
  // Neither connection got as far as an accepted hello, so no row was written.
  EXPECT_TRUE(sessions().empty());
}

TEST_P(AgentGatewaySession, MessagesStayUnderOneMebibyteUntilTheHelloIsAccepted) {
  start();
  {
    // A large message in place of the hello is refused from its frame header, not buffered.
    TestGateway big(io.executor(), url());
    big.challenge();
    (void)big.client.send_text(std::string(MAX_GATEWAY_HELLO_BYTES + 1, ' '));
    ASSERT_TRUE(big.client.wait_closed());
    const auto close = big.client.close_frame();
    ASSERT_TRUE(close.has_value());
    // 1009 is the WebSocket close code for a message that is too big.
    EXPECT_EQ(close->close_code, std::optional<std::uint16_t>(1009));
    EXPECT_TRUE(sessions().empty());
  }
  // Once welcomed, a gateway's messages may be larger.
  TestGateway gateway(io.executor(), url());
  gateway.hello();
  const Json welcome = gateway.welcome();
  ASSERT_TRUE(welcome.is_object());
  std::string heartbeat = R"({"type":"event","event":"gateway.heartbeat","payload":{"sessionId":")" +
                          welcome.value("sessionId", "") + "\"}}";
  // Padded with spaces, which JSON allows after a value, so the message is twice the hello limit
  // and still a valid heartbeat.
  heartbeat.resize(2 * MAX_GATEWAY_HELLO_BYTES, ' ');
  ASSERT_TRUE(gateway.client.send_text(heartbeat));
  // The ack proves that the large message was read and handled, not merely tolerated.
  EXPECT_TRUE(eventually([&] { return !gateway.client.events("gateway.heartbeatAck").empty(); }));
}

TEST_P(AgentGatewaySession, TheMachineProofWindowAndTheRegisteredKeyAreChecked) {
  // This text works as a marker: seeing it means that the signature and its time were accepted
  // first.
  outcome_ = GatewayHelloRefused{"refused by the test"};  // reached only past the machine checks
  start();
  // The window is 300000 ms, five minutes, to either side with both ends included; one millisecond
  // more is refused.
  const struct {
    std::int64_t offset_ms;
    const char* error;
  } cases[] = {{300'000, "refused by the test"},
               {-300'000, "refused by the test"},
               {300'001, "Gateway machine signature timestamp is outside the allowed window"},
               {-300'001, "Gateway machine signature timestamp is outside the allowed window"}};
  for (const auto& c : cases) {
    TestGateway gateway(io.executor(), url());
    gateway.hello({.signed_offset_ms = c.offset_ms});
    EXPECT_EQ(gateway.error_message(), c.error) << c.offset_ms;
  }

  // A machine id recorded with another key is refused and its row stays as it was.
  const gateway::MachineIdentity identity = gateway::MachineIdentity::generate().value();
  // Registers the machine under a key that is not its own, last seen in 2020, so that any update
  // of the row would show.
  const std::string insert = "INSERT INTO agent_gateway_machines (machine_id, public_key, last_seen_at) VALUES ('" +
                             identity.machine_id + "', 'another-key', '2020-01-01T00:00:00.000Z')";
  exec(sql::Statement::both(insert));
  // The signature itself is good, made with the identity's real key; the refusal comes from the
  // different key on record.
  TestGateway impostor(io.executor(), url(), identity);
  impostor.hello();
  EXPECT_EQ(impostor.error_message(), "Gateway machine identity does not match its registered public key");
  // Joins both columns into one text, so that a single string can be fetched on either dialect.
  const std::string read =
      "SELECT public_key || ' ' || CAST(last_seen_at AS TEXT) FROM agent_gateway_machines "
      "WHERE machine_id = '" +
      identity.machine_id + "'";
  auto row = io.run(database_->pool().fetch_one<std::string>(sql::Statement::both(read)));
  ASSERT_TRUE(row.has_value());
  // Compares up to the date, as the dialects may write the time of day differently.
  EXPECT_TRUE(row->starts_with("another-key 2020-01-01")) << *row;
  std::lock_guard lock(mutex_);
  // Five hellos were sent, but the two inside the time window alone reached the authentication.
  EXPECT_EQ(presented_.size(), 2u);
}

TEST_P(AgentGatewaySession, PairingRequiredSendsOneNoticeAndClosesNormally) {
  const Uuid request = Uuid::new_v4();
  outcome_ = GatewayHelloPairingRequired{request};
  // The address has a path on purpose: the approval link keeps scheme, host and port and replaces
  // /console/ with /pair.
  start("https://wexo.example:8443/console/");
  TestGateway gateway(io.executor(), url());
  gateway.hello();
  // Empty means that the socket closed without a gateway.error: waiting for approval is not a
  // protocol error.
  EXPECT_EQ(gateway.error_message(), "");
  const auto notices = gateway.client.events("gateway.pairingRequired");
  ASSERT_EQ(notices.size(), 1u);
  const Json& payload = notices[0]["payload"];
  EXPECT_EQ(payload["requestId"], request.to_string());
  EXPECT_EQ(payload["authUrl"], "https://wexo.example:8443/pair?request=" + request.to_string());
  EXPECT_EQ(payload["retryable"], true);
  EXPECT_EQ(payload["recommendedNextStep"], "approve-in-dashboard");
  EXPECT_EQ(payload["retryAfterMs"], 2000);
  // A gateway that still waits for approval has no session.
  EXPECT_TRUE(sessions().empty());
  // Without a usable server address the link is just the path.
  EXPECT_EQ(pairing_approval_url(std::nullopt, request), "/pair?request=" + request.to_string());
  EXPECT_EQ(pairing_approval_url("not a url", request), "/pair?request=" + request.to_string());
}

TEST_P(AgentGatewaySession, AResumedSessionKeepsItsIdAndOthersStartANewRow) {
  start();
  std::string first_id;
  {
    TestGateway gateway(io.executor(), url());
    gateway.hello();
    first_id = gateway.welcome().value("sessionId", "");
    gateway.client.close();
    // The row has to be disconnected before the next hello; otherwise that hello would meet a live
    // session and test replacement instead of resuming.
    ASSERT_TRUE(eventually([&] { return connected_rows().empty(); }));
  }
  {
    TestGateway gateway(io.executor(), url());
    gateway.hello({.resume = Uuid::parse(first_id).value()});
    const Json welcome = gateway.welcome();
    EXPECT_EQ(welcome["sessionId"], first_id);
    EXPECT_EQ(welcome["resumed"], true);
    // One live row with the old id: the session was taken up again, not copied.
    const auto rows = connected_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].session_id.to_string(), first_id);
    gateway.client.close();
    ASSERT_TRUE(eventually([&] { return connected_rows().empty(); }));
  }
  // Another gateway's session and an unknown id both give a new row.
  const Uuid foreign = Uuid::new_v4();
  // The dialects store ids differently: SQLite takes 16 bytes written as a hex literal without
  // dashes, Postgres the usual dashed text.
  exec(sql::Statement{
      .sqlite = "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) VALUES (randomblob(16), "
                "'gateway-other', X'" +
                foreign.to_simple_string() + "', 'disconnected')",
      .postgres = "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) VALUES (gen_random_uuid(), "
                  "'gateway-other', '" +
                  foreign.to_string() + "', 'disconnected')"});
  // The foreign id exists but belongs to gateway-other, the second exists nowhere. Both get the
  // same answer, so a gateway cannot take over another's session.
  for (const Uuid& other : {foreign, Uuid::new_v4()}) {
    TestGateway gateway(io.executor(), url());
    gateway.hello({.resume = other});
    const Json welcome = gateway.welcome();
    EXPECT_EQ(welcome["resumed"], false);
    EXPECT_NE(welcome["sessionId"], other.to_string());
    EXPECT_NE(welcome["sessionId"], first_id);
    EXPECT_EQ(connected_rows().size(), 1u);
    gateway.client.close();
    ASSERT_TRUE(eventually([&] { return connected_rows().empty(); }));
  }
  // One row for the first session and its resumption, one inserted by hand, and two for the
  // refused resumptions: 1 + 1 + 2 = 4.
  EXPECT_EQ(sessions().size(), 4u);
}

TEST_P(AgentGatewaySession, ASecondConnectionReplacesTheFirst) {
  start();
  // Subscribed before any gateway connects, so that both connection events are received.
  auto monitor = state_->monitor.subscribe();
  TestGateway first(io.executor(), url());
  first.hello();
  ASSERT_TRUE(first.welcome().is_object());
  // The first session must be fully counted before the second arrives, or the two connects could
  // overlap.
  ASSERT_TRUE(eventually([&] { return state_->monitor.connected_gateway_count() == 1; }));
  TestGateway second(io.executor(), url());
  second.hello();
  const Json welcome = second.welcome();
  ASSERT_TRUE(welcome.is_object());

  ASSERT_TRUE(first.client.wait_closed());
  const auto notices = first.client.events("gateway.error");
  ASSERT_EQ(notices.size(), 1u);  // the notice alone, no PROTOCOL_ERROR after it
  EXPECT_EQ(notices[0]["payload"]["code"], "SESSION_REPLACED");
  // Waits until the first session has finished its clean-up. The checks that follow then show that
  // this clean-up left the second session's relay entry, row and count alone.
  ASSERT_TRUE(eventually([&] { return logged().find("agent gateway disconnected") != std::string::npos; }));
  EXPECT_EQ(io.run(state_->relay.session_for_gateway(std::string(kGateway))),
            Uuid::parse(welcome.value("sessionId", "")).value());
  const auto rows = connected_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].session_id.to_string(), welcome["sessionId"]);
  EXPECT_EQ(state_->monitor.connected_gateway_count(), 1u);
  // The second session's connection event may trail its welcome: take events until both came.
  int connected = 0;
  // Empties the queue without blocking and keeps its count across calls, so eventually() can
  // repeat it. A disconnected event is a failure: the gateway was replaced, it did not leave.
  const auto take_events = [&] {
    for (;;) {
      auto event = monitor.try_receive();
      if (!event) break;
      if (std::holds_alternative<control::MonitorGatewayConnected>(**event)) ++connected;
      EXPECT_FALSE(std::holds_alternative<control::MonitorGatewayDisconnected>(**event));
    }
    return connected >= 2;
  };
  ASSERT_TRUE(eventually(take_events));
  // The polling stops at two or more; this makes it exactly two.
  EXPECT_EQ(connected, 2);
}

TEST_P(AgentGatewaySession, TheWelcomeAuthAndTheReadyEventsFollowTheHello) {
  start();
  {  // No token issued, none presented: no auth.
    outcome_ = admitted();
    TestGateway gateway(io.executor(), url());
    gateway.hello();
    const Json welcome = gateway.welcome();
    // The auth field may be missing or null; both mean that there is none.
    EXPECT_FALSE(welcome.contains("auth") && !welcome["auth"].is_null()) << welcome;
    gateway.client.close();
  }
  {  // The presented token comes back; a negative stored generation is 1. All three features.
    outcome_ = admitted(std::nullopt, -4);
    TestGateway gateway(io.executor(), url());
    // The outcome issues no token, so the one presented here is the one that must come back.
    gateway.hello({.device_token = "wexo_gc_presented-token-000000000000000000000000000000000000000000",
                   .metadata = json_text(R"({"features":["agent.invocation-activity.v1","runtime-host-metrics-v1",
                                                          "embedded-live-monitor-v1"]})")});
    const Json welcome = gateway.welcome();
    EXPECT_EQ(welcome["auth"]["deviceToken"], "wexo_gc_presented-token-000000000000000000000000000000000000000000");
    EXPECT_EQ(welcome["auth"]["generation"], 1);
    // Five frames: the challenge, the welcome and one ready event for each of the three features.
    ASSERT_TRUE(gateway.client.wait_for([](const auto& frames) { return frames.size() >= 5; }));
    const auto frames = gateway.client.frames();
    EXPECT_EQ(frames[1]["type"], "res");
    // The ready events have a fixed order, which differs from the order of the features in the
    // hello.
    EXPECT_EQ(frames[2]["event"], "runtime.monitoring.ready");
    EXPECT_EQ(frames[3]["event"], "runtime.hostMetrics.ready");
    EXPECT_EQ(frames[4]["event"], "agent.invocationActivity.ready");
    gateway.client.close();
  }
  {  // Only the host metrics feature.
    TestGateway gateway(io.executor(), url());
    gateway.hello({.metadata = json_text(R"({"features":["runtime-host-metrics-v1"]})")});
    ASSERT_TRUE(gateway.welcome().is_object());
    // Challenge, welcome and a single ready event.
    ASSERT_TRUE(gateway.client.wait_for([](const auto& frames) { return frames.size() >= 3; }));
    EXPECT_EQ(gateway.client.frames()[2]["event"], "runtime.hostMetrics.ready");
    EXPECT_TRUE(gateway.client.events("runtime.monitoring.ready").empty());
    EXPECT_TRUE(gateway.client.events("agent.invocationActivity.ready").empty());
  }
}

TEST_P(AgentGatewaySession, HeartbeatAcksRefreshTheRowAndADisconnectEndsEverything) {
  start();
  auto monitor = state_->monitor.subscribe();
  TestGateway gateway(io.executor(), url());
  // The live monitor feature is announced for the telemetry step further down.
  gateway.hello({.metadata = json_text(R"({"features":["embedded-live-monitor-v1"]})")});
  const Json welcome = gateway.welcome();
  ASSERT_TRUE(welcome.is_object());
  const std::string session_id = welcome.value("sessionId", "");
  ASSERT_TRUE(eventually([&] { return state_->monitor.connected_gateway_count() == 1; }));

  // Moves last_seen_at back to 2020-01-01 so that a refresh can be told from the time written at
  // the hello.
  exec(sql::Statement::both("UPDATE agent_gateway_sessions SET last_seen_at = '2020-01-01T00:00:00.000Z'"));
  const std::string ack =
      R"({"type":"event","event":"gateway.heartbeatAck","payload":{"sessionId":")" + session_id + "\"}}";
  ASSERT_TRUE(gateway.client.send_text(ack));
  ASSERT_TRUE(eventually([&] {
    const auto rows = connected_rows();
    // The threshold lies in September 2020: later than the date set above and long before the
    // present.
    return rows.size() == 1 && rows[0].last_seen_at > from_unix_ms(1'600'000'000'000);
  }));
  // An ack must not be answered with an ack, or the two sides would go on forever.
  EXPECT_TRUE(gateway.client.events("gateway.heartbeatAck").empty());

  // Telemetry with the feature but no store: answered Failed and logged; the session goes on.
  const auto telemetry = protocol::encode_gateway_message(AgentGatewayMessage(
      AgentGatewayMessage::RuntimeTelemetry{::wexo::telemetry::testing::valid_runtime_telemetry_batch()}));
  ASSERT_TRUE(telemetry.has_value()) << telemetry.error();
  ASSERT_TRUE(gateway.client.send_text(*telemetry));
  ASSERT_TRUE(eventually([&] {
    return logged().find("could not persist embedded runtime telemetry") != std::string::npos;
  })) << logged();
  EXPECT_EQ(connected_rows().size(), 1u);

  // A relay that waits on the connection fails at once when the gateway leaves.
  auto opening = state_->relay.open_relay(std::string(kGateway), Uuid::new_v4());
  // The relay is opened while the gateway is still connected and left without a reply.
  auto opened = io.run(std::move(opening));
  ASSERT_TRUE(opened.has_value());
  gateway.client.close();
  auto reply = io.run(opened->reply.receive());
  // Two layers: the receive itself delivered something, and what it delivered is an error instead
  // of a reply.
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->has_value());
  EXPECT_EQ(reply->error().kind, RelayFailure::Kind::unavailable);

  ASSERT_TRUE(eventually([&] { return state_->monitor.connected_gateway_count() == 0; }));
  const auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "disconnected");
  EXPECT_TRUE(rows[0].disconnected_at.has_value());
  bool disconnected = false;
  // Takes what is queued and stops at the first empty read; the connected and telemetry events
  // that may come along are ignored.
  for (;;) {
    auto event = monitor.try_receive();
    if (!event) break;
    if (std::holds_alternative<control::MonitorGatewayDisconnected>(**event)) disconnected = true;
  }
  EXPECT_TRUE(disconnected);
}

TEST_P(AgentGatewaySession, AFailingProviderSyncEndsTheSessionAndLeavesTheRowDisconnected) {
  db::NewProject app{.id = Uuid::new_v4(), .slug = "lab", .name = "Lab", .gateway_id = std::string(kGateway)};
  ASSERT_TRUE(io.run(database_->create_project(app)).has_value());
  // The trigger makes the insert of a provider connection fail. SQLite can raise from the trigger
  // body, while Postgres needs a function that the trigger calls.
  exec(sql::Statement{.sqlite = "CREATE TRIGGER refuse_connections BEFORE INSERT ON provider_connections BEGIN "
                                "SELECT RAISE(ABORT, 'forced failure'); END",
                      .postgres = "CREATE FUNCTION refuse_connections() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                  "RAISE EXCEPTION 'forced failure'; END $$"});
  if (GetParam() == sql::Dialect::postgres) {
    exec(
        sql::Statement::both("CREATE TRIGGER refuse_connections BEFORE INSERT ON provider_connections "
                             "FOR EACH ROW EXECUTE FUNCTION refuse_connections()"));
  }
  start();
  TestGateway gateway(io.executor(), url());
  gateway.hello({.agents = {AgentDescriptor{"agent-1", "Helper", json_text(R"({"providerKey":"lab-key"})")}}});
  // The gateway gets a general message; the trigger's own text, forced failure, stays out of it.
  EXPECT_EQ(gateway.error_message(), "database request failed");
  EXPECT_TRUE(gateway.client.requests("gateway.hello").empty());
  const auto rows = sessions();
  // The row is written before the sync, so it exists even though no welcome was sent, and it must
  // not be left connected.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "disconnected");
  // The relay must not know a session that was never welcomed.
  EXPECT_EQ(io.run(state_->relay.connected_count()), 0u);
}

TEST_P(AgentGatewaySession, AnEnrollmentTokenIsSpentForADeviceTokenThatAdmitsTheNextHello) {
  // No gateway_id here, unlike the other projects: this one starts without a gateway.
  db::NewProject app{.id = Uuid::new_v4(), .slug = "lab", .name = "Lab"};
  auto created = io.run(database_->create_project(app));
  ASSERT_TRUE(created.has_value()) << created.error().debug();
  // create_project also makes the development deployment, which the enrollment row has to refer
  // to.
  auto deployment = io.run(database_->get_deployment_by_name(app.id, "development"));
  ASSERT_TRUE(deployment.has_value());
  const std::string token = std::string(kEnrollmentTokenPrefix) + std::string(64, 'e');
  const std::string insert =
      "INSERT INTO agent_gateway_enrollments (id, project_id, deployment_id, owner_user_id, token_hash, expires_at) "
      "VALUES ($1, $2, $3, 'owner-1', $4, $5)";
  // The table holds a hash of the token, made with the enrollment tag and the pepper that start()
  // configures; the plain token goes just into the hello.
  auto inserted =
      io.run(database_->pool().execute(sql::Statement::both(insert), Uuid::new_v4(), app.id, deployment->id,
                                       auth::tagged_sha256(auth::kGatewayEnrollmentTag, "session-test-pepper", token),
                                       system_now() + 5min));  // the database's clock judges it
  ASSERT_TRUE(inserted.has_value()) << inserted.error().debug();
  // The real authentication is needed here, since the fake one would never look at the enrollment
  // row.
  start(std::nullopt, false);
  // Both connections share this identity, so the device token comes back from the machine it was
  // issued to.
  const gateway::MachineIdentity identity = gateway::MachineIdentity::generate().value();
  std::string device_token;
  {
    TestGateway gateway(io.executor(), url(), identity);
    gateway.hello({.followup = token});
    const Json welcome = gateway.welcome();
    ASSERT_TRUE(welcome.is_object());
    device_token = welcome["auth"].value("deviceToken", "");
    EXPECT_EQ(device_token.size(), 72u);
    EXPECT_EQ(welcome["auth"]["generation"], 1);
    gateway.client.close();
  }
  TestGateway again(io.executor(), url(), identity);
  // No followup this time: the device token alone has to admit the gateway.
  again.hello({.device_token = device_token});
  const Json welcome = again.welcome();
  ASSERT_TRUE(welcome.is_object());
  EXPECT_EQ(welcome["auth"]["deviceToken"], device_token);  // the presented one: nothing new was issued
  EXPECT_EQ(welcome["auth"]["generation"], 1);
}

// Four shapes: a listed name counts, while a plain string in place of the array, a trailing space
// and metadata that is an array itself do not.
TEST(AgentGatewaySessionHelpers, FeaturesAreExactStringsOfTheFeaturesArray) {
  EXPECT_TRUE(
      metadata_has_feature(json_text(R"({"features":["x","embedded-live-monitor-v1"]})"), "embedded-live-monitor-v1"));
  EXPECT_FALSE(
      metadata_has_feature(json_text(R"({"features":"embedded-live-monitor-v1"})"), "embedded-live-monitor-v1"));
  EXPECT_FALSE(
      metadata_has_feature(json_text(R"({"features":["embedded-live-monitor-v1 "]})"), "embedded-live-monitor-v1"));
  EXPECT_FALSE(metadata_has_feature(json_text(R"(["embedded-live-monitor-v1"])"), "embedded-live-monitor-v1"));
}

TEST_P(AgentGatewaySession, LiveTelemetryIsFiledAndBroadcastAsTheGatewaySentIt) {
  db::NewProject app{.id = Uuid::new_v4(), .slug = "lab", .name = "Lab", .gateway_id = std::string(kGateway)};
  ASSERT_TRUE(io.run(database_->create_project(app)).has_value());
  auto deployment = io.run(database_->get_deployment_by_name(app.id, "development"));
  ASSERT_TRUE(deployment.has_value()) << deployment.error().debug();
  // The App's gateway is assigned to its primary deployment.
  telemetry_ = &telemetry::ingest_runtime_telemetry;
  start();
  auto monitor = state_->monitor.subscribe();
  TestGateway gateway(io.executor(), url());
  gateway.hello({.metadata = json_text(R"({"features":["embedded-live-monitor-v1"]})")});
  const Json welcome = gateway.welcome();
  ASSERT_TRUE(welcome.is_object());

  ::wexo::telemetry::RuntimeTelemetryBatch batch = ::wexo::telemetry::testing::valid_runtime_telemetry_batch();
  // The sample batch has ids of its own. They are pointed at the project made above, by deployment
  // id and by slug, so that it can be filed there.
  batch.deployment_id = deployment->id;
  batch.project_id = "lab";
  const auto text = protocol::encode_gateway_message(AgentGatewayMessage(AgentGatewayMessage::RuntimeTelemetry{batch}));
  ASSERT_TRUE(text.has_value()) << text.error();
  ASSERT_TRUE(gateway.client.send_text(*text));
  std::optional<control::MonitorRuntimeTelemetry> published;
  // Events of other kinds are skipped, and a hit is kept across polls.
  ASSERT_TRUE(eventually([&] {
    while (auto event = monitor.try_receive()) {
      if (const auto* live = std::get_if<control::MonitorRuntimeTelemetry>(&**event)) published = *live;
    }
    return published.has_value();
  }));
  // The monitor gets the batch as the gateway sent it; the trace holds the gateway-scoped key.
  EXPECT_EQ(published->gateway_id, kGateway);
  // Compared whole, so no field may be changed on the way to the monitor.
  EXPECT_TRUE(published->batch == batch);
  db::EndpointTraceFilter filter;
  // The stored request id is derived from the gateway and the batch's trace id, so the test can
  // compute it and find exactly this trace.
  filter.request_id = telemetry::runtime_trace_id("request", kGateway, batch.trace_id);
  auto traces = io.run(database_->list_endpoint_traces(filter));
  ASSERT_TRUE(traces.has_value()) << traces.error().debug();
  ASSERT_EQ(traces->size(), 1u);
  EXPECT_EQ((*traces)[0].provider_key, db::scoped_provider_key(kGateway, "openai"));
  // Ties the trace to the session that delivered it, by the id given in the welcome.
  EXPECT_EQ((*traces)[0].gateway_session_id, Uuid::parse(welcome.value("sessionId", "")).value());
  EXPECT_EQ(logged().find("could not persist embedded runtime telemetry"), std::string::npos) << logged();
}

// Without this the TEST_P bodies would not run at all.
INSTANTIATE_TEST_SUITE_P(Dialects, AgentGatewaySession, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         [](const ::testing::TestParamInfo<sql::Dialect>& info) {
                           // Becomes the last part of the test name, in place of a bare index.
                           return info.param == sql::Dialect::sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace agent_gateway_session_test
}  // namespace wexo::server
