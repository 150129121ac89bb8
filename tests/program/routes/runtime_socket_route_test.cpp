// GET /{project_slug}/v1/rpc through the built program, on SQLite and on PostgreSQL: the query and
// upgrade refusals before any credential, the permission check before any connection to the
// extension, the extension's upgrade as a scripted peer sees it, the relayed requests, the
// extension failures answered 503 with one WARN line, a stalled extension bounded by the request
// timeout, and the relay's ends: a revoked key, an expired launch session, an idle relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json/writer.hpp"
#include "common/time/unix_time.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/program/support/websocket_program.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/tls_fixtures.hpp"
#include "tests/support/websocket_peer.hpp"

namespace wexo::cli {
namespace runtime_socket_route_test {

using namespace std::chrono_literals;
using net::WebSocketMessage;
using wexo::testing::PeerStep;

// Drives the running program over real sockets, with scripted WebSocket peers and a silent server
// standing in for runtime extensions. The fixture writes a manifest and a config entry for each
// extension id, and SetUp creates the App `demo`, binds it to the echoing peer and makes an access
// key. A test picks another extension behaviour by calling bind again. Clients connect either with
// raw_upgrade, which exposes the HTTP status and body, or through relay, which returns an open
// socket; the echoing peer's recorded requests and messages then show what reached the extension.
constexpr std::string_view kAdminKey = "runtime-socket-route-admin-key-0123";
constexpr std::string_view kDeploymentId = "dep_runtime_socket_route";
constexpr std::string_view kCredential = "acme-extension-credential-0123456789";
// Compared byte for byte, so member order and wording are pinned. Closed, refusing, untrusted and
// stalled extensions share this body; only the log tells them apart.
constexpr std::string_view kUnavailable =
    R"({"error":{"code":"runtime_extension_unavailable","message":"the project runtime is temporarily unavailable"}})";

// The id is spliced in unescaped, so it must hold no quote or backslash. The two rpcMethods are
// the ones the tests send.
std::string manifest(std::string_view id) {
  return R"({"schemaVersion":1,"id":")" + std::string(id) +
         R"(","name":"Runtime","protocol":"wexo.runtime-extension/1","capabilities":["runtime.rpc"],)"
         R"("rpcMethods":["tools.invoke","ping"]})";
}

// The leading newline keeps the table header on its own line wherever the entry is appended. The
// manifest path has to match the file names written by prepare_home.
std::string extension_entry(std::string_view id, const std::string& base_url) {
  return "\n[[server.runtime_extensions]]\nmanifest = \"extensions/" + std::string(id) + ".json\"\nbase_url = \"" +
         base_url + "\"\ncredential_file = \"extension.key\"\n";
}

std::string port_of(const std::string& url) {
  return url.substr(url.rfind(':') + 1, url.find('/', url.rfind(':')) - url.rfind(':') - 1);
}

// The leaf is issued for localhost, which is why the https entries in extra_config use that name
// instead of 127.0.0.1.
net::ServerTls tls_for(const wexo::testing::TestCa& ca) {
  wexo::testing::TestLeaf leaf = ca.issue("localhost");
  return net::ServerTls::from_pem(leaf.certificate_pem, leaf.private_key_pem).value();
}

// Counts occurrences, not lines: the search resumes one character after each hit, so "aa" in "aaa"
// gives 2. Pass text that a log line holds once.
std::size_t lines_with(const std::string& log, std::string_view part) {
  std::size_t count = 0;
  for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++count;
  return count;
}

// The hooks prepare_home and extra_config read members of this class, so they must run after
// construction: during the base constructor those members do not exist yet and virtual calls would
// not reach the overrides.
class RuntimeSocketRoute : public wexo::testing::ServerProgramTest {
 protected:
  RuntimeSocketRoute() : ServerProgramTest(std::string(kAdminKey), std::string(kDeploymentId)) {}

  // Longer than the credential's 30 s recheck, so that an idle relay does not end first.
  virtual std::optional<std::string> request_timeout_ms() { return "60000"; }

  void prepare_home() override {
    for (const char* id : {"acme.runtime", "refusing.runtime", "closed.runtime", "untrusted.runtime", "tls.runtime",
                           "stalled.runtime"}) {
      wexo::testing::write_text_file(home_.wexo() / "extensions" / (std::string(id) + ".json"), manifest(id));
    }
    // The file ends with a newline, while the upgrade test expects the bearer value without one,
    // so reading the credential has to drop it.
    wexo::testing::write_text_file(home_.wexo() / "extension.key", std::string(kCredential) + "\n");
    // Only trusted_ca_ goes into the roots. other_ca_ is left out, and that is what makes
    // untrusted.runtime fail.
    home_.env().set("SSL_CERT_FILE", roots_.write("roots.pem", trusted_ca_.certificate_pem()));
    home_.env().set("WEXO_REQUEST_TIMEOUT_MS", request_timeout_ms());
  }
  // All the extensions are configured from the start, so a test can switch between them with bind
  // alone, without restarting the program.
  std::string extra_config() override {
    return extension_entry("acme.runtime", "http://127.0.0.1:" + port_of(echo_.url()) + "/") +
           extension_entry("refusing.runtime", "http://127.0.0.1:" + port_of(refusing_.url()) + "/") +
           extension_entry("closed.runtime", "http://127.0.0.1:" + std::to_string(closed_port_) + "/") +
           extension_entry("untrusted.runtime", "https://localhost:" + port_of(untrusted_.url()) + "/") +
           extension_entry("tls.runtime", "https://localhost:" + port_of(trusted_.url()) + "/") +
           extension_entry("stalled.runtime", "http://127.0.0.1:" + std::to_string(stalled_.port()) + "/");
  }
  void SetUp() override {
    ServerProgramTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // here before anything calls the program.
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = add_app("demo", "owner-1");
    bind("acme.runtime");
    key_ = key_of(demo_, "access");
  }

  // A second call replaces the App's binding. The release "r1" is what the extension later
  // receives in x-wexo-runtime-release. A failed ASSERT leaves only this helper, and the calling
  // test goes on.
  void bind(std::string_view extension) {
    const Answer answer = call("PUT", "/v1/apps/demo/extensions/runtime",
                               R"({"extensionId":")" + std::string(extension) + R"(","activeReleaseRef":"r1"})");
    ASSERT_EQ(answer.status, 200) << answer.body;
  }
  // A project API key of the App with that `runtime` level: the key and its id.
  std::string key_of(const server::db::ProjectRecord& app, std::string_view runtime) {
    const Answer answer = call("POST", "/v1/api-keys",
                               R"({"projectId":")" + app.id.to_string() +
                                   R"(","permissions":{"chatCompletions":"none","speech":"none",)"
                                   R"("transcriptions":"none","realtime":"none","runtime":")" +
                                   std::string(runtime) + R"(","agents":"none","project":"none"}})");
    // ASSERT needs a void function, so a helper that returns a value can only use EXPECT here.
    EXPECT_EQ(answer.status, 201) << answer.body;
    // Overwritten on each call: the id belongs to the key made last. The revocation test relies on
    // no key having been made since SetUp.
    last_key_id_ = answer.json["apiKey"]["id"].get<std::string>();
    return answer.json["apiKey"]["key"].get<std::string>();
  }
  // Takes two steps: a new channel yields a public id and a launch key, and these are exchanged
  // for a session token. The launch call passes no token, so it rests on the two values in its
  // body.
  std::string launch_token() {
    const Answer channel = call("POST", "/v1/apps/demo/runtime-channels", R"({"name":"web"})");
    EXPECT_EQ(channel.status, 201) << channel.body;
    Json body = Json::object();
    body["channelId"] = channel.json["channel"]["publicId"];
    body["launchKey"] = channel.json["launchKey"];
    const Answer session = call("POST", "/demo/v1/runtime/launch", json::write_json(body), std::nullopt);
    EXPECT_EQ(session.status, 201) << session.body;
    return session.json["session"]["token"].get<std::string>();
  }

  // The token goes into the query as it is, without percent-encoding.
  std::string target(const std::string& token) { return "/demo/v1/rpc?token=" + token; }
  Result<net::WebSocket, net::NetError> open(const std::string& token) {
    return io_.run(net::connect_websocket("ws://127.0.0.1:" + std::to_string(port_) + target(token)));
  }
  net::WebSocket relay(const std::string& token) {
    auto opened = open(token);
    // Throws because ASSERT cannot be used in a function that returns a value; GoogleTest reports
    // the exception as a failure of the running test.
    if (!opened) throw std::runtime_error("relay refused: " + opened.error().message);
    return *opened;
  }
  // Skips pings and pongs; the next message of another kind must be the close, so a late text
  // message fails the check. The limit applies to each wait, not to the whole loop.
  void expect_closed(net::WebSocket& socket, std::optional<std::uint16_t> code, std::chrono::seconds limit = 10s) {
    for (;;) {
      const WebSocketMessage message = wexo::testing::next_message(io_, socket, limit);
      if (message.kind == WebSocketMessage::Kind::pong || message.kind == WebSocketMessage::Kind::ping) continue;
      EXPECT_EQ(message.kind, WebSocketMessage::Kind::close) << message.data;
      EXPECT_EQ(message.close_code, code) << message.data;
      return;
    }
  }
  // The extension's first session ended with a close of `code`.
  void expect_extension_closed(std::optional<std::uint16_t> code) {
    // Waits for the session to end before reading the messages; read earlier, the last one might
    // not be the close yet.
    ASSERT_TRUE(echo_.wait_for_sessions(1));
    const auto received = echo_.received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().kind, WebSocketMessage::Kind::close);
    EXPECT_EQ(received.back().close_code, code);
  }

  // Both CAs must stay declared above the peers: members are initialised in declaration order, and
  // the TLS peers issue their certificates from them.
  wexo::testing::TestCa trusted_ca_;
  wexo::testing::TestCa other_ca_;
  wexo::testing::ScratchFolder roots_;
  wexo::testing::ScriptedWebSocketPeer echo_{io_.executor(), {.script = {PeerStep::echo_until_close()}}};
  wexo::testing::ScriptedWebSocketPeer refusing_{io_.executor(), {.refuse_status = 401}};
  // Differs from trusted_ only in the CA, so a failure here comes from the certificate and not
  // from the peer's script.
  wexo::testing::ScriptedWebSocketPeer untrusted_{
      io_.executor(), {.script = {PeerStep::echo_until_close()}, .tls = tls_for(other_ca_)}};
  wexo::testing::ScriptedWebSocketPeer trusted_{
      io_.executor(), {.script = {PeerStep::echo_until_close()}, .tls = tls_for(trusted_ca_)}};
  wexo::testing::SilentServer stalled_;
  // A port that was free at construction and that the fixture never listens on, so connecting to
  // it fails.
  std::uint16_t closed_port_ = wexo::testing::free_loopback_port();
  server::db::ProjectRecord demo_;
  std::string key_;
  std::string last_key_id_;
};

TEST_P(RuntimeSocketRoute, QueryUpgradeAndPermissionAreCheckedBeforeTheExtensionIsReached) {
  const auto missing = wexo::testing::raw_upgrade(port_, "GET", "/demo/v1/rpc", {});
  EXPECT_EQ(missing.status, 400);
  EXPECT_TRUE(missing.body.starts_with("Failed to deserialize query string")) << missing.body;
  // The same valid key twice is still a 400: a repeated token is refused, not resolved to the
  // first or last value.
  const auto repeated = wexo::testing::raw_upgrade(port_, "GET", "/demo/v1/rpc?token=" + key_ + "&token=" + key_, {});
  EXPECT_EQ(repeated.status, 400);
  EXPECT_TRUE(repeated.body.starts_with("Failed to deserialize query string")) << repeated.body;
  const auto plain = wexo::testing::raw_upgrade(port_, "GET", target(key_), {"Connection: close"}, true);
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.body, "Connection header did not include 'upgrade'");

  const std::string without_runtime = key_of(demo_, "none");
  const auto denied = wexo::testing::raw_upgrade(port_, "GET", target(without_runtime), {});
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.body,
            R"({"error":{"code":"endpoint_access_denied","message":"the API key does not permit this endpoint"}})");
  // An unknown token gets the same 403 status as a known key without the runtime permission.
  EXPECT_EQ(wexo::testing::raw_upgrade(port_, "GET", "/demo/v1/rpc?token=wexo_pk_nothing", {}).status, 403);
  // `demo` is bound to this peer, so an empty list proves that none of the refusals above reached
  // the extension.
  EXPECT_TRUE(echo_.upgrade_requests().empty());
}

TEST_P(RuntimeSocketRoute, TheExtensionSeesTheAppsIdentityAndNothingOfTheCaller) {
  // The additional query member is accepted but not passed on: the peer must see the bare target
  // /v1/rpc.
  const auto upgraded = wexo::testing::raw_upgrade(
      port_, "GET", target(key_) + "&extra=1", {"Sec-WebSocket-Protocol: chat, superchat", "X-Caller: caller-secret"});
  ASSERT_EQ(upgraded.status, 101) << upgraded.head << upgraded.body;
  std::string head = upgraded.head;
  // Header names are case-insensitive, so the head is lower-cased before the search. The unsigned
  // char parameter matters, as tolower is undefined for negative values.
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(head.find("sec-websocket-protocol"), std::string::npos) << upgraded.head;

  const std::string launch = launch_token();
  net::WebSocket client = relay(launch);
  // The members are sent unsorted and come back sorted, at the nested level too. The peer only
  // echoes, so the program itself must have rewritten the JSON.
  ASSERT_TRUE(io_.run(client.send_text(R"({"method":"tools.invoke","params":{"b":1,"a":2},"jsonrpc":"2.0","id":1})")));
  const WebSocketMessage echoed = wexo::testing::next_message(io_, client);
  EXPECT_EQ(echoed,
            WebSocketMessage::text(R"({"id":1,"jsonrpc":"2.0","method":"tools.invoke","params":{"a":2,"b":1}})"));

  const auto upgrades = echo_.upgrade_requests();
  // One upgrade from the raw request with the API key and one from the launch session. Fatal,
  // because request_ids[1] is read below.
  ASSERT_EQ(upgrades.size(), 2u);
  std::vector<std::string> request_ids;
  for (const auto& request : upgrades) {
    EXPECT_EQ(request.target, "/v1/rpc");
    EXPECT_EQ(request.headers.get("authorization"), "Bearer " + std::string(kCredential));
    EXPECT_EQ(request.headers.get("x-wexo-project-id"), demo_.id.to_string());
    EXPECT_EQ(request.headers.get("x-wexo-project-slug"), "demo");
    EXPECT_EQ(request.headers.get("x-wexo-runtime-release"), "r1");
    const auto id = request.headers.get("x-wexo-request-id");
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(Uuid::parse(*id).has_value()) << *id;
    EXPECT_EQ(Uuid::parse(*id)->version(), 4);
    request_ids.emplace_back(*id);
    EXPECT_FALSE(request.headers.contains("sec-websocket-protocol"));
    EXPECT_FALSE(request.headers.contains("x-caller"));
    for (const auto& [name, value] : request.headers) {
      EXPECT_EQ(value.find(key_), std::string::npos) << name;
      EXPECT_EQ(value.find(launch), std::string::npos) << name;
    }
  }
  EXPECT_NE(request_ids[0], request_ids[1]);
  // The request log masks the token of both.
  const std::string log = wexo_->out() + wexo_->err();
  EXPECT_EQ(log.find(key_), std::string::npos);
  EXPECT_EQ(log.find(launch), std::string::npos);
}

// Both sockets keep the WebSocket layer's limits: a message of several MiB in one frame passes.
TEST_P(RuntimeSocketRoute, LargeMessagesPassBothWays) {
  net::WebSocket client = relay(key_);
  // The members are already in sorted order, so the program's rewriting leaves the text unchanged
  // and it can be compared byte for byte.
  const std::string request =
      R"({"id":1,"jsonrpc":"2.0","method":"tools.invoke","params":")" + std::string(6 * 1024 * 1024, 'p') + R"("})";
  ASSERT_TRUE(io_.run(client.send_text(request)));
  const WebSocketMessage echoed = wexo::testing::next_message(io_, client);
  EXPECT_EQ(echoed.kind, WebSocketMessage::Kind::text);
  EXPECT_EQ(echoed.data.size(), request.size());
  // EXPECT_TRUE rather than EXPECT_EQ, so that a mismatch does not print two texts of 6 MiB.
  EXPECT_TRUE(echoed.data == request);
}

TEST_P(RuntimeSocketRoute, ExtensionFailuresAnswer503WithOneWarning) {
  for (const char* id : {"closed.runtime", "refusing.runtime", "untrusted.runtime"}) {
    bind(id);
    const auto answer = wexo::testing::raw_upgrade(port_, "GET", target(key_), {});
    EXPECT_EQ(answer.status, 503) << id;
    EXPECT_EQ(answer.body, kUnavailable) << id;
    // Stops at request_id= because the value differs for each request. The extension id in the
    // text keeps the counts of the three rounds apart.
    const std::string fields =
        "runtime extension WebSocket connection failed extension_id=" + std::string(id) + " request_id=";
    ASSERT_TRUE(wexo_->wait_for_out(fields)) << wexo_->out();
    EXPECT_EQ(lines_with(wexo_->out(), fields), 1u) << id;
  }
  // A single upgrade request shows that the 401 was not retried.
  EXPECT_EQ(refusing_.upgrade_requests().size(), 1u);
  // A wss extension whose CA is trusted through SSL_CERT_FILE relays.
  bind("tls.runtime");
  net::WebSocket client = relay(key_);
  ASSERT_TRUE(io_.run(client.send_text(R"({"jsonrpc":"2.0","id":"t","method":"ping"})")));
  EXPECT_EQ(wexo::testing::next_message(io_, client),
            WebSocketMessage::text(R"({"id":"t","jsonrpc":"2.0","method":"ping"})"));
}

TEST_P(RuntimeSocketRoute, RevokingTheKeyClosesBothSidesWith1008) {
  net::WebSocket client = relay(key_);
  // The echoed ping proves that the relay works in both directions before the key is revoked.
  ASSERT_TRUE(io_.run(client.send_text(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")));
  EXPECT_EQ(wexo::testing::next_message(io_, client),
            WebSocketMessage::text(R"({"id":1,"jsonrpc":"2.0","method":"ping"})"));
  ASSERT_EQ(call("POST", "/v1/api-keys/" + last_key_id_ + "/revoke").status, 200);
  // Revocation is noticed at the 30 s recheck, so the wait needs to be longer than that.
  expect_closed(client, 1008, 40s);
  expect_extension_closed(1008);
}

TEST_P(RuntimeSocketRoute, ALaunchSessionEndingClosesBothSidesWith1008) {
  const std::string launch = launch_token();
  static constexpr sql::Statement soon = sql::Statement::both("UPDATE runtime_launch_sessions SET expires_at = $1");
  // Set before connecting, and 3 s ahead, so that the upgrade still finds a valid session and the
  // expiry falls within the open relay.
  auto updated = io_.run(db_->pool().execute(soon, system_now() + std::chrono::seconds(3)));
  ASSERT_TRUE(updated.has_value()) << updated.error().debug();
  net::WebSocket client = relay(launch);
  // Shorter than the 30 s recheck, so the close is expected from the expiry time itself.
  expect_closed(client, 1008, 20s);
  expect_extension_closed(1008);
}

// Changes the timeout alone; prepare_home picks it up through the virtual call. The tests of the
// base fixture are not repeated here, since TEST_P ties each one to its own fixture.
class RuntimeSocketRouteShortTimeout : public RuntimeSocketRoute {
 protected:
  std::optional<std::string> request_timeout_ms() override { return "500"; }
};

TEST_P(RuntimeSocketRouteShortTimeout, AStalledExtensionIsAbandonedAtTheRequestTimeout) {
  bind("stalled.runtime");
  const auto started = std::chrono::steady_clock::now();
  const auto answer = wexo::testing::raw_upgrade(port_, "GET", target(key_), {});
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, kUnavailable);
  // Ten times the 500 ms timeout, which leaves room for a slow machine and still tells a bounded
  // wait from a hanging one.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(wexo_->wait_for_out("runtime extension WebSocket connection failed extension_id=stalled.runtime"));
}

// The request timeout bounds the extension's connection, not the relay: a quiet one stays open.
TEST_P(RuntimeSocketRouteShortTimeout, AQuietRelayOutlivesTheRequestTimeout) {
  net::WebSocket client = relay(key_);
  // Four times the request timeout, so a relay bound by it would be gone before the ping.
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(io_.run(client.send_text(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")));
  EXPECT_EQ(wexo::testing::next_message(io_, client),
            WebSocketMessage::text(R"({"id":1,"jsonrpc":"2.0","method":"ping"})"));
}

INSTANTIATE_TEST_SUITE_P(Dialects, RuntimeSocketRoute, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);
// The derived fixture is a suite of its own and needs its own instantiation, otherwise its tests
// would not run.
INSTANTIATE_TEST_SUITE_P(Dialects, RuntimeSocketRouteShortTimeout,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace runtime_socket_route_test
}  // namespace wexo::cli
