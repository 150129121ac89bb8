// Requests to a local OpenClaw Gateway and the judgement of its answers, against the scripted
// stand-in gateway.

#include <gtest/gtest.h>

#include "gateway/openclaw/http_request.hpp"
#include "gateway/openclaw/response_status.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::openclaw {
namespace http_request_test {

using namespace std::chrono_literals;
using wexo::testing::OpenClawRoute;
using wexo::testing::ScriptedOpenClawGateway;

struct OpenClawRequests : ::testing::Test {
  wexo::testing::TestIo io;
  ScriptedOpenClawGateway gateway{io.executor()};
  OpenClawEndpoint endpoint{"127.0.0.1", gateway.port()};

  // The short form is a request with no body, no token and 5 s to finish. It blocks until the
  // answer or the error is there.
  Result<OpenClawHttpResponse, std::string> send(std::string method, std::string path, std::string body = {},
                                                 std::optional<std::string> token = std::nullopt,
                                                 std::chrono::milliseconds timeout = 5s) {
    return io.run(openclaw_http_request(
        OpenClawHttpRequest{timeout, endpoint, std::move(method), std::move(path), std::move(body), std::move(token)}));
  }
};

TEST_F(OpenClawRequests, RefusedRequestsNeverConnect) {
  struct Case {
    std::string method, path, body, error;
  };
  // Methods are compared with their case, so "get" is refused like "DELETE". A path has to begin
  // with a single slash, must not be empty and must not step up with "..". The last body is one
  // byte over the cap, which requests share with responses.
  const Case cases[] = {
      {"DELETE", "/v1/models", "", "only GET and POST requests are supported"},
      {"get", "/v1/models", "", "only GET and POST requests are supported"},
      {"GET", "//x", "", "request path must be absolute-path only"},
      {"GET", "/v1/../health", "", "request path must not contain parent traversal"},
      {"GET", "", "", "invalid request path length"},
      {"POST", "/v1/chat/completions", std::string(MAX_OPENCLAW_RESPONSE_BYTES + 1, 'x'), "protocol body is too large"},
  };
  for (const Case& c : cases) {
    const auto sent = send(c.method, c.path, c.body);
    ASSERT_FALSE(sent) << c.method << " " << c.path;
    EXPECT_EQ(sent.error(), c.error) << c.method << " " << c.path;
  }
  // The checks come before the connection, so the gateway saw none of these.
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(OpenClawRequests, HeadersFollowBodyAndToken) {
  struct Case {
    std::string method, body;
    std::optional<std::string> token;
  };
  // The POST with an empty body separates the two possible rules: the content type follows the
  // body, not the method. The token decides on the authorization header by itself, for GET and
  // POST alike.
  const Case cases[] = {
      {"GET", "", std::nullopt},
      {"POST", "", std::nullopt},
      {"POST", R"({"a":1})", "secret-1"},
      {"GET", "", "secret-2"},
  };
  for (const Case& c : cases) {
    const auto sent = send(c.method, "/v1/models?limit=5", c.body, c.token);
    ASSERT_TRUE(sent) << sent.error();
    // The list grows with each turn, so its last entry is the request just sent.
    const auto seen = gateway.requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, "/v1/models?limit=5");
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.headers.get("accept"), "application/json");
    EXPECT_EQ(seen.headers.get("user-agent"), "wexo/0.1.12");
    // For an empty body the header must be missing altogether, not present with an empty value.
    EXPECT_EQ(seen.headers.get("content-type"),
              c.body.empty() ? std::nullopt : std::optional<std::string_view>("application/json"));
    if (c.token) {
      EXPECT_EQ(seen.headers.get("authorization"), "Bearer " + *c.token);
    } else {
      EXPECT_FALSE(seen.headers.contains("authorization"));
    }
  }
}

TEST_F(OpenClawRequests, AnswersComeBackWholeUpToTheCap) {
  const std::string largest(MAX_OPENCLAW_RESPONSE_BYTES, 'a');
  // Four answers for one route are used up in this order, so the calls to send below must stay in
  // the same order.
  gateway.script(OpenClawRoute::health, {200, largest, "text/plain"});
  gateway.script(OpenClawRoute::health, {200, largest + "a", "text/plain"});
  gateway.script(OpenClawRoute::health, {302, "", std::nullopt});
  gateway.script(OpenClawRoute::health, {503, R"({"error":"down"})"});

  const auto whole = send("GET", "/health");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, largest);

  // One byte more than the body accepted above turns the whole answer into an error; no shortened
  // body is returned.
  const auto too_large = send("GET", "/health");
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "OpenClaw response is too large");

  // A redirect is handed back as it came and not followed. At this level a received answer is a
  // success whatever its status; the status check is what turns the 302 into an error.
  const auto redirect = send("GET", "/health");
  ASSERT_TRUE(redirect) << redirect.error();
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(check_openclaw_response_status(*redirect, "agent discovery").error(),
            "OpenClaw agent discovery failed with status 302");

  const auto unavailable = send("GET", "/health");
  ASSERT_TRUE(unavailable) << unavailable.error();
  EXPECT_EQ(unavailable->status, 503);
  // The body of a failed answer is kept, because the status check may take its error text from
  // there.
  EXPECT_EQ(unavailable->body, R"({"error":"down"})");
}

TEST_F(OpenClawRequests, TransportFailuresCarryTheClientText) {
  // The reply is held back for 5 s while the request allows 200 ms, so the timeout is sure to come
  // first.
  gateway.script(OpenClawRoute::health, {200, "{}", "application/json", 5s});
  const auto late = send("GET", "/health", {}, std::nullopt, 200ms);
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();

  endpoint.port = wexo::testing::free_loopback_port();
  // A refused connection must give a text of its own and not be reported as an answer that was too
  // large.
  const auto refused = send("GET", "/health");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_NE(refused.error(), "OpenClaw response is too large");
}

TEST(OpenClawRequestUrl, BracketsAnIpv6HostAndAlwaysWritesThePort) {
  // The colons of an IPv6 address would run into the one before the port, hence the brackets. Port
  // 80 is written out as well, although it is the default for http.
  EXPECT_EQ(openclaw_request_url({"::1", 18789}, "/health"), "http://[::1]:18789/health");
  EXPECT_EQ(openclaw_request_url({"localhost", 80}, "/v1/models"), "http://localhost:80/v1/models");
}

TEST(OpenClawResponseStatus, TurnsFailedAnswersIntoTexts) {
  const std::string long_text(300, 'e');
  std::string long_wide;
  // 600 bytes in all. The expected cut at 512 bytes is 256 characters, the same limit that
  // shortens the ASCII text to 256 bytes.
  for (int i = 0; i < 300; ++i) long_wide += "\xC3\xA9";  // U+00E9, two bytes each
  struct Case {
    std::uint16_t status;
    std::string body;
    std::optional<std::string> error;  // none: success
  };
  // Any of the 2xx statuses here passes without a look at the body. 401 and 403 give the token
  // text even when the body has a message. Otherwise "error" may be a string or an object with a
  // "message"; a message that is blank, missing or not a string falls back to the status number.
  const Case cases[] = {
      {200, "not json", std::nullopt},
      {204, "", std::nullopt},
      {299, "", std::nullopt},
      {401, R"({"error":{"message":"bad token"}})", "OpenClaw agent discovery requires an agent provider token"},
      {403, "", "OpenClaw agent discovery requires an agent provider token"},
      {500, R"({"error":{"message":"  boom  "}})", "boom"},
      {500, R"({"error":"x"})", "x"},
      {500, R"({"error":{"message":5}})", "OpenClaw agent discovery failed with status 500"},
      {500, R"({"error":{"message":"   "}})", "OpenClaw agent discovery failed with status 500"},
      {500, R"({"error":{"code":"E1"}})", "OpenClaw agent discovery failed with status 500"},
      {502, "<html>Bad gateway</html>", "OpenClaw agent discovery failed with status 502"},
      {500, R"({"error":{"message":")" + long_text + R"("}})", long_text.substr(0, 256)},
      {500, R"({"error":")" + long_wide + R"("})", long_wide.substr(0, 512)},
  };
  for (const Case& c : cases) {
    // The second argument names the task inside the fixed texts, as in "OpenClaw agent discovery
    // failed with status 500".
    const auto checked = check_openclaw_response_status(OpenClawHttpResponse{c.body, c.status}, "agent discovery");
    if (!c.error) {
      EXPECT_TRUE(checked) << c.status;
    } else {
      ASSERT_FALSE(checked) << c.status << " " << c.body;
      EXPECT_EQ(checked.error(), *c.error) << c.status;
    }
  }
}

}  // namespace http_request_test
}  // namespace wexo::openclaw
