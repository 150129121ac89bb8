// Launch channels and launch sessions through the built program, on SQLite and on PostgreSQL: the
// channel routes with the admin key or an owner's credential, the launch route with a channel's
// public id and key, and the launch tokens as the runtime routes' authentication sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/encoding/hex.hpp"
#include "common/json/writer.hpp"
#include "common/time/rfc3339.hpp"
#include "common/time/unix_time.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/release_rows.hpp"
#include "server/runtime_extensions/runtime_caller.hpp"
#include "server/state/app_state.hpp"
#include "tests/program/support/server_program.hpp"

namespace wexo::cli {
namespace runtime_channel_routes_test {

using namespace std::chrono_literals;
using server::auth::DeploymentOperation;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Follows launch channels from creation to deletion over HTTP and checks in the same database what
// the program stored. A channel is made with created, whose answer holds the launch key; launch
// trades the public id and that key for a token; authenticate then runs the server's own check on
// the token inside the test process. This works because program and test are given the same admin
// key and pepper.
constexpr std::string_view kAdminKey = "runtime-channel-routes-admin-key-0123";
constexpr std::string_view kDeploymentId = "dep_runtime_channel_routes";
// Reaches the program through its environment and the test through digest_of and authenticate. All
// three must agree, or the digests computed here would match no stored row.
constexpr std::string_view kPepper = "runtime-channel-routes-pepper";
constexpr std::string_view kChannelBody =
    R"({"name":" n ","allowedOrigins":["HTTPS://A.example:8443//"," https://b.example "]})";

// An empty text passes as well, so callers check the length separately.
bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Runs the program with a fixed admin key and gives each test two Apps with different owners. The
// second one supplies foreign channels and a stranger's credentials.
class RuntimeChannelRoutes : public wexo::testing::ServerProgramTest {
 protected:
  RuntimeChannelRoutes() : ServerProgramTest(std::string(kAdminKey), std::string(kDeploymentId)) {}

  void prepare_home() override { home_.env().set("WEXO_API_KEY_PEPPER", std::string(kPepper)); }
  void SetUp() override {
    ServerProgramTest::SetUp();
    // With no program running after a failed or skipped base setup, creating the Apps would only
    // add misleading failures.
    if (HasFatalFailure() || IsSkipped()) return;
    demo_ = add_app("demo", "owner-1");
    other_ = add_app("other", "owner-2");
  }

  // A channel made with the admin key; the test fails unless it was 201.
  Json created(const std::string& slug = "demo", std::string_view body = kChannelBody) {
    const Answer answer = call("POST", "/v1/apps/" + slug + "/runtime-channels", std::string(body));
    EXPECT_EQ(answer.status, 201) << body << "\n" << answer.body;
    return answer.json;
  }
  // Keeps the order of the answer, so one comparison covers both which channels are listed and how
  // they are sorted.
  std::vector<std::string> listed_ids(const std::string& slug = "demo") {
    const Answer answer = call("GET", "/v1/apps/" + slug + "/runtime-channels");
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::vector<std::string> ids;
    for (const auto& channel : answer.json["channels"]) ids.push_back(channel["id"].get<std::string>());
    return ids;
  }
  // Sends no authorization: the public id and the launch key in the body are the whole proof. An
  // Origin, when the case needs one, comes in through the headers.
  Answer launch(const std::string& slug, const std::string& public_id, const std::string& key,
                const Headers& headers = {}) {
    Json body = Json::object();
    body["channelId"] = public_id;
    body["launchKey"] = key;
    return wexo::testing::call_program(io_, client_, "POST", origin() + "/" + slug + "/v1/runtime/launch",
                                       json::write_json(body), std::nullopt, headers);
  }
  static Headers from(std::string origin) { return {{"Origin", std::move(origin)}}; }

  // What the runtime routes make of a token, through the same database and pepper.
  Result<server::runtime_extensions::RuntimeCaller, server::ApiError> authenticate(const std::string& token) {
    // Builds a server state in this process from the program's own secrets and database, so a
    // token issued over HTTP can be checked without going through a runtime route.
    server::ServerConfig config;
    config.admin_key = std::string(kAdminKey);
    config.api_key_pepper = std::string(kPepper);
    server::auth::DeploymentAuthority authority;
    authority.admin_key = std::make_shared<const server::auth::AdminKey>(kAdminKey);
    const auto state = server::AppState::from_parts(std::move(config), *db_, std::move(authority));
    return io_.run(server::runtime_extensions::authenticate_runtime_request(state, token));
  }
  void expect_session_of(const std::string& token, const server::db::ProjectRecord& app) {
    auto caller = authenticate(token);
    ASSERT_TRUE(caller.has_value()) << caller.error().debug();
    // get_if gives null when the token was accepted as another kind of caller, so this tells a
    // launch session apart from, say, the admin.
    const auto* session = std::get_if<server::runtime_extensions::RuntimeCaller::LaunchSession>(&caller->kind);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->project_id, app.id);
  }
  std::int64_t sessions_of_channel(const std::string& channel_id) {
    auto rows = io_.run(db_->pool().fetch_one<std::int64_t>(
        sql::Statement::both("SELECT count(*) FROM runtime_launch_sessions WHERE channel_id = $1"),
        *Uuid::parse(channel_id)));
    EXPECT_TRUE(rows.has_value()) << rows.error().message;
    // -1 on a failed query, a number that no expected count equals.
    return rows.value_or(-1);
  }
  // Launch keys and launch tokens are both stored as this digest, under the same tag, so one
  // helper finds either kind of row.
  crypto::Sha256Digest digest_of(std::string_view secret) {
    return server::auth::tagged_sha256(server::auth::kProjectApiKeyTag, kPepper, secret);
  }

  server::db::ProjectRecord demo_;
  server::db::ProjectRecord other_;
};

TEST_P(RuntimeChannelRoutes, ACreatedChannelShowsItsKeyOnceAndStoresOriginsAsBrowsersSendThem) {
  const Json answer = created();
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer.size(), 2u) << json::write_json(answer);
  const Json& channel = answer["channel"];
  const std::string key = answer["launchKey"].get<std::string>();
  const std::string prefix = channel["launchKeyPrefix"].get<std::string>();
  // 13 characters of "wexo_channel_" and 64 hex digits make 77. The prefix of 20 that is shown
  // later therefore gives away 7 of the digits.
  EXPECT_EQ(key.size(), 77u);
  EXPECT_EQ(prefix.size(), 20u);
  EXPECT_TRUE(key.starts_with(prefix)) << key << " / " << prefix;
  EXPECT_TRUE(key.starts_with("wexo_channel_")) << key;
  EXPECT_TRUE(is_lower_hex(key.substr(13))) << key;
  EXPECT_EQ(channel["name"], "n");
  EXPECT_EQ(json::write_json(channel["allowedOrigins"]), R"(["https://a.example:8443","https://b.example"])");
  EXPECT_EQ(channel["enabled"], true);
  EXPECT_EQ(channel["projectId"], demo_.id.to_string());
  // The two ids have different uses: "id" names the channel in the management routes and
  // "publicId" in a launch.
  EXPECT_NE(channel["id"], channel["publicId"]);
  for (const char* id : {"id", "publicId"}) {
    const auto parsed = Uuid::parse(channel[id].get<std::string>());
    ASSERT_TRUE(parsed.has_value()) << channel[id];
    // Parsing and printing again gives the same text, so the ids are sent in the canonical form.
    EXPECT_EQ(parsed->to_string(), channel[id].get<std::string>());
  }
  EXPECT_EQ(channel["createdAt"], channel["updatedAt"]);
  EXPECT_TRUE(channel["createdAt"].get<std::string>().ends_with("Z")) << channel["createdAt"];

  // Stored as a digest under the project-API-key tag and pepper, never shown again.
  auto stored = io_.run(db_->pool().fetch_one<crypto::Sha256Digest>(
      sql::Statement::both("SELECT launch_key_hash FROM project_runtime_channels WHERE public_id = $1"),
      *Uuid::parse(channel["publicId"].get<std::string>())));
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(*stored, digest_of(key));
  const Answer list = call("GET", "/v1/apps/demo/runtime-channels");
  // Searches for the part after the first 20 characters, because those are the prefix, which the
  // list does show.
  EXPECT_EQ(list.body.find(key.substr(20)), std::string::npos) << list.body;
  EXPECT_EQ(list.body.find(hex_encode(ByteView(stored->data(), stored->size()))), std::string::npos);
  // The listed channel is the same, member for member, as the one returned at creation; the launch
  // key stood beside it and not inside it.
  EXPECT_EQ(json::write_json(list.json["channels"][0]), json::write_json(channel));

  // 443 is the default port of https, and browsers leave it out of the Origin header, so it is
  // dropped. The 8443 above is kept.
  const Json default_port = created("demo", R"({"name":"p","allowedOrigins":["https://a.example:443"]})");
  EXPECT_EQ(json::write_json(default_port["channel"]["allowedOrigins"]), R"(["https://a.example"])");
  const Json no_origins = created("demo", R"({"name":"bare"})");
  EXPECT_EQ(json::write_json(no_origins["channel"]["allowedOrigins"]), "[]");
  EXPECT_NE(no_origins["launchKey"], answer["launchKey"]);
}

TEST_P(RuntimeChannelRoutes, RefusesBadNamesAndOriginsWithTheFirstFault) {
  // The limit is in bytes. 43 euro signs of 3 bytes each are 129 bytes and too long, though just
  // 43 characters; 126 letters and one 2-byte "é" are 128 bytes and fit.
  std::string euros;
  for (int i = 0; i < 43; ++i) euros += "\xE2\x82\xAC";
  const std::string name128 = std::string(126, 'n') + "\xC3\xA9";
  const Json fits = created("demo", R"({"name":")" + name128 + "\"}");
  EXPECT_EQ(fits["channel"]["name"], name128);

  constexpr std::string_view kName = "channel name is invalid";
  constexpr std::string_view kNotHttp = "allowed origin must be an HTTP or HTTPS origin";
  constexpr std::string_view kInvalid = "allowed origin is invalid";
  const auto with_origins = [](std::string origins) { return R"({"name":"web","allowedOrigins":[)" + origins + "]}"; };
  struct Case {
    std::string body;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {R"({"name":")" + euros + "\"}", kName},
      {R"({"name":" \t "})", kName},
      {R"({"name":"a\tb"})", kName},
      {with_origins(R"("https://a/b")"), kNotHttp},
      {with_origins(R"("https://a?")"), kNotHttp},
      {with_origins(R"("a.example:8443")"), kNotHttp},
      {with_origins(R"("ftp://a")"), kNotHttp},
      {with_origins(R"("*")"), kNotHttp},
      {with_origins(R"("")"), kInvalid},
      {with_origins(R"("///")"), kInvalid},
      {with_origins(R"("https://ok.example","///","ftp://a")"), kInvalid},
      {with_origins(R"("https://ok.example","ftp://a","///")"), kNotHttp},
      {R"({"name":"","allowedOrigins":["///"]})", kName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Answer answer = call("POST", "/v1/apps/demo/runtime-channels", c.body);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(answer.code(), "INVALID_REQUEST");
    EXPECT_EQ(answer.message(), c.message);
  }
  // The one accepted channel is the only one listed, so no refused request left a row behind.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{fits["channel"]["id"].get<std::string>()});
}

TEST_P(RuntimeChannelRoutes, ListsAnAppsOwnChannelsNewestFirstAndDeletesOnlyThose) {
  EXPECT_EQ(call("GET", "/v1/apps/demo/runtime-channels").body, R"({"channels":[]})");
  std::vector<std::string> ids;
  // Sorting by creation time needs times that differ, hence the pause between the channels.
  for (int i = 0; i < 3; ++i) {
    ids.push_back(created()["channel"]["id"].get<std::string>());
    std::this_thread::sleep_for(5ms);  // SQLite keeps milliseconds
  }
  const std::string foreign = created("other")["channel"]["id"].get<std::string>();
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{ids[2], ids[1], ids[0]}));

  // Another App's channel is reported as not found, even to the admin, and the next check confirms
  // that it still exists in its own App.
  const Answer not_ours = call("DELETE", "/v1/apps/demo/runtime-channels/" + foreign);
  EXPECT_EQ(not_ours.status, 404) << not_ours.body;
  EXPECT_EQ(not_ours.code(), "NOT_FOUND");
  EXPECT_EQ(listed_ids("other"), std::vector<std::string>{foreign});
  const Answer removed = call("DELETE", "/v1/apps/demo/runtime-channels/" + ids[1]);
  EXPECT_EQ(removed.status, 204) << removed.body;
  EXPECT_EQ(removed.body, "");
  // Deleting a second time gives 404, so the 204 above stands for a row really removed.
  EXPECT_EQ(call("DELETE", "/v1/apps/demo/runtime-channels/" + ids[1]).status, 404);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{ids[2], ids[0]}));
}

TEST_P(RuntimeChannelRoutes, OnlyTheAdminKeyAndTheOwnersCredentialManageChannels) {
  const std::string existing = created()["channel"]["id"].get<std::string>();
  // `writes` marks the routes that a credential limited to reading must be refused on.
  struct Route {
    std::string method;
    std::string path;  // after /v1/apps/{slug}
    std::optional<std::string> body;
    bool writes;
  };
  const std::vector<Route> routes = {{"GET", "/runtime-channels", std::nullopt, false},
                                     {"POST", "/runtime-channels", std::string(kChannelBody), true},
                                     {"DELETE", "/runtime-channels/" + existing, std::nullopt, true}};
  for (const auto& route : routes) {
    SCOPED_TRACE(route.method);
    // The App does not exist, yet an anonymous caller gets 401, which does not tell whether it
    // does. The same request with the admin key gets the 404.
    const Answer anonymous = call(route.method, "/v1/apps/nowhere" + route.path, route.body, std::nullopt);
    EXPECT_EQ(anonymous.status, 401) << anonymous.body;
    EXPECT_EQ(anonymous.code(), "UNAUTHORIZED");
    EXPECT_EQ(call(route.method, "/v1/apps/nowhere" + route.path, route.body).status, 404);
    // The stranger may write, but in another owner's App, so the 403 is about ownership and not
    // about the operation.
    const Answer stranger = call(route.method, "/v1/apps/demo" + route.path, route.body,
                                 credential("owner-2", {DeploymentOperation::project_write}));
    EXPECT_EQ(stranger.status, 403) << stranger.body;
    if (route.writes) {
      const Answer reader = call(route.method, "/v1/apps/demo" + route.path, route.body,
                                 credential("owner-1", {DeploymentOperation::project_read}));
      EXPECT_EQ(reader.status, 403) << reader.body;
    }
  }
  // None of the refused calls, the DELETE of this very channel included, changed anything.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{existing});

  const Answer read = call("GET", "/v1/apps/demo/runtime-channels", std::nullopt,
                           credential("owner-1", {DeploymentOperation::project_read}));
  EXPECT_EQ(read.status, 200) << read.body;
  const std::string owner_writes = credential("owner-1", {DeploymentOperation::project_write});
  EXPECT_EQ(call("POST", "/v1/apps/demo/runtime-channels", std::string(kChannelBody), owner_writes).status, 201);
  EXPECT_EQ(call("DELETE", "/v1/apps/demo/runtime-channels/" + existing, std::nullopt, owner_writes).status, 204);

  // A body the reader refuses is refused before the credentials are looked at.
  const Answer unknown_member =
      call("POST", "/v1/apps/demo/runtime-channels", R"({"name":"n","enabled":false})", std::nullopt);
  EXPECT_GE(unknown_member.status, 400) << unknown_member.body;
  EXPECT_NE(unknown_member.status, 401) << unknown_member.body;
  // One channel at the start, one created and one deleted by the owner leave one; the refused body
  // added none.
  EXPECT_EQ(listed_ids().size(), 1u);
}

TEST_P(RuntimeChannelRoutes, ALaunchGivesAShortLivedTokenOfTheApp) {
  const Json answer = created();
  const std::string public_id = answer["channel"]["publicId"].get<std::string>();
  const std::string key = answer["launchKey"].get<std::string>();

  std::vector<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    // Rounded down to milliseconds, the precision kept in SQLite. Otherwise a start at 12.3459 s
    // could lie after a time stored as 12.345 and fail the lower bound below.
    const Timestamp before = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const Answer launched = launch("demo", public_id, key, from("https://b.example"));
    const Timestamp after = system_now();
    ASSERT_EQ(launched.status, 201) << launched.body;
    ASSERT_EQ(launched.json.size(), 1u) << launched.body;
    const Json& session = launched.json["session"];
    EXPECT_EQ(session.size(), 3u) << launched.body;
    EXPECT_EQ(session["projectSlug"], "demo");
    const std::string expires = session["expiresAt"].get<std::string>();
    EXPECT_TRUE(expires.ends_with("Z")) << expires;
    auto expiry = parse_rfc3339_lenient(expires);
    ASSERT_TRUE(expiry.has_value()) << expires;
    // A session lasts 900 seconds, 15 minutes, counted from a moment between the two clock
    // readings.
    EXPECT_GE(*expiry, before + 900s) << expires;
    EXPECT_LE(*expiry, after + 900s) << expires;

    const std::string token = session["token"].get<std::string>();
    // 12 characters of "wexo_launch_" and 64 hex digits.
    ASSERT_EQ(token.size(), 76u) << token;
    EXPECT_TRUE(token.starts_with("wexo_launch_")) << token;
    const std::string hex = token.substr(12);
    EXPECT_TRUE(is_lower_hex(hex)) << token;
    // The digits are two UUIDs without dashes, starting at 0 and 32. In each, index 12 is the
    // version digit, and index 16 holds the variant, which is one of 8, 9, a and b.
    for (const std::size_t half : {0u, 32u}) {
      EXPECT_EQ(hex[half + 12], '4') << token;  // the version
      EXPECT_NE(std::string_view("89ab").find(hex[half + 16]), std::string_view::npos) << token;
    }
    // The row holds the token's digest and the expiry shown.
    auto row = io_.run(db_->pool().fetch_one<Timestamp>(
        sql::Statement::both("SELECT expires_at FROM runtime_launch_sessions WHERE token_hash = $1"),
        digest_of(token)));
    ASSERT_TRUE(row.has_value()) << row.error().message;
    // The row is found by the digest of the token, and its expiry is the very one shown to the
    // client, with no rounding between them.
    EXPECT_EQ(*row, *expiry);
    tokens.push_back(token);
  }
  EXPECT_NE(tokens[0], tokens[1]);
  // Both tokens are checked after the second launch, so a new session does not end an earlier one
  // of the same channel.
  for (const auto& token : tokens) expect_session_of(token, demo_);
}

TEST_P(RuntimeChannelRoutes, ALaunchChecksTheKeyThenTheOrigin) {
  const Json listed = created();
  const std::string public_id = listed["channel"]["publicId"].get<std::string>();
  const std::string key = listed["launchKey"].get<std::string>();
  const std::string channel_id = listed["channel"]["id"].get<std::string>();
  // A channel without allowed origins takes a launch from any origin, or with none given.
  const Json open = created("demo", R"({"name":"open"})");
  const std::string open_id = open["channel"]["publicId"].get<std::string>();
  const std::string open_key = open["launchKey"].get<std::string>();
  const Json foreign = created("other", R"({"name":"foreign"})");
  const std::string foreign_id = foreign["channel"]["publicId"].get<std::string>();
  const std::string foreign_key = foreign["launchKey"].get<std::string>();
  // Has the right form and length, so it is refused for its value and not for its shape.
  const std::string wrong_key = "wexo_channel_" + std::string(64, '0');

  struct Case {
    const char* what;
    std::string slug;
    std::string public_id;
    std::string key;
    Headers headers;
    int status;
  };
  // A wrong key with a wrong origin gives 401 and not 403, so the key is checked first and the
  // origin is not revealed as a reason. The caller's origin is compared exactly, capitals
  // included, since the stored ones are already in the browser's form. Blanks around a header
  // value do not count in HTTP, so that case is admitted.
  const std::vector<Case> cases = {
      {"a wrong key", "demo", public_id, wrong_key, from("https://b.example"), 401},
      {"a wrong key and origin", "demo", public_id, wrong_key, from("https://evil.example"), 401},
      {"the key with a trailing space", "demo", public_id, key + " ", from("https://b.example"), 401},
      {"the channel's id for its public id", "demo", channel_id, key, from("https://b.example"), 401},
      {"another App's channel", "demo", foreign_id, foreign_key, {}, 401},
      {"an unknown App", "nowhere", public_id, key, from("https://b.example"), 404},
      {"no Origin", "demo", public_id, key, {}, 403},
      {"an origin in another letter case", "demo", public_id, key, from("https://B.example"), 403},
      {"an origin not listed", "demo", public_id, key, from("https://c.example"), 403},
      {"a listed origin with blanks", "demo", public_id, key, from(" https://b.example "), 201},
      {"the other listed origin", "demo", public_id, key, from("https://a.example:8443"), 201},
      {"no Origin on an open channel", "demo", open_id, open_key, {}, 201},
      {"any Origin on an open channel", "demo", open_id, open_key, from("https://anything.example"), 201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer answer = launch(c.slug, c.public_id, c.key, c.headers);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    const std::map<int, std::string> codes = {{201, ""}, {401, "UNAUTHORIZED"}, {403, "FORBIDDEN"}, {404, "NOT_FOUND"}};
    // A successful launch has no error code to read, so it is compared as an empty string.
    EXPECT_EQ(answer.status == 201 ? "" : answer.code(), codes.at(c.status));
  }
}

TEST_P(RuntimeChannelRoutes, SessionsEndWithTheirChannelAndExpiredOnesGoAtTheNextLaunch) {
  const Json channel = created();
  const std::string channel_id = channel["channel"]["id"].get<std::string>();
  const std::string public_id = channel["channel"]["publicId"].get<std::string>();
  const std::string key = channel["launchKey"].get<std::string>();

  // An expired session of another App, left from earlier.
  const Json foreign = created("other", R"({"name":"foreign"})");
  const std::string foreign_id = foreign["channel"]["id"].get<std::string>();
  // Written straight to the database with an expiry one second ago, since a launch through the
  // program would give it 15 minutes.
  auto stale = io_.run(db_->create_launch_session(server::db::NewLaunchSession{.id = Uuid::new_v4(),
                                                                               .project_id = other_.id,
                                                                               .channel_id = *Uuid::parse(foreign_id),
                                                                               .token_hash = digest_of("stale-token"),
                                                                               .expires_at = system_now() - 1s}));
  ASSERT_TRUE(stale.has_value()) << stale.error().debug();
  // Confirms that the expired row is there, so that its absence after the launch means it was
  // removed by it.
  EXPECT_EQ(sessions_of_channel(foreign_id), 1);

  // A launch in demo clears the expired session of the other App: the clean-up is not limited to
  // the App being launched.
  const Answer launched = launch("demo", public_id, key, from("https://b.example"));
  ASSERT_EQ(launched.status, 201) << launched.body;
  EXPECT_EQ(sessions_of_channel(foreign_id), 0);
  EXPECT_EQ(sessions_of_channel(channel_id), 1);
  const std::string token = launched.json["session"]["token"].get<std::string>();
  expect_session_of(token, demo_);

  // Deleting the channel takes its live session with it. The token accepted a moment ago is then
  // refused as Forbidden, although its 15 minutes are not over.
  ASSERT_EQ(call("DELETE", "/v1/apps/demo/runtime-channels/" + channel_id).status, 204);
  EXPECT_EQ(sessions_of_channel(channel_id), 0);
  auto refused = authenticate(token);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), server::ApiError::Kind::Forbidden);
  // With the channel gone its key is answered like a wrong one, with 401 and not 404.
  EXPECT_EQ(launch("demo", public_id, key, from("https://b.example")).status, 401);
}

// Both dialects run the same tests, so the origin, expiry and clean-up rules above have to hold on
// each database.
INSTANTIATE_TEST_SUITE_P(Dialects, RuntimeChannelRoutes,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace runtime_channel_routes_test
}  // namespace wexo::cli
