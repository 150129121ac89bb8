// The Console's sign-in and runtime API proxy in the built program: the link `wexo` prints signs
// in once, and only signed-in, same-origin requests from this machine reach the Server's routes.
#include <gtest/gtest.h>

#include <regex>

#include "common/json/reader.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/support/raw_http.hpp"

namespace wexo::testing {
namespace console_proxy_program_test {

// The fixture for these tests: SetUp starts the program through the base class and keeps the
// printed token in token_, sign_in spends that token, session reduces the answer to a cookie
// value, and runtime sends requests under /api/runtime with whatever headers a test gives it.
// SetUp runs before each test, so token_ is read anew for each one.
class ConsoleProxyProgram : public ServerProgramTest {
 protected:
  ConsoleProxyProgram() : ServerProgramTest("console-proxy-admin-key-0123456789", "dep_console_proxy") {}

  void SetUp() override {
    ServerProgramTest::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so it is
    // checked here before wexo_ is used.
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(wexo_->wait_for_out("Wexo Console: ")) << wexo_->out();
    std::smatch match;
    // std::smatch keeps iterators into the searched string, so the output is held in a named
    // variable that outlives both uses of match.
    const std::string out = wexo_->out();
    // Group 1 stops before the slash, because an origin has no trailing slash. Group 2 takes
    // exactly 64 lowercase hex digits, and the newline after it rules out a longer token.
    ASSERT_TRUE(std::regex_search(out, match, std::regex("Wexo Console: (\\S+)/#console_token=([0-9a-f]{64})\n")))
        << out;
    EXPECT_EQ(match[1].str(), origin());
    token_ = match[2].str();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Posts the token as JSON with the Console's own origin and no cookie. The answer is returned
  // unjudged, so a test can use this for refused tokens too. The token goes into the JSON
  // unescaped, so it must hold no quotes or backslashes.
  RawHttpAnswer sign_in(const std::string& token) {
    return raw_http(port_, {.method = "POST",
                            .target = "/api/console/session",
                            .headers = {{"content-type", "application/json"}, {"origin", origin()}},
                            .body = R"({"token":")" + token + R"("})"});
  }
  // Signs in with the printed token; the cookie header value of the session.
  std::string session() {
    // This spends token_, so a test can call session() once; a second sign-in with the same token
    // gets 401. The check below is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    const RawHttpAnswer answer = sign_in(token_);
    EXPECT_EQ(answer.status, 204) << answer.body;
    const std::string set_cookie = answer.header("set-cookie").value_or("");
    // Cuts the attributes off: "wexo_console_session=ab12; HttpOnly; ..." becomes
    // "wexo_console_session=ab12", the form a Cookie header takes. Without a set-cookie header the
    // result is an empty string.
    return set_cookie.substr(0, set_cookie.find(';'));
  }
  // Adds no cookie, origin or other header of its own, so a test controls exactly which proof of
  // sign-in and of same origin a request carries.
  RawHttpAnswer runtime(std::string method, std::string target,
                        std::vector<std::pair<std::string, std::string>> headers, std::string body = "") {
    return raw_http(port_, {.method = std::move(method),
                            .target = std::move(target),
                            .headers = std::move(headers),
                            .body = std::move(body)});
  }

  std::string token_;
};

// Returns the text at error.message. A body that is not JSON, or lacks either key, comes back
// whole in angle brackets, so a failed comparison shows what was received instead.
std::string message(const RawHttpAnswer& answer) {
  auto body = json::read_json(answer.body);
  if (!body || !body->contains("error")) return "<" + answer.body + ">";
  const Json& error = (*body)["error"];
  return error.contains("message") ? error["message"].get<std::string>() : "<" + answer.body + ">";
}

TEST_P(ConsoleProxyProgram, ThePrintedLinkSignsInOnceWithAStrictHttpOnlyCookie) {
  const RawHttpAnswer first = sign_in(token_);
  ASSERT_EQ(first.status, 204) << first.body;
  const std::string set_cookie = first.header("set-cookie").value_or("");
  // regex_match must cover the whole header, so an added, missing or reordered attribute fails the
  // test as well as a value that is not 64 hex digits.
  EXPECT_TRUE(
      std::regex_match(set_cookie, std::regex("wexo_console_session=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/")))
      << set_cookie;
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  // The cookie alone is enough for a GET; a write also needs a sign of same origin, as the next
  // test shows.
  EXPECT_EQ(runtime("GET", "/api/runtime/status", {{"cookie", cookie}}).status, 200);

  const RawHttpAnswer again = sign_in(token_);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(message(again), "console sign-in token is invalid or already used");
  EXPECT_EQ(sign_in(std::string(64, '0')).status, 401);
  // The tokens and the cookie never reach the log.
  EXPECT_EQ(wexo_->err().find(cookie.substr(cookie.find('=') + 1)), std::string::npos);
  // Read after both the accepted and the refused attempts, so log output from either kind of
  // sign-in is searched.
  EXPECT_EQ(wexo_->err().find(token_), std::string::npos);
}

// A valid session is opened first, so the rows after the first two fail for the one thing they get
// wrong and not for a missing sign-in.
TEST_P(ConsoleProxyProgram, RefusalsComeBeforeAnythingIsForwarded) {
  const std::string cookie = session();
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    // With std::nullopt raw_http picks the host itself. A value here replaces it while the
    // connection still goes to port_.
    std::optional<std::string> host;
    int status;
    std::string message;
  };
  // "localhost" with the right port still counts as another host, and "Cross-Site" is refused in
  // mixed case. In the dot segments row, resolving "/api/runtime/apps/../status" would give
  // "/api/runtime/status", which answers 200 in the first test, so the 400 shows that the path is
  // refused and not resolved.
  const std::vector<Case> cases = {
      {"no cookie", "GET", "/api/runtime/apps", {}, std::nullopt, 401, "embedded console sign-in required"},
      {"unknown cookie",
       "GET",
       "/api/runtime/apps",
       {{"cookie", "wexo_console_session=" + std::string(64, 'a')}},
       std::nullopt,
       401,
       "embedded console sign-in required"},
      {"another host",
       "GET",
       "/api/runtime/apps",
       {{"cookie", cookie}},
       "localhost:" + std::to_string(port_),
       403,
       "embedded console requests must be same-origin"},
      {"cross-site",
       "GET",
       "/api/runtime/apps",
       {{"cookie", cookie}, {"sec-fetch-site", "Cross-Site"}},
       std::nullopt,
       403,
       "embedded console requests must be same-origin"},
      {"foreign origin",
       "POST",
       "/api/runtime/apps",
       {{"cookie", cookie}, {"origin", "http://evil.example"}, {"content-type", "application/json"}},
       std::nullopt,
       403,
       "embedded console requests must be same-origin"},
      {"write without origin",
       "POST",
       "/api/runtime/apps",
       {{"cookie", cookie}, {"content-type", "application/json"}},
       std::nullopt,
       403,
       "embedded console requests must be same-origin"},
      {"dot segments",
       "GET",
       "/api/runtime/apps/../status",
       {{"cookie", cookie}},
       std::nullopt,
       400,
       "runtime API path is invalid"},
      {"empty piece",
       "GET",
       "/api/runtime/apps//x",
       {{"cookie", cookie}},
       std::nullopt,
       400,
       "runtime API path is invalid"},
  };
  for (const Case& c : cases) {
    // raw_http is called directly because runtime() cannot set the host. The POST rows carry a
    // body that would create an App named Refused, so a write that got through would appear in the
    // listing below.
    const RawHttpAnswer answer = raw_http(port_, {.method = c.method,
                                                  .target = c.target,
                                                  .headers = c.headers,
                                                  .body = c.method == "POST" ? R"({"name":"Refused"})" : "",
                                                  .host = c.host});
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    // Different refusals may share a status, so the message shows which check answered.
    EXPECT_EQ(message(answer), c.message) << c.name;
  }
  // Nothing was written by the refused writes.
  const RawHttpAnswer apps = runtime("GET", "/api/runtime/apps", {{"cookie", cookie}});
  EXPECT_EQ(apps.body.find("Refused"), std::string::npos) << apps.body;
}

TEST_P(ConsoleProxyProgram, SignedInCallsReachTheRoutesWithTheAdminKeyOnly) {
  const std::string cookie = session();
  const RawHttpAnswer created =
      runtime("POST", "/api/runtime/apps",
              {{"cookie", cookie}, {"origin", origin()}, {"content-type", "application/json"}}, R"({"name":"My App"})");
  EXPECT_EQ(created.status, 201) << created.body;
  // The slug is derived from the name, "My App" giving "my-app". The later requests address the
  // App by it, so this creation has to come first.
  EXPECT_NE(created.body.find(R"("slug":"my-app")"), std::string::npos) << created.body;
  // The second way to prove same origin: a sec-fetch-site header of "same-origin" with no origin
  // header is also enough for a write.
  const RawHttpAnswer same_origin =
      runtime("POST", "/api/runtime/apps",
              {{"cookie", cookie}, {"sec-fetch-site", "same-origin"}, {"content-type", "application/json"}},
              R"({"name":"Other App"})");
  EXPECT_EQ(same_origin.status, 201) << same_origin.body;

  // The browser's own authorization never reaches the route: the admin key does.
  const RawHttpAnswer listed =
      runtime("GET", "/api/runtime/apps", {{"cookie", cookie}, {"authorization", "Wexo wrong"}});
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find("my-app"), std::string::npos) << listed.body;
  EXPECT_EQ(listed.header("content-type"), "application/json");

  // The query is forwarded as received: the route itself reads and checks it.
  const RawHttpAnswer one = runtime("GET", "/api/runtime/apps/my-app/traces?limit=1", {{"cookie", cookie}});
  EXPECT_EQ(one.status, 200) << one.body;
  // A query lost on the way would make this request equal to the one without a limit, which
  // answers 200. The 400 therefore shows that "limit=x" arrived.
  const RawHttpAnswer bad = runtime("GET", "/api/runtime/apps/my-app/traces?limit=x", {{"cookie", cookie}});
  EXPECT_EQ(bad.status, 400) << bad.body;
  const RawHttpAnswer without = runtime("GET", "/api/runtime/apps/my-app/traces", {{"cookie", cookie}});
  EXPECT_EQ(without.status, 200) << without.body;

  // Error answers of the Server pass through with their own bodies.
  const RawHttpAnswer missing = runtime("GET", "/api/runtime/apps/nothing-here/api-keys", {{"cookie", cookie}});
  EXPECT_EQ(missing.status, 404) << missing.body;
  EXPECT_NE(missing.body.find("\"code\""), std::string::npos) << missing.body;
}

// TEST_P bodies run only when instantiated; this one value runs each test once, on SQLite.
INSTANTIATE_TEST_SUITE_P(Sqlite, ConsoleProxyProgram, ::testing::Values(sql::Dialect::sqlite), program_dialect_name);

}  // namespace console_proxy_program_test
}  // namespace wexo::testing
