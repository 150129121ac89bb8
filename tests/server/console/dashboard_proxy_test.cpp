// The dashboard proxy against a loopback dashboard that records what reaches it.
#include "server/console/dashboard_proxy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "tests/server/router/test_state.hpp"
#include "tests/support/raw_http.hpp"
#include "tests/support/silent_server.hpp"

namespace wexo::server::console {
namespace dashboard_proxy_test {

using namespace std::chrono_literals;

class DashboardProxy : public ::testing::Test {
 protected:
  DashboardProxy()
      : dashboard_([this](wexo::testing::RawConnection& connection) {
          std::string request = connection.read_until("\r\n\r\n");
          // The head may arrive without its body, so the announced length decides how much more to
          // read. The name is searched in lower case, and 16 is the length of "content-length: "
          // with its space.
          const std::size_t length_at = request.find("content-length: ");
          if (length_at != std::string::npos) {
            const std::size_t length = std::stoul(request.substr(length_at + 16));
            // The size wanted is the start of the blank line, plus its 4 bytes, plus the body: for
            // {"name":"x"} that is 12 bytes more. Body bytes already read along with the head
            // count too.
            while (request.size() < request.find("\r\n\r\n") + 4 + length) {
              // The delimiter does not occur in the bodies sent here, so it is not meant to match;
              // the 200ms bound the wait. An empty read ends the loop, so a body that stays short
              // cannot hang the handler.
              const std::string more = connection.read_until("\x01", 200ms);
              if (more.empty()) break;
              request += more;
            }
          }
          std::string reply;
          {
            // The lock covers recording the request and copying the reply, but not the sending, so
            // a slow socket does not hold up requests() or reply_with(). Recording comes first:
            // once the caller has its answer, the request is already in the list.
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
            reply = reply_;
          }
          connection.send_all(reply);
        }) {
    // The dashboard has to be listening by now, as its port goes into the settings. That is why
    // state_ and server_ are optionals filled in here and not in the initializer list.
    ServerConfig config;
    EXPECT_TRUE(config.set_dashboard_address("127.0.0.1:" + std::to_string(dashboard_.port())).has_value());
    state_.emplace(wexo::testing::open_test_state(io_, dir_, std::move(config)));
    server_.emplace(wexo::testing::serve_router(io_, server::build_router(*state_)));
  }
  ~DashboardProxy() override { state_->database.close(); }

  void reply_with(std::string reply) {
    const std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  // Returns a copy, so a test can look through it while the handler adds to the original.
  std::vector<std::string> requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  wexo::testing::RawHttpAnswer call(wexo::testing::RawHttpRequest request) {
    return wexo::testing::raw_http(server_->port(), request);
  }

  // Guards requests_ and reply_, which the handler and the test both use. All three are declared
  // before dashboard_, so they exist before its handler can run and are destroyed after it.
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::string reply_ =
      "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\ncontent-length: 4\r\nconnection: close\r\n\r\ndash";
  wexo::testing::RawServer dashboard_;
  wexo::testing::TestIo io_;
  wexo::testing::TempDir dir_;
  std::optional<AppState> state_;
  std::optional<wexo::testing::RunningServer> server_;
};

TEST_F(DashboardProxy, PagesGoToTheDashboardWithTheirPathAndForwardedHeaders) {
  // The target has to arrive with its query intact. The accept header is passed on, while the
  // authorization header stays behind.
  const auto answer =
      call({.target = "/apps/x?y=1", .headers = {{"accept", "text/html"}, {"authorization", "Wexo k"}}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "dash");
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].starts_with("GET /apps/x?y=1 HTTP/1.1\r\n")) << seen[0];
  EXPECT_NE(seen[0].find("x-forwarded-host: 127.0.0.1:" + std::to_string(server_->port())), std::string::npos)
      << seen[0];
  EXPECT_NE(seen[0].find("x-forwarded-proto: http\r\n"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("accept: text/html"), std::string::npos) << seen[0];
  EXPECT_EQ(seen[0].find("authorization"), std::string::npos) << seen[0];
}

// The dashboard sees the host the browser used, not its own address.
TEST_F(DashboardProxy, TheBrowsersHostIsTheDashboardRequestsHost) {
  const auto answer = call({.target = "/", .host = "console.example:8443"});
  EXPECT_EQ(answer.status, 200);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  // Header names may be written in any case, so the request is lowered before the search.
  std::string lowered = seen[0];
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  // The leading line break ties the match to the Host header itself; without it x-forwarded-host
  // would satisfy the search too. The next check leaves it out on purpose, so the dashboard's own
  // address may appear in neither header.
  EXPECT_NE(lowered.find("\r\nhost: console.example:8443\r\n"), std::string::npos) << seen[0];
  EXPECT_EQ(lowered.find("host: 127.0.0.1"), std::string::npos) << seen[0];
  EXPECT_NE(lowered.find("x-forwarded-host: console.example:8443\r\n"), std::string::npos) << seen[0];
}

TEST_F(DashboardProxy, RuntimeCallsGoToTheDashboardAsTheyAreWithoutChecks) {
  // is_console_write_from_own_page refuses a POST with a foreign Origin, but that rule belongs to
  // the Server's own runtime proxy. With a dashboard configured the call goes on with its method,
  // path and body unchanged.
  const auto answer = call({.method = "POST",
                            .target = "/api/runtime/apps",
                            .headers = {{"origin", "http://evil.example"}},
                            .body = R"({"name":"x"})"});
  EXPECT_EQ(answer.status, 200);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].starts_with("POST /api/runtime/apps HTTP/1.1\r\n")) << seen[0];
  EXPECT_NE(seen[0].find(R"({"name":"x"})"), std::string::npos) << seen[0];
}

TEST_F(DashboardProxy, RedirectsAndEveryCookiePassButOtherHeadersDoNot) {
  // The redirect is handed to the browser, not followed. The two cookies must stay separate
  // headers in their order, since Set-Cookie values cannot be joined into one list.
  reply_with(
      "HTTP/1.1 302 Found\r\nlocation: /login\r\nset-cookie: a=1\r\nset-cookie: b=2\r\n"
      "x-frame-options: DENY\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
  const auto answer = call({.target = "/"});
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.header("location"), "/login");
  EXPECT_EQ(answer.all("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(answer.header("x-frame-options"), std::nullopt);
}

TEST_F(DashboardProxy, AnAnnouncedBodyOverTheLimitIsRefused) {
  // 33554433 is 32 x 1024 x 1024 + 1, one byte over DashboardLimits::max_body. Only three bytes
  // are really sent, so the refusal has to come from the announced length.
  reply_with("HTTP/1.1 200 OK\r\ncontent-length: 33554433\r\nconnection: close\r\n\r\nabc");
  const auto answer = call({.target = "/apps"});
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, R"({"error":{"message":"dashboard response is too large"}})");
}

TEST_F(DashboardProxy, V1PathsAreNeverForwarded) {
  for (const char* target : {"/v1", "/v1/nothing"}) {
    const auto answer = call({.target = target});
    EXPECT_EQ(answer.status, 404) << target;
    EXPECT_EQ(answer.body, R"({"error":{"message":"resource not found"}})") << target;
  }
  // Checked before the next call, which does connect. /v1x merely shares its first letters with
  // /v1, so the rule has to compare whole segments.
  EXPECT_EQ(dashboard_.accepted(), 0u);
  const auto forwarded = call({.target = "/v1x"});
  EXPECT_EQ(forwarded.status, 200);
  EXPECT_EQ(dashboard_.accepted(), 1u);
}

TEST_F(DashboardProxy, ADashboardThatDoesNotAnswerInTimeIs504) {
  // Calls proxy_dashboard directly, with a state of its own, because only then can the limit be
  // set to 300ms. Through the fixture's server the default of 30s would apply.
  wexo::testing::SilentServer silent;
  ServerConfig config;
  ASSERT_TRUE(config.set_dashboard_address("127.0.0.1:" + std::to_string(silent.port())).has_value());
  wexo::testing::TempDir other;
  AppState state = wexo::testing::open_test_state(io_, other, std::move(config));
  const auto started = std::chrono::steady_clock::now();
  const net::HttpResponse answer =
      io_.run(proxy_dashboard(state, "GET", net::HttpHeaders{}, "/apps", "", DashboardLimits{.time_limit = 300ms}));
  EXPECT_EQ(answer.status, 504);
  EXPECT_EQ(answer.body, R"({"error":{"message":"dashboard is temporarily unavailable"}})");
  // 5s leaves room for a slow machine but stays well under the default 30s, so a proxy that
  // ignored the limit it was given would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(DashboardLimits{}.time_limit, 30s);
  EXPECT_EQ(DashboardLimits{}.max_body, 33'554'432u);
  state.database.close();
}

TEST_F(DashboardProxy, WithoutADashboardAddressItAnswers404) {
  wexo::testing::TempDir other;
  // No address is set in this state, unlike the fixture's own, so there is nowhere to forward to.
  AppState state = wexo::testing::open_test_state(io_, other);
  const net::HttpResponse answer = io_.run(proxy_dashboard(state, "GET", net::HttpHeaders{}, "/x", ""));
  EXPECT_EQ(answer.status, 404);
  state.database.close();
}

}  // namespace dashboard_proxy_test
}  // namespace wexo::server::console
