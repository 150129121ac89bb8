// Realtime sessions through the built program, on SQLite and on PostgreSQL, against the mock
// OpenAI-compatible server: POST /demo/v1/realtime/sessions issues a session token, GET
// /demo/v1/realtime admits a WebSocket with it, and the event loop answers client events, runs
// assistant turns through the profile's realtime capability and transcribes committed audio.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "common/encoding/base64.hpp"
#include "common/json/member.hpp"
#include "common/json/reader.hpp"
#include "common/net/websocket.hpp"
#include "server/db/release_rows.hpp"
#include "tests/program/support/chat_program.hpp"
#include "tests/support/raw_socket.hpp"

namespace wexo::cli {
namespace realtime_test {

using namespace chat_program;
using namespace std::chrono_literals;
using net::WebSocket;
using net::WebSocketMessage;

// Each test talks to the running program as a client would, over HTTP and WebSockets, while it
// reads and changes the same database through db_ and sets the model's answers through mock_. The
// fixture prepares a "voice" profile and an API key with realtime access; new_token turns them
// into a session token, and connect_voice turns a token into a socket whose greeting has been
// read. From there a test alternates send and next_event. Messages are taken in arrival order, so
// a reply left unread would be compared with the next expectation.
constexpr std::size_t kAudioLimit = 26'214'400;
// Used with regex_match, which must cover the whole string: "event-" and exactly 32 lower-case hex
// digits, 38 characters in all.
const std::regex kEventId("event-[0-9a-f]{32}");

// Grants nothing but the realtime permission given, so what a realtime route answers to such a key
// depends on that one value. The value is pasted in without escaping and has to be a plain word
// such as "access" or "none".
std::string key_body(const Uuid& app, std::string_view realtime) {
  return R"({"name":"rt","projectId":")" + app.to_string() +
         R"(","permissions":{"chatCompletions":"none","embeddings":"none","speech":"none","transcriptions":"none",)"
         R"("realtime":")" +
         std::string(realtime) + R"(","runtime":"none","agents":"none","project":"none"}})";
}

// Folds an answer into one string, so that a single comparison covers status, code and message. A
// refused blank model reads "400 INVALID_REQUEST invalid model"; below 400 there is no error to
// read and the status stands alone, as in "201".
std::string summary(const wexo::testing::ProgramAnswer& answer) {
  if (answer.status < 400) return std::to_string(answer.status);
  return std::to_string(answer.status) + " " + answer.code() + " " + answer.message();
}
// For refusals whose message text is not pinned down. The blank after the status is there on
// success too, so a 201 gives "201 " and not "201".
std::string status_and_code(const wexo::testing::ProgramAnswer& answer) {
  return std::to_string(answer.status) + " " + (answer.status >= 400 ? answer.code() : std::string());
}

// A separate value is needed because create_session takes an absent authorization to mean the
// realtime key; this one asks for a request with no authorization at all.
constexpr std::string_view kNoCredentials = "<no credentials>";

// Whole seconds, the fraction cut off, to match the integer expires_at of a session. Callers take
// one reading before a request and one after it and accept what lies between.
std::int64_t wall_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The test parameter is the SQL dialect the program runs on. Besides what ChatProgramTest
// provides, the fixture holds the one profile and the one key most helpers fall back on, so a test
// that revokes the key needs other credentials for any session it creates afterwards.
class Realtime : public ChatProgramTest {
 protected:
  // The HTTP request log at debug, where it shows each request's target.
  void prepare_home() override {
    ChatProgramTest::prepare_home();
    // The admission test waits for a redacted request target in the program's output. With the
    // http logger at info that line would not be there to find; the other two loggers stay at
    // info.
    home_.env().set("SPDLOG_LEVEL", "wexo=info,wexo_server=info,wexo_server::http=debug");
  }
  void SetUp() override {
    ChatProgramTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, and so does a skip.
    // Without this check the lines below would go on with a program or database that may not be
    // there.
    if (HasFatalFailure() || IsSkipped()) return;
    voice_ = add_voice_profile("voice", true);
    const Answer created = call("POST", "/v1/api-keys", key_body(demo_.id, "access"));
    ASSERT_EQ(created.status, 201) << created.body;
    // Kept with its "Bearer " prefix, as a complete authorization value, so that create_session
    // can hand it on unchanged.
    rt_key_ = "Bearer " + created.json["apiKey"]["key"].get<std::string>();
    rt_key_id_ = created.json["apiKey"]["id"].get<std::string>();
  }

  // A profile whose active version has a "realtime" capability and, when asked, a "transcription"
  // one, both on the mock connection.
  server::db::ProfileVersionRow add_voice_profile(std::string slug, bool transcription) {
    auto profile = io_.run(db_->create_profile(Uuid::new_v4(), demo_.id, slug, "Voice " + slug, std::nullopt));
    // The gtest ASSERT macros need a function returning void, and this one returns a row. An
    // exception ends the test instead, and gtest reports it as a failure.
    if (!profile) throw std::runtime_error("create_profile: " + profile.error().debug());
    return add_version(profile->id, true, transcription);
  }
  // The two flags choose the capabilities independently, and the new version's row is returned so
  // that a rollout can name its id.
  server::db::ProfileVersionRow add_version(const Uuid& profile_id, bool realtime, bool transcription) {
    server::db::NewProfileVersion version;
    if (realtime)
      version.capabilities.push_back({.kind = "realtime",
                                      .provider_type = "openai-compatible",
                                      .provider_key = "mock",
                                      .resource_id = "gpt-test",
                                      .config = Json::object()});
    if (transcription)
      version.capabilities.push_back({.kind = "transcription",
                                      .provider_type = "openai-compatible",
                                      .provider_key = "mock",
                                      .resource_id = "whisper-1",
                                      .config = Json::object()});
    // With both flags off the version still gets a chat capability. It is then a usable version
    // that cannot serve realtime, which is what the rollout test needs as its version B.
    if (!realtime && !transcription)
      version.capabilities.push_back({.kind = "chat",
                                      .provider_type = "openai-compatible",
                                      .provider_key = "mock",
                                      .resource_id = "gpt-test",
                                      .config = Json::object()});
    auto created = io_.run(db_->create_profile_version(profile_id, version));
    if (!created) throw std::runtime_error("create_profile_version: " + created.error().debug());
    return std::move(created).value();
  }

  // With the realtime key unless another authorization (or kNoCredentials) is given.
  Answer create_session(std::string_view body, std::optional<std::string> authorization = std::nullopt) {
    // The order of these two lines matters. The default is filled in first and kNoCredentials is
    // cleared second; the other way round, a cleared authorization would be replaced by the
    // realtime key and the request would not be anonymous.
    if (!authorization) authorization = rt_key_;
    if (authorization == kNoCredentials) authorization = std::nullopt;
    return call("POST", "/demo/v1/realtime/sessions", std::string(body), authorization);
  }
  // A new session of `model`; its token.
  std::string new_token(std::string_view model = "voice") {
    const Answer created = create_session(R"({"model":")" + std::string(model) + R"("})");
    EXPECT_EQ(created.status, 201) << created.body;
    // EXPECT records a failed creation but does not stop, so the caller goes on with an empty
    // token.
    return created.status == 201 ? created.json["client_secret"]["value"].get<std::string>() : "";
  }
  // The query is appended as it stands, question mark included, so a test can send a missing,
  // repeated or escaped token. A refused upgrade comes back as an error whose http_status tells
  // why.
  Result<WebSocket, net::NetError> open(const std::string& query, const std::string& slug = "demo") {
    return io_.run(
        net::connect_websocket("ws://127.0.0.1:" + std::to_string(port_) + "/" + slug + "/v1/realtime" + query));
  }
  // A socket on a new session of `model`, past its "session.created".
  WebSocket connect_voice(std::string_view model = "voice") {
    // Reading the greeting here means the first next_event in a test belongs to the first event
    // that test sends.
    auto socket = open("?token=" + new_token(model));
    if (!socket) throw std::runtime_error("connect: " + socket.error().message);
    const Json created = next_event(*socket);
    EXPECT_EQ(created["type"], "session.created");
    return *socket;
  }

  // The next message, waited for at most 30 s.
  Result<WebSocketMessage, net::NetError> next_message(WebSocket& socket) {
    // The receive runs on io_ while the test thread waits on its future. That bounds the wait: a
    // reply that does not come turns into a timed_out error and not into a test that hangs.
    auto receiving = io_.spawn(socket.receive());
    if (receiving.wait_for(30s) != std::future_status::ready) {
      return unexpected(net::NetError{net::NetErrc::timed_out, "no message within 30 s"});
    }
    return receiving.get();
  }
  // Reads one message and checks what holds for all server events: a text frame with a JSON object
  // whose event_id has the server's form. Failures are recorded without ending the test, and a
  // missing or unparsable message comes back as an empty object. A close frame fails here, so
  // tests that expect one call next_message.
  Json next_event(WebSocket& socket) {
    auto message = next_message(socket);
    if (!message) {
      ADD_FAILURE() << "receive: " << message.error().message;
      return Json::object();
    }
    EXPECT_EQ(message->kind, WebSocketMessage::Kind::text);
    auto event = json::read_json(message->data);
    EXPECT_TRUE(event && event->is_object()) << message->data;
    if (!event) return Json::object();
    const Json* id = json::find_member(*event, "event_id");
    EXPECT_TRUE(id && id->is_string() && std::regex_match(id->get<std::string>(), kEventId)) << message->data;
    return std::move(event).value();
  }
  // A failed ASSERT returns from this helper and not from the test, which then carries on with its
  // next line.
  void send(WebSocket& socket, std::string text) {
    auto sent = io_.run(socket.send_text(std::move(text)));
    ASSERT_TRUE(sent) << sent.error().message;
  }
  // "<code>: <message>" of the next event, which must be an error.
  std::string next_error(WebSocket& socket) {
    const Json event = next_event(socket);
    // Another type of event is returned as text together with its JSON, so the caller's comparison
    // fails and prints what arrived instead.
    if (event.value("type", "") != "error") return "not an error: " + json::write_json(event);
    EXPECT_EQ(event["error"]["type"], "invalid_request_error");
    return event["error"]["code"].get<std::string>() + ": " + event["error"]["message"].get<std::string>();
  }
  // write_json supplies the quotes around the text as well as any escapes, which is why the
  // literal before it ends right after the colon.
  std::string item(std::string_view text) {
    return R"({"type":"conversation.item.create","item":{"role":"user","content":[{"type":"input_text","text":)" +
           json::write_json(Json(std::string(text))) + "}]}}";
  }
  // Encodes with the standard alphabet and padding: "x" becomes "eA==". The 25 MiB limit applies
  // to the decoded bytes, not to this longer text.
  static std::string append(std::string_view bytes) {
    return R"({"type":"input_audio_buffer.append","audio":")" + base64_encode(bytes, Base64::standard) + R"("})";
  }
  // Keeps the order traces() gives, newest first, and leaves out the traces of other operations.
  std::vector<server::db::EndpointTraceListRow> realtime_traces() {
    std::vector<server::db::EndpointTraceListRow> found;
    for (auto& trace : traces()) {
      if (trace.operation == "realtime.response") found.push_back(std::move(trace));
    }
    return found;
  }
  // The whole log of the program so far.
  std::string log() const { return wexo_->out() + wexo_->err(); }

  // The version row of the "voice" profile; its profile_id lets a request name the profile by id
  // and not by slug.
  server::db::ProfileVersionRow voice_;
  std::string rt_key_;
  // Revoking goes by the key's id, so it is kept next to the key itself.
  std::string rt_key_id_;
};

TEST_P(Realtime, ASessionIsIssuedWithAClampedLifetimeAndAOneTimeToken) {
  // `expires` is a JSON fragment with its own leading comma, pasted in after the model, so that an
  // empty string leaves the member out altogether. `lifetime` is the number of seconds the session
  // should get.
  struct Case {
    std::string expires;
    std::int64_t lifetime;
  };
  // An absent or null value gives 300 seconds. Numbers are brought into the range 60 to 3600 and
  // not refused: -5, 0 and 59 become 60, 61 stays as it is, and 3601 becomes 3600.
  const std::vector<Case> cases = {{"", 300},
                                   {R"(,"expires_in_seconds":null)", 300},
                                   {R"(,"expires_in_seconds":-5)", 60},
                                   {R"(,"expires_in_seconds":0)", 60},
                                   {R"(,"expires_in_seconds":59)", 60},
                                   {R"(,"expires_in_seconds":61)", 61},
                                   {R"(,"expires_in_seconds":3601)", 3600}};
  // Lives across all the cases, so that a token repeated by a later request is noticed.
  std::set<std::string> tokens;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires);
    // The program's clock reading falls between the two taken here. With 1000 before, 1001 after
    // and a lifetime of 60, an expires_at of 1060 or 1061 is accepted, which allows for a second
    // boundary during the request.
    const std::int64_t before = wall_seconds();
    // The model is the profile's id with a blank on either side, so this also shows that the name
    // is trimmed and that an id is accepted where a slug would be.
    const Answer created = create_session(R"({"model":" )" + voice_.profile_id.to_string() + R"( ")" + c.expires + "}");
    const std::int64_t after = wall_seconds();
    ASSERT_EQ(created.status, 201) << created.body;
    std::vector<std::string> keys;
    for (const auto& [key, value] : created.json.items()) keys.push_back(key);
    // The full list is compared, so a member added to the answer fails here as much as one
    // removed.
    EXPECT_EQ(keys, (std::vector<std::string>{"client_secret", "id", "model", "object"}));
    EXPECT_EQ(created.json["object"], "realtime.session");
    EXPECT_EQ(created.json["model"], "voice") << "the profile's slug, though the request named its id";
    const Json& secret = created.json["client_secret"];
    ASSERT_EQ(secret.size(), 2u);
    ASSERT_TRUE(secret["expires_at"].is_number_integer());
    const std::int64_t expires_at = secret["expires_at"].get<std::int64_t>();
    EXPECT_GE(expires_at, before + c.lifetime);
    EXPECT_LE(expires_at, after + c.lifetime);
    const std::string token = secret["value"].get<std::string>();
    // 8 characters of "wexo_rt_" and 64 hex digits.
    ASSERT_EQ(token.size(), 72u) << token;
    EXPECT_TRUE(std::regex_match(token, std::regex("wexo_rt_[0-9a-f]{64}"))) << token;
    // The digits are two version 4 UUIDs written without dashes. The version digit of a UUID is at
    // index 12 of its 32 digits, so it is at 12 in the first and at 32 + 12 = 44 in the second,
    // both counted after the 8-character prefix.
    EXPECT_EQ(token[8 + 12], '4');
    EXPECT_EQ(token[8 + 44], '4');
    EXPECT_TRUE(tokens.insert(token).second);
    EXPECT_EQ(log().find(token), std::string::npos) << "the token is never logged";
  }
}

TEST_P(Realtime, SessionRequestsAreCheckedBeforeAnythingIsStored) {
  // Sent without credentials and still a 400: the model is checked before the caller is. The next
  // request has a good model, and there the missing credentials show as 401.
  EXPECT_EQ(summary(create_session(R"({"model":"   "})", std::string(kNoCredentials))),
            "400 INVALID_REQUEST invalid model");
  EXPECT_EQ(summary(create_session(R"({"model":"voice"})", std::string(kNoCredentials))),
            "401 UNAUTHORIZED authentication required");
  EXPECT_EQ(summary(create_session(R"({"model":")" + std::string(129, 'm') + R"("})")),
            "400 INVALID_REQUEST invalid model");
  const Answer no_realtime = call("POST", "/v1/api-keys", key_body(demo_.id, "none"));
  ASSERT_EQ(no_realtime.status, 201);
  EXPECT_EQ(status_and_code(create_session(R"({"model":"voice"})",
                                           "Bearer " + no_realtime.json["apiKey"]["key"].get<std::string>())),
            "403 endpoint_access_denied");
  EXPECT_EQ(status_and_code(create_session(R"({"model":"helper"})")), "403 agent_access_denied")
      << "helper has no realtime capability";
  // The same profile that gave the API key a 403 gives the admin a 404, so the refusal depends on
  // who is asking.
  EXPECT_EQ(status_and_code(create_session(R"({"model":"helper"})", admin())), "404 NOT_FOUND");
  auto count =
      io_.run(db_->pool().fetch_one<std::int64_t>(sql::Statement::both("SELECT COUNT(*) FROM realtime_sessions")));
  ASSERT_TRUE(count) << count.error().debug();
  // Counts the whole table. None of the requests above was accepted, so a single row would mean
  // that a refused request had been stored.
  EXPECT_EQ(*count, 0);
}

TEST_P(Realtime, ACreationPurgesTheExpiredSessionsOfEveryApp) {
  const auto other = add_app("other", "owner-2");
  const auto other_profile = io_.run(db_->create_profile(Uuid::new_v4(), other.id, "voice", "Voice", std::nullopt));
  ASSERT_TRUE(other_profile);
  for (int minutes : {5, -5}) {  // the expired one last: each insert purges first
    server::db::NewRealtimeSession row{
        .id = Uuid::new_v4(),
        .project_id = other.id,
        .profile_id = other_profile->id,
        .api_key_id = std::nullopt,
        .token_hash = {},
        .expires_at = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) +
                      std::chrono::minutes(minutes)};
    // Gives the two rows different hashes: the first byte is 15 for the row that expires in five
    // minutes and 5 for the expired one.
    row.token_hash[0] = static_cast<std::uint8_t>(minutes + 10);
    auto stored = io_.run(db_->insert_realtime_session(row));
    ASSERT_TRUE(stored) << stored.error().debug();
  }
  // On a failed query the count is -1, which equals neither of the counts expected below.
  const auto other_count = [&] {
    auto n = io_.run(db_->pool().fetch_one<std::int64_t>(
        sql::Statement::both("SELECT COUNT(*) FROM realtime_sessions WHERE project_id = $1"), other.id));
    EXPECT_TRUE(n) << n.error().debug();
    return n ? *n : -1;
  };
  // Shows that the expired row is still there, so that its absence two lines further down can be
  // put down to new_token, which creates a session for the demo App and not for this one.
  EXPECT_EQ(other_count(), 2);
  new_token();
  EXPECT_EQ(other_count(), 1) << "only the expired row of the other App went";
}

TEST_P(Realtime, AdmissionChecksTheQueryAndTheUpgradeBeforeTheTokenAndRefusesWhatNoLongerHolds) {
  const auto other = add_app("other", "owner-1");
  const std::string token = new_token();
  // This socket stays open for the rest of the test, and its session id is used below to keep its
  // row out of the mass expiry.
  auto socket = open("?token=" + token);
  ASSERT_TRUE(socket) << socket.error().message;
  const Json created = next_event(*socket);
  EXPECT_EQ(created["type"], "session.created");
  ASSERT_TRUE(created["session"]["expires_at"].is_number_integer());
  EXPECT_EQ(json::write_json(created["session"]["modalities"]), R"(["text","audio"])");
  EXPECT_EQ(created["session"]["object"], "realtime.session");
  const std::string session_id = created["session"]["id"].get<std::string>();

  struct Refusal {
    std::string query;
    std::string slug;
    int status;
  };
  // The token is good in the first two rows, but it belongs to demo: another App answers 401 and
  // an unknown one 404. "%20" decodes to a blank before the token, which is not trimmed away,
  // hence 401. A query with no token, or with two, is malformed and gives 400, even when both
  // copies are the valid one.
  const std::vector<Refusal> refusals = {{"?token=" + token, "other", 401},
                                         {"?token=" + token, "nobody", 404},
                                         {"?token=%20" + token, "demo", 401},
                                         {"?token=wexo_rt_0123", "demo", 401},
                                         {"", "demo", 400},
                                         {"?token=" + token + "&token=" + token, "demo", 400}};
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.slug + r.query);
    auto refused = open(r.query, r.slug);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().http_status, r.status);
  }
  // A plain GET is refused before the App is looked up (an unknown App would be 404).
  const Answer plain = call("GET", "/nobody/v1/realtime?token=" + token, std::nullopt, std::nullopt);
  EXPECT_NE(plain.status, 404);
  EXPECT_GE(plain.status, 400);

  // The upgrade chooses none of the offered subprotocols.
  auto raw = wexo::testing::RawConnection::connect(port_);
  // Written by hand on a raw connection, so that the request can offer subprotocols and the head
  // of the answer can be read as it was sent.
  ASSERT_TRUE(raw.send_all("GET /demo/v1/realtime?token=" + token +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           "Sec-WebSocket-Protocol: realtime, openai-beta.realtime-v1\r\n\r\n"));
  const std::string head = raw.read_until("\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
  EXPECT_EQ(head.find("Sec-WebSocket-Protocol"), std::string::npos) << head;
  // Header names may be written in either letter case while find compares exactly, so both usual
  // spellings are looked for.
  EXPECT_EQ(head.find("sec-websocket-protocol"), std::string::npos) << head;

  // The request log shows the route without the token.
  EXPECT_TRUE(wexo_->wait_for_out("/demo/v1/realtime?token=[REDACTED]") ||
              wexo_->wait_for_err("/demo/v1/realtime?token=[REDACTED]"))
      << log();
  // Comes after the wait above on purpose: once a redacted target has appeared, the log is known
  // to contain such requests, and the absence of the token means something.
  EXPECT_EQ(log().find(token), std::string::npos);

  // An expired session, a revoked key and a disabled App no longer admit.
  const std::string expiring = new_token();
  auto expired = io_.run(db_->pool().execute(
      sql::Statement::both("UPDATE realtime_sessions SET expires_at = $1 WHERE id <> $2"),
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) - std::chrono::seconds(1),
      Uuid::parse(session_id).value()));
  ASSERT_TRUE(expired) << expired.error().debug();
  auto late = open("?token=" + expiring);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().http_status, 401);
  // Issued after the update, so its own expiry still lies ahead and the refusals below have other
  // causes.
  const std::string fresh = new_token();
  // The App is changed by another process (this test's own connection): the program keeps what it
  // read of an App for up to a second, so the change shows once that has passed.
  const auto kept_reads_fade = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); };
  auto disabled = io_.run(db_->update_project(demo_.id, server::db::ProjectUpdate{.enabled = false}));
  ASSERT_TRUE(disabled) << disabled.error().debug();
  kept_reads_fade();
  auto off = open("?token=" + fresh);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().http_status, 403);
  auto enabled = io_.run(db_->update_project(demo_.id, server::db::ProjectUpdate{.enabled = true}));
  ASSERT_TRUE(enabled) << enabled.error().debug();
  kept_reads_fade();
  // The same token is admitted once the App is enabled again, which shows that the 403 came from
  // the App's state and had not used up or ended the session.
  ASSERT_TRUE(open("?token=" + fresh));
  // Revoked through the program itself, unlike the App's change above, and the very next upgrade
  // is refused without a pause.
  ASSERT_EQ(call("POST", "/v1/api-keys/" + rt_key_id_ + "/revoke").status, 200);
  auto revoked = open("?token=" + fresh);
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().http_status, 401);
}

TEST_P(Realtime, AnOpenSocketClosesWhenItsKeyIsRevokedOrItsSessionExpires) {
  WebSocket revoked = connect_voice();
  // One answered event before the revocation proves that the socket works, so the close further
  // down is the effect of the revocation.
  send(revoked, R"({"type":"response.cancel"})");
  EXPECT_EQ(next_event(revoked)["type"], "response.cancelled");
  ASSERT_EQ(call("POST", "/v1/api-keys/" + rt_key_id_ + "/revoke").status, 200);
  // The same event as before, but now the answer is a close frame with code 1008, the WebSocket
  // code for a policy violation, in place of "response.cancelled".
  send(revoked, R"({"type":"response.cancel"})");
  auto closed = next_message(revoked);
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_EQ(closed->kind, WebSocketMessage::Kind::close) << closed->data;
  EXPECT_EQ(closed->close_code, 1008);

  // An admin's session, whose expiry is moved to two seconds from now before the socket opens.
  const Answer created = create_session(R"({"model":"voice"})", admin());
  ASSERT_EQ(created.status, 201) << created.body;
  // A request cannot ask for less than 60 seconds, so the row is changed directly to keep the test
  // short. The socket has to be opened before the two seconds are over.
  auto moved = io_.run(db_->pool().execute(
      sql::Statement::both("UPDATE realtime_sessions SET expires_at = $1 WHERE id = $2"),
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) + std::chrono::seconds(2),
      Uuid::parse(created.json["id"].get<std::string>()).value()));
  ASSERT_TRUE(moved) << moved.error().debug();
  auto expiring = open("?token=" + created.json["client_secret"]["value"].get<std::string>());
  ASSERT_TRUE(expiring) << expiring.error().message;
  EXPECT_EQ(next_event(*expiring)["type"], "session.created");
  // Nothing is sent first: the program closes the socket by itself when the session expires, well
  // within the 30 seconds next_message allows.
  auto ended = next_message(*expiring);
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->kind, WebSocketMessage::Kind::close) << ended->data;
  EXPECT_EQ(ended->close_code, 1008);
}

TEST_P(Realtime, ClientEventsAreAnsweredOneByOne) {
  WebSocket socket = connect_voice();
  // A ping is answered with the same error event as a binary frame, and the socket stays usable
  // after both.
  ASSERT_TRUE(io_.run(socket.send_ping("hi")));
  EXPECT_EQ(next_error(socket), "invalid_event: Realtime events must be JSON text messages.");
  ASSERT_TRUE(io_.run(socket.send_binary("{}")));
  EXPECT_EQ(next_error(socket), "invalid_event: Realtime events must be JSON text messages.");
  // The first three are valid JSON but not objects, and they get the same error as text after the
  // object or an object left open.
  for (const char* text : {"[1]", "\"x\"", "7", "{} x", "{"}) {
    send(socket, text);
    EXPECT_EQ(next_error(socket), "invalid_event: Realtime event is not valid JSON.") << text;
  }
  // Event types are matched with their letter case, and a type that is a number or absent counts
  // as unknown, not as invalid JSON.
  for (const char* text : {R"({"type":"Session.update"})", R"({"type":7})", R"({})"}) {
    send(socket, text);
    EXPECT_EQ(next_error(socket), "unknown_event: Unsupported realtime event type.") << text;
  }
  // The session settings come back as they were sent, apart from the order of the members, which
  // are written sorted. The client's own event_id is not echoed: the answer has one made by the
  // server.
  send(socket, R"({"type":"session.update","event_id":"mine","session":{"z":1,"a":[null]}})");
  const Json updated = next_event(socket);
  EXPECT_EQ(updated["type"], "session.updated");
  EXPECT_EQ(json::write_json(updated["session"]), R"({"a":[null],"z":1})");
  EXPECT_NE(updated["event_id"], "mine");
  // An update without a session is accepted and reported as an empty one.
  send(socket, R"({"type":"session.update"})");
  EXPECT_EQ(json::write_json(next_event(socket)["session"]), "{}");

  // In the first item the blank text decides and the usable "later" behind it is not tried. The
  // others have a content that is not an array, a role that is not a string, and no item at all.
  const std::vector<std::string> refused = {
      R"({"type":"conversation.item.create","item":{"role":"user","content":[{"text":"  "},{"text":"later"}]}})",
      R"({"type":"conversation.item.create","item":{"role":"user","content":"hi"}})",
      R"({"type":"conversation.item.create","item":{"role":7,"content":[{"text":"hi"}]}})",
      R"({"type":"conversation.item.create"})"};
  for (const std::string& text : refused) {
    send(socket, text);
    EXPECT_EQ(next_error(socket), "invalid_item: Conversation item must contain a text message.") << text;
  }
  // Also proves that the refused items above left nothing in the conversation: had one been kept,
  // this would have started a turn.
  send(socket, R"({"type":"response.create"})");
  EXPECT_EQ(next_error(socket), "response_failed: a conversation item is required before response.create");
  EXPECT_TRUE(realtime_traces().empty());

  // The echoed item keeps the blanks exactly as sent, while the model's request further down has
  // "hi" trimmed.
  const std::string hi = item("  hi  ");
  send(socket, hi);
  const Json created = next_event(socket);
  EXPECT_EQ(created["type"], "conversation.item.created");
  EXPECT_EQ(json::write_json(created["item"]), json::write_json(json::read_json(hi).value()["item"]));
  // A text that is not a string is passed over and the next part is used, where a transcript
  // serves as well as a text. The model gets it as "said".
  send(
      socket,
      R"({"type":"conversation.item.create","item":{"role":"system","content":[{"text":5},{"transcript":" said "}]}})");
  EXPECT_EQ(next_event(socket)["type"], "conversation.item.created");

  mock_.script(MockRoute::chat_completions,
               {.body = R"({"choices":[{"message":{"role":"assistant","content":"ok"}}],"usage":{"total_tokens":3}})"});
  send(socket, R"({"type":"response.create","response":{"ignored":true}})");
  std::vector<Json> events;
  // One turn is four events: created, one delta, the finished text, and done. The scripted reply
  // arrives whole, so there is a single delta.
  for (int n = 0; n < 4; ++n) events.push_back(next_event(socket));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["type"], "response.created");
  EXPECT_EQ(events[0]["response"]["status"], "in_progress");
  EXPECT_EQ(events[1]["type"], "response.output_text.delta");
  EXPECT_EQ(events[1]["delta"], "ok");
  EXPECT_EQ(events[2]["type"], "response.output_text.done");
  EXPECT_EQ(events[2]["text"], "ok");
  EXPECT_EQ(events[3]["type"], "response.done");
  EXPECT_EQ(events[3]["response"]["status"], "completed");
  const Json id = events[0]["response"]["id"];
  EXPECT_TRUE(std::regex_match(id.get<std::string>(), std::regex("resp-[0-9a-f]{32}")));
  EXPECT_EQ(events[1]["response_id"], id);
  EXPECT_EQ(events[2]["response_id"], id);
  EXPECT_EQ(events[3]["response"]["id"], id);
  const auto sent = mock_.requests_to(MockRoute::chat_completions);
  ASSERT_EQ(sent.size(), 1u);
  // Both items reach the model in the order they were created; the system message is not moved to
  // the front.
  EXPECT_EQ(json::write_json(json::read_json(sent[0].body).value()["messages"]),
            R"([{"content":"hi","role":"user"},{"content":"said","role":"system"}])");

  // The assistant's reply is part of the next turn.
  send(socket, R"({"type":"response.create"})");
  // Reads the second turn to its end, so that its trace can be looked up and later replies are not
  // mixed with its events.
  for (int n = 0; n < 4; ++n) next_event(socket);
  ASSERT_TRUE(mock_.wait_for_requests(2));
  const auto again = mock_.requests_to(MockRoute::chat_completions);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(json::write_json(json::read_json(again[1].body).value()["messages"][2]),
            R"({"content":"ok","role":"assistant"})")
      << again[1].body;
  const auto traced = realtime_traces();
  ASSERT_EQ(traced.size(), 2u);
  EXPECT_EQ(traced[0].status, "completed");
  // The newest trace comes first. Its three messages are "hi", "said" and the assistant's "ok";
  // the first turn had two.
  EXPECT_EQ(json::write_json(traced[0].request), R"({"messageCount":3})");

  // Cancelling with no turn running is answered like any other cancel, which other tests rely on
  // as a simple round trip.
  send(socket, R"({"type":"response.cancel"})");
  EXPECT_EQ(next_event(socket)["type"], "response.cancelled");
  send(socket, R"({"type":"input_audio_buffer.clear"})");
  EXPECT_EQ(next_event(socket)["type"], "input_audio_buffer.cleared");
  ASSERT_TRUE(io_.run(socket.close()));
}

TEST_P(Realtime, AudioIsBufferedUpTo25MiBAndKeptWhenNoTranscriptionCanRun) {
  add_voice_profile("plain", false);
  WebSocket socket = connect_voice("plain");
  // An accepted append gets no reply, and waiting for silence would be slow. A cancel is sent
  // after the appends instead: if its answer is the next event, nothing was sent for them.
  const auto answered_next = [&](std::string_view what) {
    send(socket, R"({"type":"response.cancel"})");
    EXPECT_EQ(next_event(socket)["type"], "response.cancelled") << what;
  };
  send(socket, R"({"type":"input_audio_buffer.commit"})");
  EXPECT_EQ(next_error(socket), "empty_audio_buffer: Audio buffer is empty.");
  for (const char* text :
       {R"({"type":"input_audio_buffer.append"})", R"({"type":"input_audio_buffer.append","audio":7})"}) {
    send(socket, text);
    EXPECT_EQ(next_error(socket), "invalid_audio: input_audio_buffer.append requires audio.") << text;
  }
  // "YQ==" is the proper form for "a". Refused are the forms lacking one or both padding
  // characters, a leading blank, the URL alphabet with "-" and "_", and "YR==", where the bits
  // left over after the last byte are not zero.
  for (const char* audio : {"YQ", "YQ=", " YQ==", "-_8=", "YR=="}) {
    send(socket, R"({"type":"input_audio_buffer.append","audio":")" + std::string(audio) + R"("})");
    EXPECT_EQ(next_error(socket), "invalid_audio: Audio buffer is invalid or exceeds 25 MiB.") << audio;
  }
  // 26,214,400 / 4 = 6,553,600 bytes, so four appends fill the buffer to the last byte, and the
  // single "x" below is one too many.
  const std::string quarter(kAudioLimit / 4, 'p');
  for (int n = 0; n < 4; ++n) send(socket, append(quarter));
  // An empty string is valid audio of no bytes and is accepted even with the buffer full.
  send(socket, R"({"type":"input_audio_buffer.append","audio":""})");
  answered_next("appends within the limit are not answered");
  send(socket, append("x"));
  EXPECT_EQ(next_error(socket), "invalid_audio: Audio buffer is invalid or exceeds 25 MiB.");
  // Committed twice because the first refusal must not empty the buffer; if it did, the second
  // would report "empty_audio_buffer".
  for (int attempt = 0; attempt < 2; ++attempt) {
    send(socket, R"({"type":"input_audio_buffer.commit"})");
    EXPECT_EQ(next_error(socket), "transcription_unavailable: This profile does not have a transcription capability.")
        << "the audio stays buffered";
  }
  send(socket, R"({"type":"input_audio_buffer.clear"})");
  EXPECT_EQ(next_event(socket)["type"], "input_audio_buffer.cleared");
  send(socket, R"({"type":"input_audio_buffer.commit"})");
  EXPECT_EQ(next_error(socket), "empty_audio_buffer: Audio buffer is empty.");
}

TEST_P(Realtime, CommittedAudioIsTranscribedAsRawPcmAndJoinsTheConversation) {
  WebSocket socket = connect_voice();
  // Scripted answers are used in order: the first commit gets the transcript and the second the
  // status 500.
  mock_.script(MockRoute::audio_transcriptions, {.body = R"({"text":" heard you "})"});
  mock_.script(MockRoute::audio_transcriptions, {.status = 500, .body = R"({"error":{"message":"down"}})"});
  // Two appends before one commit end up in a single upload, "pcm-bytes", joined in the order
  // sent.
  send(socket, append("pcm-"));
  send(socket, append("bytes"));
  send(socket, R"({"type":"input_audio_buffer.commit"})");
  const Json heard = next_event(socket);
  EXPECT_EQ(heard["type"], "conversation.item.input_audio_transcription.completed");
  EXPECT_EQ(heard["transcript"], " heard you ");
  auto uploads = mock_.requests_to(MockRoute::audio_transcriptions);
  ASSERT_EQ(uploads.size(), 1u);
  // A part that is missing comes back empty, so the comparison on it fails with a readable
  // message.
  const auto part = [](const wexo::testing::RecordedRequest& upload, std::string_view name) {
    for (const auto& p : upload.multipart) {
      if (p.name == name) return p;
    }
    return net::MultipartPart{};
  };
  ASSERT_EQ(uploads[0].multipart.size(), 2u) << "file and model, no language";
  EXPECT_EQ(part(uploads[0], "file").filename, "realtime.pcm");
  EXPECT_EQ(part(uploads[0], "file").content_type, "audio/pcm");
  EXPECT_EQ(part(uploads[0], "file").data, "pcm-bytes");
  EXPECT_EQ(part(uploads[0], "model").data, "whisper-1");

  // A failed transcription consumes the audio.
  send(socket, append("lost"));
  send(socket, R"({"type":"input_audio_buffer.commit"})");
  // Just the code is fixed here; the detail after it is left open.
  EXPECT_TRUE(next_error(socket).starts_with("transcription_failed: "));
  send(socket, R"({"type":"input_audio_buffer.commit"})");
  EXPECT_EQ(next_error(socket), "empty_audio_buffer: Audio buffer is empty.");
  // The transcript is a user message of the conversation; nothing is traced for it.
  send(socket, R"({"type":"response.create"})");
  EXPECT_EQ(next_event(socket)["type"], "response.created");
  for (int rest = 0; rest < 3; ++rest) next_event(socket);
  const auto sent = mock_.requests_to(MockRoute::chat_completions);
  ASSERT_EQ(sent.size(), 1u);
  // The transcript keeps its outer blanks, unlike a typed item, whose text is trimmed. The audio
  // of the failed transcription is not there.
  EXPECT_EQ(json::write_json(json::read_json(sent[0].body).value()["messages"]),
            R"([{"content":" heard you ","role":"user"}])");
  // As many traces in total as there are realtime responses, so the transcriptions added none.
  EXPECT_EQ(traces().size(), realtime_traces().size());

  // 25 MiB pass whole; the byte that would exceed them is refused and the buffer kept.
  const std::string quarter(kAudioLimit / 4, 'p');
  for (int n = 0; n < 4; ++n) send(socket, append(quarter));
  send(socket, append("x"));
  EXPECT_EQ(next_error(socket), "invalid_audio: Audio buffer is invalid or exceeds 25 MiB.");
  send(socket, R"({"type":"input_audio_buffer.commit"})");
  EXPECT_EQ(next_event(socket)["type"], "conversation.item.input_audio_transcription.completed");
  uploads = mock_.requests_to(MockRoute::audio_transcriptions);
  // The three uploads are the one heard, the one that failed and this one, so the large one is at
  // index 2. Its exact size shows that the refused "x" did not get in.
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(part(uploads[2], "file").data.size(), kAudioLimit);
}

TEST_P(Realtime, TheCallersUserChoosesTheVersionASessionIsAdmittedWith) {
  // Version A has the realtime (and transcription) capability, version B neither; half each.
  auto profile = io_.run(db_->create_profile(Uuid::new_v4(), demo_.id, "split", "Split", std::nullopt));
  ASSERT_TRUE(profile);
  const auto a = add_version(profile->id, true, true);
  const auto b = add_version(profile->id, false, false);
  // Equal weights, so that about half of the user names fall on each version.
  auto rolled = io_.run(db_->set_profile_rollout(profile->id, {{a.id, 5000}, {b.id, 5000}}));
  ASSERT_TRUE(rolled) << rolled.error().debug();
  // A `user` whose rollout choice is A, and one whose choice is B, found by asking the resolution.
  std::optional<std::string> on_a;
  std::optional<std::string> on_b;
  // Tries up to 200 names and stops as soon as there is one for each version.
  for (int n = 0; n < 200 && (!on_a || !on_b); ++n) {
    const std::string user = " user-" + std::to_string(n);  // sent as it is, the spaces included
    // Asks for the realtime capability directly. A profile in return means the user falls on A; an
    // error means B, which lacks the capability.
    auto resolved = io_.run(db_->resolve_invocation_profile(demo_.id, "split", std::nullopt, "realtime", user));
    (resolved ? on_a : on_b) = user;
  }
  ASSERT_TRUE(on_a && on_b);
  // Repeated to show that the choice depends on the user and not on chance: the same name gives
  // the same result all five times.
  for (int n = 0; n < 5; ++n) {
    const Answer admitted = create_session(R"({"model":"split","user":")" + *on_a + R"("})");
    EXPECT_EQ(admitted.status, 201) << admitted.body;
    const Answer refused = create_session(R"({"model":"split","user":")" + *on_b + R"("})");
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(refused.json["error"]["code"], "agent_access_denied");
  }
}

// Runs each TEST_P of the fixture once per dialect, and program_dialect_name provides the suffix
// that tells the two runs apart.
INSTANTIATE_TEST_SUITE_P(Dialects, Realtime, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace realtime_test
}  // namespace wexo::cli
