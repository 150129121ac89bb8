// GET /v1/runtime-monitor/connect through the built program, on SQLite and on PostgreSQL: the
// upgrade refusals before any credential, the credential refusals, what the admin key, a project
// key and an owner's deployment credential see as gateways connect and leave, and a revoked key's
// stream closed with 1008.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "cli/launcher/monitor_client.hpp"
#include "server/auth/deployment_operation.hpp"
#include "tests/program/support/gateway_program.hpp"
#include "tests/program/support/live_gateway.hpp"
#include "tests/program/support/websocket_program.hpp"

namespace wexo::cli {
namespace runtime_monitor_route_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using net::WebSocketMessage;
using server::auth::DeploymentOperation;

constexpr std::string_view kPath = "/v1/runtime-monitor/connect";
// Compared as exact text, so member order and spacing matter here and in the two event builders
// below.
constexpr std::string_view kEmptySnapshot = R"({"type":"snapshot","gateways":[]})";

// The events spell the member gateway_id, while the entries of a snapshot use gatewayId. The
// agents list is empty because the gateways of these tests connect without any.
std::string connected(std::string_view gateway) {
  return R"({"type":"gatewayConnected","gateway_id":")" + std::string(gateway) + R"(","agents":[]})";
}
std::string disconnected(std::string_view gateway) {
  return R"({"type":"gatewayDisconnected","gateway_id":")" + std::string(gateway) + R"("})";
}

// What a monitor client's forwarder received.
struct ForwardedEvents {
  // Guards seen, which the forwarder fills while the test thread polls it. The flag ended is
  // atomic and is read without the lock.
  std::mutex mutex;
  std::vector<control::ServerMonitorEvent> seen;
  std::atomic<bool> ended{false};
};

// Both parameters are taken by value, so the coroutine frame owns them and stays valid after the
// caller has returned.
asio::awaitable<void> record_events(std::shared_ptr<ForwardedEvents> record, ServerMonitorEvents::Receiver receiver) {
  for (;;) {
    auto received = co_await receiver.receive();
    // A closed broadcast is the one way out of the loop; any other receive error is passed over
    // and the next event awaited.
    if (!received && received.error().kind == async::BroadcastError::Kind::closed) break;
    if (!received) continue;
    // Taken after the co_await, so the mutex is never held while the coroutine is suspended.
    std::lock_guard lock(record->mutex);
    record->seen.push_back(std::move(*received));
  }
  // Set after the last event has been stored. The test waits for it to know that the forwarder has
  // finished.
  record->ended = true;
}

class RuntimeMonitorRoute : public wexo::testing::GatewayProgramTest {
 protected:
  RuntimeMonitorRoute() : GatewayProgramTest("runtime-monitor-route-admin-key-0123", "dep_runtime_monitor_route") {}

  void SetUp() override {
    GatewayProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    demo_ = add_app("demo", "owner-1", "Demo");
    other_ = add_app("other", "owner-2", "Other");
  }

  // A project API key of the App with that `project` level; the Authorization value and the key's id.
  std::pair<std::string, std::string> project_key(const server::db::ProjectRecord& app, std::string_view level) {
    // The level goes into the project permission alone and the rest stay "none", so a key made
    // with "none" is valid but permits nothing.
    const Answer answer =
        call("POST", "/v1/api-keys",
             R"({"projectId":")" + app.id.to_string() +
                 R"(","permissions":{"chatCompletions":"none","speech":"none",)"
                 R"("transcriptions":"none","realtime":"none","runtime":"none","agents":"none","project":")" +
                 std::string(level) + R"("}})");
    EXPECT_EQ(answer.status, 201) << answer.body;
    // The first value already has its "Bearer " prefix. Tests that need the bare key cut those
    // seven characters off again.
    return {"Bearer " + answer.json["apiKey"]["key"].get<std::string>(),
            answer.json["apiKey"]["id"].get<std::string>()};
  }

  // Hands a refusal back as a value; monitor() below turns it into an exception.
  Result<net::WebSocket, net::NetError> open(std::optional<std::string> authorization) {
    net::WebSocketClientOptions options;
    if (authorization) options.headers.add("Authorization", *authorization);
    return io_.run(net::connect_websocket("ws://127.0.0.1:" + std::to_string(port_) + std::string(kPath), options));
  }
  net::WebSocket monitor(std::optional<std::string> authorization) {
    auto opened = open(std::move(authorization));
    // A fatal gtest assertion cannot be used in a function that returns a value. The exception
    // ends the test, and gtest reports it as a failure.
    if (!opened) throw std::runtime_error("monitor connection refused: " + opened.error().message);
    return *opened;
  }
  // Takes exactly one message from the socket, so successive calls also check the order of events
  // and that nothing came in between.
  std::string next_text(net::WebSocket& socket) {
    const WebSocketMessage message = wexo::testing::next_message(io_, socket);
    EXPECT_EQ(message.kind, WebSocketMessage::Kind::text) << message.data;
    return message.data;
  }

  // A gateway with a device token, assigned to the App's development deployment, welcomed.
  std::unique_ptr<wexo::testing::LiveGateway> connect_gateway(const std::string& gateway_id,
                                                              const server::db::ProjectRecord& app) {
    gateway::MachineIdentity identity = gateway::MachineIdentity::generate().value();
    static constexpr sql::Statement machine =
        sql::Statement::both("INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ($1, $2)");
    // The machine is stored before the authorization that names its machine_id.
    exec(machine, identity.machine_id, identity.public_key);
    server::db::IssuedGatewayCredential issued = server::auth::issue_gateway_credential(kPepper);
    // Copied out first, because issued is moved into the database call just below.
    const std::string token = issued.token;
    auto made =
        io_.run(db_->create_gateway_authorization(gateway_id, identity.machine_id, std::nullopt, std::move(issued)));
    if (!made) throw std::runtime_error("create_gateway_authorization: " + made.error().debug());
    // Assigned before the gateway says hello, so it already belongs to the App when the monitors
    // are told of it.
    assign(deployment(app.id, "development").id, gateway_id);
    auto live = std::make_unique<wexo::testing::LiveGateway>(
        io_.executor(), "ws://127.0.0.1:" + std::to_string(port_) + "/v1/agent-gateway/connect", std::move(identity),
        token);
    // The caller owns the live gateway. The tests reset the pointer to make it leave and then
    // expect the disconnect event.
    EXPECT_TRUE(live->hello()) << gateway_id;
    return live;
  }

  server::db::ProjectRecord demo_;
  server::db::ProjectRecord other_;
};

TEST_P(RuntimeMonitorRoute, UpgradeRefusalsComeBeforeAnyCredential) {
  const std::string admin_header = "Authorization: " + admin();
  struct Case {
    std::vector<std::string> headers;
    bool only_given;
    int status;
    std::string body;
  };
  // The first case lacks both headers and is told about Connection, so that one is checked before
  // Upgrade. The others have one fault each. "Upgrade, close" and "WebSocket" get past their
  // checks, which shows that the token is found within a list and without regard to case. The last
  // three carry no Authorization and still get 400, not 401.
  const std::vector<Case> cases = {
      {{"Connection: close", admin_header}, true, 400, "Connection header did not include 'upgrade'"},
      {{"Connection: keep-alive, close", "Upgrade: websocket", admin_header},
       true,
       400,
       "Connection header did not include 'upgrade'"},
      {{"Connection: Upgrade, close", "Upgrade: chat", "Sec-WebSocket-Version: 13",
        "Sec-WebSocket-Key: a2V5a2V5a2V5a2V5a2V5aw=="},
       true,
       400,
       "`Upgrade` header did not include 'websocket'"},
      {{"Connection: Upgrade, close", "Upgrade: WebSocket", "Sec-WebSocket-Version: 13"},
       true,
       400,
       "`Sec-WebSocket-Key` header missing"},
      {{"Connection: upgrade, close", "Upgrade: websocket", "Sec-WebSocket-Version: 12",
        "Sec-WebSocket-Key: a2V5a2V5a2V5a2V5a2V5aw=="},
       true,
       400,
       "`Sec-WebSocket-Version` header did not include '13'"},
  };
  for (const Case& c : cases) {
    const auto answer = wexo::testing::raw_upgrade(port_, "GET", kPath, c.headers, c.only_given);
    EXPECT_EQ(answer.status, c.status) << answer.head;
    EXPECT_EQ(answer.body, c.body) << answer.head;
  }
  // HEAD reaches the route too, and is no upgrade.
  EXPECT_EQ(wexo::testing::raw_upgrade(port_, "HEAD", kPath, {admin_header}).status, 405);
}

TEST_P(RuntimeMonitorRoute, CredentialsAreRefusedWithTheirErrors) {
  const auto [demo_key, demo_key_id] = project_key(demo_, "read");
  const auto [no_project_key, unused] = project_key(demo_, "none");
  // Made with "write", more than the "read" that suffices elsewhere, so its refusal can come from
  // nothing but the revocation.
  const auto [revoked_key, revoked_id] = project_key(demo_, "write");
  ASSERT_EQ(call("POST", "/v1/api-keys/" + revoked_id + "/revoke").status, 200);
  const std::string bare = demo_key.substr(std::string("Bearer ").size());
  struct Case {
    std::optional<std::string> authorization;
    int status;
    std::string code;
  };
  // The scheme must be exactly "Bearer": a live key behind "bearer" or "Wexo" counts as no
  // credential, a 401. Behind the right scheme the answer is 403, with endpoint_access_denied for
  // a live key without the permission and FORBIDDEN for a revoked or unknown one.
  const std::vector<Case> cases = {
      {std::nullopt, 401, "UNAUTHORIZED"},   {"bearer " + bare, 401, "UNAUTHORIZED"},
      {"Wexo " + bare, 401, "UNAUTHORIZED"}, {no_project_key, 403, "endpoint_access_denied"},
      {revoked_key, 403, "FORBIDDEN"},       {"Bearer wexo_pk_not_a_key_at_all", 403, "FORBIDDEN"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> headers;
    if (c.authorization) headers.push_back("Authorization: " + *c.authorization);
    // Without the only_given argument the request gets past the upgrade checks; otherwise these
    // answers would be the 400s of the test above.
    const auto answer = wexo::testing::raw_upgrade(port_, "GET", kPath, headers);
    EXPECT_EQ(answer.status, c.status) << c.authorization.value_or("none") << "\n" << answer.body;
    EXPECT_NE(answer.body.find("\"code\":\"" + c.code + "\""), std::string::npos) << answer.body;
  }
  const auto no_project = wexo::testing::raw_upgrade(port_, "GET", kPath, {"Authorization: " + no_project_key});
  EXPECT_EQ(no_project.body,
            R"({"error":{"code":"endpoint_access_denied","message":"the API key does not permit this endpoint"}})");
  const auto revoked = wexo::testing::raw_upgrade(port_, "GET", kPath, {"Authorization: " + revoked_key});
  EXPECT_EQ(revoked.body, R"({"error":{"code":"FORBIDDEN","message":"forbidden"}})");
}

TEST_P(RuntimeMonitorRoute, EachClientSeesTheGatewaysOfItsOwnApps) {
  const auto [demo_key, demo_key_id] = project_key(demo_, "read");
  // All three clients read their snapshot before any gateway connects. A gateway that came earlier
  // would be listed in the snapshot and its connect event would not be the next message.
  net::WebSocket as_admin = monitor(admin());
  EXPECT_EQ(next_text(as_admin), kEmptySnapshot);
  net::WebSocket as_demo = monitor(demo_key);
  EXPECT_EQ(next_text(as_demo), kEmptySnapshot);
  net::WebSocket as_other_owner = monitor(credential("owner-2", {DeploymentOperation::project_read}));
  EXPECT_EQ(next_text(as_other_owner), kEmptySnapshot);

  // The other App's gateway goes first on purpose. If the demo client were told of it, that event
  // would be waiting ahead of gw-demo and fail the check below.
  auto other_gateway = connect_gateway("gw-other", other_);
  EXPECT_EQ(next_text(as_admin), connected("gw-other"));
  EXPECT_EQ(next_text(as_other_owner), connected("gw-other"));
  auto demo_gateway = connect_gateway("gw-demo", demo_);
  EXPECT_EQ(next_text(as_admin), connected("gw-demo"));
  EXPECT_EQ(next_text(as_demo), connected("gw-demo")) << "the other App's gateway came first";

  // A new client of the demo key sees only its gateway in its snapshot.
  net::WebSocket late_demo = monitor(demo_key);
  // Both gateways are connected at this point, so the snapshot is filtered by App just as the
  // events are.
  EXPECT_EQ(next_text(late_demo), R"({"type":"snapshot","gateways":[{"gatewayId":"gw-demo","agents":[]}]})");

  other_gateway.reset();
  EXPECT_EQ(next_text(as_admin), disconnected("gw-other"));
  EXPECT_EQ(next_text(as_other_owner), disconnected("gw-other"));
  demo_gateway.reset();
  EXPECT_EQ(next_text(as_admin), disconnected("gw-demo"));
  // This is the demo client's first read since gw-demo connected, so it also shows that the
  // departure of gw-other was not sent to it.
  EXPECT_EQ(next_text(as_demo), disconnected("gw-demo"));
  EXPECT_EQ(next_text(late_demo), disconnected("gw-demo"));
}

TEST_P(RuntimeMonitorRoute, RevokingTheKeyOfAConnectedClientClosesItWith1008) {
  const auto [demo_key, demo_key_id] = project_key(demo_, "read");
  net::WebSocket as_demo = monitor(demo_key);
  // Reading the snapshot proves that the stream was open and accepted before the key is revoked.
  EXPECT_EQ(next_text(as_demo), kEmptySnapshot);
  ASSERT_EQ(call("POST", "/v1/api-keys/" + demo_key_id + "/revoke").status, 200);
  // The revoke call may answer before the stream is closed, so this waits up to 40 seconds. No
  // other message may come ahead of the close.
  const WebSocketMessage closed = wexo::testing::next_message(io_, as_demo, 40s);
  EXPECT_EQ(closed.kind, WebSocketMessage::Kind::close) << closed.data;
  // 1008 is the WebSocket close code for a policy violation.
  EXPECT_EQ(closed.close_code, std::optional<std::uint16_t>(1008)) << closed.data;
}

TEST_P(RuntimeMonitorRoute, TheProgramsMonitorClientHandsTheSnapshotOnFirst) {
  const auto [demo_key, demo_key_id] = project_key(demo_, "read");
  // The Server publishes a gateway to monitors just after its welcome: wait for that before the
  // client under test asks for its snapshot.
  net::WebSocket watching = monitor(admin());
  EXPECT_EQ(next_text(watching), kEmptySnapshot);
  auto demo_gateway = connect_gateway("gw-demo", demo_);
  ASSERT_EQ(next_text(watching), connected("gw-demo"));

  auto record = std::make_shared<ForwardedEvents>();
  // The lambda is not itself a coroutine: it passes a copy of the record to record_events, whose
  // frame then owns it. The queue sender is ignored, as this forwarder only records.
  MonitorForwarderStart forwarder = [record](ServerMonitorEvents::Receiver receiver, MonitorEventQueue::Sender) {
    return record_events(record, std::move(receiver));
  };
  auto [sender, queue] = MonitorEventQueue::create();
  // The client runs on this strand and the cancellation is emitted on it too, because a
  // cancellation_signal must not be used from two threads at once.
  auto strand = asio::make_strand(io_.executor());
  asio::cancellation_signal cancel;
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::string address = origin();
  // The key source takes the bare key, without the scheme in front.
  MonitorCredentialSource credential = MonitorKeySource{demo_key.substr(std::string("Bearer ").size())};
  // The completion handler runs whether the client returns or throws, so the future becomes ready
  // in both cases. It holds the promise through its own shared pointer.
  asio::co_spawn(strand, run_monitor_client(std::move(address), std::move(credential), std::move(sender), forwarder),
                 asio::bind_cancellation_slot(cancel.slot(), [done](std::exception_ptr) { done->set_value(); }));
  const auto snapshot_seen = [&] {
    std::lock_guard lock(record->mutex);
    return !record->seen.empty();
  };
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!snapshot_seen() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  {
    // No early return: the client refers to this test's locals until it is stopped below.
    std::lock_guard lock(record->mutex);
    EXPECT_FALSE(record->seen.empty());
    // The snapshot has to be the first event recorded, not merely among them. The empty check
    // keeps front() from being called on an empty vector when the wait above timed out.
    const auto* snapshot =
        record->seen.empty() ? nullptr : std::get_if<control::MonitorSnapshot>(&record->seen.front());
    if (!record->seen.empty()) {
      EXPECT_NE(snapshot, nullptr) << control::encode_server_monitor_event(record->seen.front());
    }
    if (snapshot) {
      EXPECT_EQ(snapshot->gateways.size(), 1u);
      if (!snapshot->gateways.empty()) {
        EXPECT_EQ(snapshot->gateways[0].gateway_id, "gw-demo");
      }
    }
  }
  // Posted to the strand instead of emitted from the test thread, which would race with the
  // running client.
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  // The forwarder finishes when its broadcast closes, which may be a little after the client
  // itself has ended, so it gets a wait of its own.
  const auto drained = std::chrono::steady_clock::now() + 10s;
  while (!record->ended && std::chrono::steady_clock::now() < drained) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(record->ended);
}

// Each dialect gets its own run of all the tests in this suite.
INSTANTIATE_TEST_SUITE_P(Dialects, RuntimeMonitorRoute, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace runtime_monitor_route_test
}  // namespace wexo::cli
