// The opening of a relay session against a scripted Server: connect and challenge limits, the
// hello, the answers, and what the welcome does to the session record.

#include "tests/gateway/relay/relay_session_test_support.hpp"

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "gateway/session/session_file.hpp"
#include "tests/support/silent_server.hpp"

#include <fstream>
#include <sstream>

namespace wexo::gateway::testing {
namespace relay_session_test {

using namespace std::chrono_literals;
using wexo::testing::request_frames;

// Serves both as an opening frame and as an answer to the hello. Tests that only look at the hello
// use it to bring the session to a quick end, and its code and message show up again in the
// failure as "(DENIED): no".
const char* const kRejected = R"({"type":"event","event":"gateway.error","payload":{"code":"DENIED","message":"no"}})";

// Gives the first recorded hello, or a null value when none arrived. Callers first wait for the
// session to end, so the hello has been recorded by the time they ask.
Json hello_of(const ScriptedRelayServer& server) {
  auto hellos = request_frames(server.frames(), "gateway.hello");
  return hellos.empty() ? Json() : hellos.front();
}

// The clock is manual, so the test first waits until the session sleeps towards start + 10s and
// only then advances. Advancing earlier would let the session compute its deadline from the moved
// clock, and the single step of 10s would no longer reach it.
TEST_F(RelaySessionTest, SilentServerFailsOnTheChallengeDeadline) {
  serve({.opening = ScriptedRelayOptions::Opening::silent});
  const auto start_time = clock.steady_now();
  start();
  ASSERT_TRUE(wait_for_deadline(start_time + 10s));
  clock.advance(10s);
  EXPECT_EQ(failure(), "server did not send a Gateway challenge in time");
}

// No ScriptedRelayServer exists here, so the URL has to be passed to start(), which would
// otherwise ask the null `server` for one. The limit on the upgrade is 15s, separate from the 10s
// allowed for the challenge once the connection is open.
TEST_F(RelaySessionTest, UpgradeThatNeverCompletesFailsAfterFifteenSeconds) {
  wexo::testing::SilentServer silent;
  const auto start_time = clock.steady_now();
  config.server_url = "http://127.0.0.1:" + std::to_string(silent.port());
  start("ws://127.0.0.1:" + std::to_string(silent.port()) + "/v1/agent-gateway/connect");
  ASSERT_TRUE(wait_for_deadline(start_time + 15s));
  clock.advance(15s);
  EXPECT_EQ(failure(), "Agent Gateway WebSocket connection timed out");
}

// The frame is a well-formed gateway error, yet its DENIED code does not reach the failure text:
// before the challenge, the session reports only that the challenge is missing.
TEST_F(RelaySessionTest, ErrorBeforeTheChallengeIsAMissingChallenge) {
  serve({.opening = ScriptedRelayOptions::Opening::frame, .opening_frame = kRejected});
  start();
  EXPECT_EQ(failure(), "server must send a Gateway challenge after WebSocket upgrade");
}

// Three ways an answer can fall short: an explicit error, a valid frame of the wrong kind, and an
// accepting response whose payload holds nothing but a gateway id. Each has its own failure text,
// so the cases cannot stand in for one another.
TEST_F(RelaySessionTest, AnswersToTheHello) {
  struct Case {
    std::string answer;
    std::string failure;
  };
  const std::vector<Case> cases{
      {kRejected, "server rejected the Agent Gateway (DENIED): no"},
      {wexo::testing::heartbeat_frame(kSessionId), "server must send welcome after agent gateway hello"},
      {R"({"type":"res","id":"gateway.hello","ok":true,"payload":{"gatewayId":"gw"}})",
       "invalid gateway.hello payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    serve_answer(c.answer);
    start();
    EXPECT_EQ(failure(), c.failure);
    EXPECT_TRUE(server->mismatches().empty());
    // failure() has already waited for the session to end, so nothing is connected to this server
    // any more. The next round builds its own, and serve() points the configuration at it.
    server.reset();
  }
}

// With no answer scripted, the server takes the hello and stays silent.
TEST_F(RelaySessionTest, SilenceAfterTheHelloFailsOnTheWelcomeDeadline) {
  serve({});
  start();
  // The hello must be seen before the deadline is looked for. The clock has not moved, so the
  // challenge deadline and the welcome deadline are both 10s from the same instant; without this
  // wait the test could match the first one and advance into the challenge failure.
  ASSERT_TRUE(server->wait_for([](const auto& frames) { return !request_frames(frames, "gateway.hello").empty(); }));
  ASSERT_TRUE(wait_for_deadline(clock.steady_now() + 10s));
  clock.advance(10s);
  EXPECT_EQ(failure(), "server did not accept the agent gateway in time");
}

// Pairing is an outcome of its own and not a failure, so the test reads the variant directly
// instead of going through failure(). The frame's 2500 comes back as a delay of 2500 milliseconds,
// and the request id as a parsed Uuid that prints the same text.
TEST_F(RelaySessionTest, PairingRequiredEndsTheSessionWithTheRequest) {
  const std::string request = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
  serve_answer(wexo::testing::pairing_required_frame(request, "http://127.0.0.1/pair?request=x", 2500));
  start();
  RelaySessionOutcome result = finish();
  auto* pairing = std::get_if<RelaySessionOutcome::PairingRequired>(&result.kind);
  ASSERT_NE(pairing, nullptr);
  EXPECT_EQ(pairing->url, "http://127.0.0.1/pair?request=x");
  EXPECT_EQ(pairing->request_id.to_string(), request);
  EXPECT_EQ(pairing->retry_delay, 2500ms);
}

// Configured metadata is merged with the gateway's own, and the gateway's members win: "adapter"
// goes from "other" to "wexo" and "version" from "9" to "0.1.12", while "alpha" and "zeta" pass
// through. The providers keep their configured order, b before a; only the object members are
// sorted.
TEST_F(RelaySessionTest, HelloOffersFiveFeaturesAndSortedMetadata) {
  config.gateway_metadata = Json::parse(R"({"zeta":1,"adapter":"other","alpha":true,"version":"9"})");
  config.providers = {std::make_shared<GatedProvider>("b"), std::make_shared<GatedProvider>("a")};
  config.agents = {protocol::AgentDescriptor{"agent-1", "Agent One", Json()}};
  // The stored token makes the hello carry auth.deviceToken, and check_machine_proof then includes
  // that token in the message it verifies.
  record.device_token = device_token();
  record.gateway_id = kGatewayId;
  record.token_generation = 2;
  serve_answer(kRejected);
  start();
  EXPECT_EQ(failure(), "server rejected the Agent Gateway (DENIED): no");
  // The streamed front() is evaluated only when the expectation fails, which is when the list has
  // an element.
  EXPECT_TRUE(server->mismatches().empty()) << server->mismatches().front();
  const Json hello = hello_of(*server);
  const Json& params = hello.at("params");
  EXPECT_EQ(params.at("protocol"), "wexo.agent-gateway/1");
  EXPECT_EQ(params.at("auth").at("deviceToken"), device_token());
  // Neither a configured follow-up, a fallback nor a stored pairing is set, so the member is left
  // out altogether and not sent empty.
  EXPECT_FALSE(params.contains("followup"));
  const Json expected = Json::parse(R"({"adapter":"wexo","alpha":true,"zeta":1,"version":"0.1.12",
      "features":["config-sync-v1","trace-upload-v1","embedded-runtime-v1","trace.application-feedback.v1",
                  "agent.invocation-activity.v1"],
      "providers":[{"id":"b","type":"wexo-runtime"},{"id":"a","type":"wexo-runtime"}]})");
  EXPECT_EQ(params.at("metadata"), expected);
  EXPECT_EQ(params.at("agents").at(0).at("id"), "agent-1");
  // On the wire the members are in key order.
  const std::string text = json::write_json(params.at("metadata"));
  EXPECT_LT(text.find("\"adapter\""), text.find("\"alpha\""));
  EXPECT_LT(text.find("\"providers\""), text.find("\"version\""));
  EXPECT_LT(text.find("\"version\""), text.find("\"zeta\""));
}

// The monitor link appends two features after the five standard ones, which is why positions 5 and
// 6 are checked. The result of failure() is dropped: it is called to wait until the session is
// over and the hello is recorded.
TEST_F(RelaySessionTest, HelloWithAMonitorLinkOffersSevenFeatures) {
  config.live_monitor = std::make_shared<telemetry::EmbeddedMonitorLink>();
  serve_answer(kRejected);
  start();
  (void)failure();
  const Json features = hello_of(*server).at("params").at("metadata").at("features");
  ASSERT_EQ(features.size(), 7u);
  EXPECT_EQ(features.at(5), "embedded-live-monitor-v1");
  EXPECT_EQ(features.at(6), "runtime-host-metrics-v1");
}

// The first source that is set wins. With all three present the configured text is sent, without
// it the fallback, then the id of the stored pairing as text, and with none of them the hello has
// no "followup" member.
TEST_F(RelaySessionTest, FollowUpComesFromTheConfigurationThenTheFallbackThenThePairing) {
  const Uuid pairing = Uuid::parse("3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f").value();
  struct Case {
    std::optional<std::string> follow_up;
    std::optional<std::string> fallback;
    bool pairing;
    std::optional<std::string> sent;
  };
  const std::vector<Case> cases{
      {"wexo_app_first-follow-up", "fallback-token-0123456", true, "wexo_app_first-follow-up"},
      {std::nullopt, "fallback-token-0123456", true, "fallback-token-0123456"},
      {std::nullopt, std::nullopt, true, pairing.to_string()},
      {std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    config.follow_up = c.follow_up;
    config.fallback_follow_up = c.fallback;
    // The record is shared by all rounds, so a pairing from the round before must be removed or
    // the last case would still send its id.
    record.pairing.reset();
    if (c.pairing) record.pairing = PairingSummary{pairing, "http://127.0.0.1/pair"};
    serve_answer(kRejected);
    start();
    (void)failure();
    // The machine proof covers the follow-up as well, so an empty list also shows that the session
    // signed the same value it sent.
    EXPECT_TRUE(server->mismatches().empty());
    const Json params = hello_of(*server).at("params");
    if (c.sent) {
      // A missing member reads as an empty string here, which differs from each expected value and
      // so fails the comparison.
      EXPECT_EQ(params.value("followup", ""), *c.sent);
    } else {
      EXPECT_FALSE(params.contains("followup"));
    }
    server.reset();
  }
}

// Welcomes the gateway, checks the record once the loop runs, and ends the session.
class RelayWelcomeTest : public RelaySessionTest {
 protected:
  // A serve method has to be called first. An ASSERT in this helper leaves only the helper, not
  // the calling test. The message asks ended() before failure(), because failure() on a session
  // that is still running would block until its limit.
  void run_until_connected() {
    start();
    ASSERT_TRUE(wait_connected()) << (ended() ? failure() : "still running");
    EXPECT_TRUE(server->mismatches().empty());
  }
  // After the welcome, a revoked credential gives the outcome Ended and not Failed. Once this
  // returns, the session no longer runs and the test may change the record, the configuration and
  // the links for another start.
  void end_session() {
    (void)server->send_text(wexo::testing::gateway_error_frame("CREDENTIAL_REVOKED", "revoked"));
    RelaySessionOutcome result = finish();
    ASSERT_TRUE(std::holds_alternative<RelaySessionOutcome::Ended>(result.kind));
  }
};

// A welcome naming a gateway other than the stored one is refused and leaves the record as it was.
// With a follow-up configured, the same welcome is accepted and "gw-other" replaces "gw-stored".
TEST_F(RelayWelcomeTest, AnotherGatewayIdNeedsAFollowUp) {
  record.gateway_id = "gw-stored";
  record.device_token = device_token();
  record.token_generation = 4;
  serve_welcome(std::nullopt, 30000, "gw-other");
  start();
  EXPECT_EQ(failure(), "server authenticated a different agent gateway identity");
  EXPECT_EQ(record.gateway_id, "gw-stored");

  config.follow_up = "wexo_app_follow-up-text";
  serve_welcome(std::nullopt, 30000, "gw-other");
  run_until_connected();
  EXPECT_EQ(record.gateway_id, "gw-other");
  end_session();
}

// Token, generation and expiry move together: a welcome without auth leaves all three alone, and
// one with auth replaces all three, here generation 3 by 5.
TEST_F(RelayWelcomeTest, WelcomeAuthReplacesTheTokenAndItsAbsenceKeepsIt) {
  record.gateway_id = kGatewayId;
  record.device_token = device_token('a');
  record.token_generation = 3;
  record.token_expires_at = "2027-01-01T00:00:00+00:00";
  serve_welcome();
  run_until_connected();
  EXPECT_EQ(record.device_token, device_token('a'));
  EXPECT_EQ(record.token_generation, 3u);
  EXPECT_EQ(record.token_expires_at, "2027-01-01T00:00:00+00:00");
  end_session();

  serve_welcome(wexo::testing::welcome_auth(device_token('b'), 5, "2028-02-02T00:00:00+00:00"));
  // The first session's connected report is still in the log. Left there, it would satisfy
  // wait_connected() at once, before the second welcome had been handled.
  status.events.clear();
  run_until_connected();
  EXPECT_EQ(record.device_token, device_token('b'));
  EXPECT_EQ(record.token_generation, 5u);
  EXPECT_EQ(record.token_expires_at, "2028-02-02T00:00:00+00:00");
  EXPECT_EQ(record.resume_session_id->to_string(), kSessionId);
  end_session();
}

// Neither the record nor the welcome has a token. The gateway id from the welcome is already in
// the record when the session fails, so a failed start can still change the record.
TEST_F(RelayWelcomeTest, WelcomeWithoutAnyTokenFailsAndKeepsTheNewGatewayId) {
  serve_welcome();
  start();
  EXPECT_EQ(failure(), "server accepted the Gateway without a Device Token");
  EXPECT_EQ(record.gateway_id, kGatewayId);
}

// A token kept without gateway id and generation used to fail the record's save on every
// reconnect; it is saved with generation 1.
TEST_F(RelayWelcomeTest, TokenWithoutGenerationIsSavedWithGenerationOne) {
  record.device_token = device_token();
  std::vector<GatewayAuthorization> granted;
  std::mutex granted_mutex;
  // The observer is called while the session runs on the io threads, hence the mutex. It captures
  // locals by reference, so the session must be over before the test returns.
  links.authorization_observer = std::make_shared<const AuthorizationObserver>([&](const GatewayAuthorization& a) {
    std::lock_guard lock(granted_mutex);
    granted.push_back(a);
  });
  serve_welcome();
  run_until_connected();
  EXPECT_EQ(record.token_generation, 1u);
  // Reads the file itself, since a correct record in memory would not show that the save
  // succeeded.
  std::ifstream file(*config.session_file);
  std::stringstream text;
  text << file.rdbuf();
  const Json saved = json::read_json(text.str()).value();
  EXPECT_EQ(saved.at("session").at("tokenGeneration"), 1);
  EXPECT_EQ(saved.at("session").at("gatewayId"), kGatewayId);
  {
    // The inner block gives the mutex back before end_session() waits for the session, whose
    // threads may need it for the observer.
    std::lock_guard lock(granted_mutex);
    ASSERT_EQ(granted.size(), 1u);
    EXPECT_EQ(granted[0].generation, 1u);
    EXPECT_EQ(granted[0].gateway_id, kGatewayId);
  }
  end_session();
}

// A pairing and a pending app are leftovers of an unfinished setup, and a successful welcome drops
// both. The observer counts only calls without a pairing, and the session makes exactly one of
// them.
TEST_F(RelayWelcomeTest, WelcomeClearsThePairingAndThePendingApp) {
  record.pairing = PairingSummary{Uuid::new_v4(), "http://127.0.0.1/pair"};
  record.pending_app_id = std::string(kAppIdPrefix) + std::string(64, 'c');
  std::atomic<int> told_none{0};
  links.pairing_observer = std::make_shared<const PairingObserver>([&](const std::optional<PairingSummary>& p) {
    if (!p) ++told_none;
  });
  serve_welcome(wexo::testing::welcome_auth(device_token(), 1, "2028-02-02T00:00:00+00:00"));
  run_until_connected();
  EXPECT_FALSE(record.pairing);
  EXPECT_FALSE(record.pending_app_id);
  EXPECT_EQ(told_none.load(), 1);
  end_session();
}

// A guest app already in the record means the bootstrap request is not sent at all, even though
// the option is on. Without one, exactly one request goes out, and the 409 ends the session with
// no second try.
TEST_F(RelayWelcomeTest, GuestBootstrapIsSkippedWithAGuestAppAndARefusalFails) {
  config.guest_bootstrap = true;
  record.device_token = device_token();
  record.gateway_id = kGatewayId;
  record.token_generation = 1;
  record.guest_app = GuestProjectSummary{Uuid::new_v4(),
                                         std::string(kAppIdPrefix) + std::string(64, 'c'),
                                         "guest",
                                         Uuid::new_v4(),
                                         "default",
                                         "/guest/v1/chat/completions",
                                         std::string(kProjectApiKeyPrefix) + std::string(48, 'k'),
                                         std::string(kGuestClaimPrefix) + std::string(48, 'g'),
                                         "2028-01-01T00:00:00+00:00"};
  serve_welcome();
  run_until_connected();
  EXPECT_EQ(server->requests_to("/v1/guest/bootstrap"), 0u);
  end_session();

  // The device token stays in the record, so the welcome is accepted as before and the bootstrap
  // answer alone decides the result.
  record.guest_app.reset();
  serve({.answer = [](const Json&) -> std::optional<std::string> {
           return wexo::testing::welcome_frame(kGatewayId, kSessionId);
         },
         .guest_bootstrap_status = 409,
         .guest_bootstrap_body = R"({"error":"conflict"})"});
  start();
  EXPECT_EQ(failure(), "server rejected guest project bootstrap (HTTP 409)");
  EXPECT_EQ(server->requests_to("/v1/guest/bootstrap"), 1u);
}

// A 503 on the runtime configuration does not stop the session: the console still says "Status:
// connected", while the last status event is degraded and carries the reason. Quiet mode is
// switched off because the test reads the console text.
TEST_F(RelayWelcomeTest, FailingFirstSyncStillConnectsDegraded) {
  config.quiet = false;
  record.device_token = device_token();
  serve({.answer = [](const Json&) -> std::optional<std::string> {
           return wexo::testing::welcome_frame(kGatewayId, kSessionId);
         },
         .runtime_config_status = 503});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  start();
  // The result is kept and asserted only after both captures are taken back. An ASSERT here would
  // leave the test with stdout and stderr still redirected.
  const bool connected = wait_connected();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(connected);
  EXPECT_NE(err.find("Runtime configuration sync is unavailable: server rejected runtime configuration (HTTP 503)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(out.find("\nStatus: connected\n"), std::string::npos) << out;
  const auto reports = status.all<RelayStatusEvent>();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().state, RelayStatus::degraded);
  EXPECT_TRUE(reports.back().message.starts_with("Runtime configuration sync is unavailable: "))
      << reports.back().message;
  end_session();
}

}  // namespace relay_session_test
}  // namespace wexo::gateway::testing
