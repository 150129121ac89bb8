// The runtime API proxy's pieces: who may call it, the sign-in, the time limits, what passes back,
// and that the forwarded call stays inside this Server whatever server.address names.
#include "server/console/runtime_api_proxy.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async/cancellation_token.hpp"
#include "server/console/console_origin.hpp"
#include "server/console/console_sign_in.hpp"
#include "server/listener/serve_server.hpp"
#include "tests/server/router/test_state.hpp"
#include "tests/support/raw_http.hpp"

namespace wexo::server::console {
namespace console_proxy_test {

using namespace std::chrono_literals;

// parse_socket_address is dereferenced unchecked, so listen has to be a well-formed host and port.
// With std::nullopt as server_address the listen address is the only name the Server has; the
// header tables below repeat the default port 6790 literally and have to change with it.
ServerConfig config_with(std::optional<std::string> server_address, std::string listen = "127.0.0.1:6790") {
  ServerConfig config;
  config.server_address = std::move(server_address);
  config.listen_address = *parse_socket_address(listen);
  return config;
}

net::HttpHeaders headers(std::initializer_list<net::HttpHeaders::Field> fields) { return net::HttpHeaders(fields); }

TEST(ConsoleOrigin, SameOriginTestWithTheListenAddress) {
  const ServerConfig config = config_with(std::nullopt);
  struct Case {
    net::HttpHeaders headers;
    bool admitted;
  };
  // Host has to match the listen address as written: localhost is refused even though it usually
  // means the same machine. An Origin, when there is one, has to match as well, with its scheme
  // compared without regard to case. Port 67901 is there because it begins with 6790, so a prefix
  // comparison would let it in. Sec-Fetch-Site can refuse a request whose Host is right, also in
  // mixed case.
  const std::vector<Case> cases = {
      {headers({{"host", "127.0.0.1:6790"}}), true},
      {headers({{"host", "localhost:6790"}}), false},
      {headers({{"host", "127.0.0.1:6790"}, {"origin", "http://127.0.0.1:6790"}}), true},
      {headers({{"host", "127.0.0.1:6790"}, {"origin", "HTTP://127.0.0.1:6790"}}), true},
      {headers({{"host", "127.0.0.1:6790"}, {"origin", "http://evil.example"}}), false},
      {headers({{"host", "127.0.0.1:6790"}, {"origin", "http://127.0.0.1:67901"}}), false},
      {headers({{"host", "127.0.0.1:6790"}, {"sec-fetch-site", "Cross-Site"}}), false},
      {headers({{"host", "127.0.0.1:6790"}, {"sec-fetch-site", "same-origin"}}), true},
      {headers({{"host", "127.0.0.1:6790"}, {"origin", "http://evil\x01"}}), true},  // not visible: absent
      {headers({}), false},
  };
  for (const Case& c : cases) {
    // The headers are printed on failure because the rows share one line; "-" stands for an absent
    // one.
    EXPECT_EQ(is_same_origin_console_request(c.headers, "/api/runtime/status", config), c.admitted)
        << (c.headers.get("host") ? *c.headers.get("host") : "-") << " "
        << (c.headers.get("origin") ? *c.headers.get("origin") : "-");
  }
  // An absolute target carries its own authority, which takes the place of the missing Host. The
  // last row of the table has no headers either but a bare path, and is refused.
  EXPECT_TRUE(is_same_origin_console_request(headers({}), "http://127.0.0.1:6790/api/runtime/status", config));
}

TEST(ConsoleOrigin, ServerAddressAndListenAddressAreBothThisServer) {
  // The two addresses differ only in port, 7000 and 6790, so the loop shows each is accepted by
  // itself, and 7001 below shows that another port on the same machine is not.
  const ServerConfig config = config_with("http://127.0.0.1:7000", "127.0.0.1:6790");
  for (const char* host : {"127.0.0.1:7000", "127.0.0.1:6790"}) {
    EXPECT_TRUE(is_same_origin_console_request(headers({{"host", host}, {"origin", std::string("http://") + host}}),
                                               "/", config))
        << host;
  }
  EXPECT_FALSE(is_same_origin_console_request(headers({{"host", "127.0.0.1:7001"}}), "/", config));

  // The listen address is a wildcard here, so the name the browser uses can come only from
  // server.address. The Origin has to be spelled as that address spells it: adding the default
  // port, :443, makes it a different origin.
  const ServerConfig https = config_with("https://wexo.example", "0.0.0.0:443");
  EXPECT_TRUE(is_same_origin_console_request(headers({{"host", "wexo.example"}, {"origin", "https://wexo.example"}}),
                                             "/", https));
  EXPECT_FALSE(is_same_origin_console_request(
      headers({{"host", "wexo.example"}, {"origin", "https://wexo.example:443"}}), "/", https));
  // A port other than the scheme's default is part of the name, so the same host without :8443 is
  // refused.
  const ServerConfig port = config_with("https://wexo.example:8443", "0.0.0.0:8443");
  EXPECT_TRUE(is_same_origin_console_request(
      headers({{"host", "wexo.example:8443"}, {"origin", "https://wexo.example:8443"}}), "/", port));
  EXPECT_FALSE(is_same_origin_console_request(headers({{"host", "wexo.example"}}), "/", port));
}

TEST(ConsoleOrigin, WritesMustNameTheirOrigin) {
  const ServerConfig config = config_with(std::nullopt);
  // A read needs no evidence of where it came from. The same empty headers on the POST in the next
  // line are refused, so a write has to carry a matching Origin or a Sec-Fetch-Site of
  // same-origin; same-site is too weak.
  EXPECT_TRUE(is_console_write_from_own_page("GET", headers({}), config));
  EXPECT_FALSE(is_console_write_from_own_page("POST", headers({}), config));
  EXPECT_FALSE(is_console_write_from_own_page("DELETE", headers({{"sec-fetch-site", "same-site"}}), config));
  EXPECT_TRUE(is_console_write_from_own_page("PATCH", headers({{"sec-fetch-site", "same-origin"}}), config));
  EXPECT_TRUE(is_console_write_from_own_page("PUT", headers({{"origin", "http://127.0.0.1:6790"}}), config));
  // When the two headers disagree, the foreign Origin decides and same-origin does not rescue the
  // request.
  EXPECT_FALSE(is_console_write_from_own_page(
      "POST", headers({{"origin", "http://evil.example"}, {"sec-fetch-site", "same-origin"}}), config));
}

TEST(ConsoleOrigin, ServerHostPeers) {
  // A loopback peer need not be the usual first address of its range, and IPv6 loopback counts
  // too. A peer with an empty address is treated as remote.
  EXPECT_TRUE(is_server_host_peer(net::SocketAddress{"127.0.0.5", 4000}));
  EXPECT_TRUE(is_server_host_peer(net::SocketAddress{"::1", 4000}));
  EXPECT_FALSE(is_server_host_peer(net::SocketAddress{"192.0.2.7", 4000}));
  EXPECT_FALSE(is_server_host_peer(net::SocketAddress{"", 0}));
}

TEST(ConsoleSignInTest, ATokenOpensOneSessionOnce) {
  ConsoleSignIn sign_in;
  // issue_token and redeem both return a result that may hold an error. For redeem the value
  // inside is an optional as well: value() takes the outer layer, and an empty inner one means the
  // token was not accepted.
  const std::string token = sign_in.issue_token().value();
  EXPECT_EQ(token.size(), 64u);
  // A wrong guess must not use up the token issued above; the redemption in the next line still
  // succeeds.
  EXPECT_FALSE(sign_in.redeem("not a token").value().has_value());
  const std::optional<std::string> cookie = sign_in.redeem(token).value();
  ASSERT_TRUE(cookie.has_value());
  // The session gets a value of its own. If the cookie repeated the token, the sign-in link would
  // go on working as a session after the token was spent, which the is_session(token) check below
  // rules out.
  EXPECT_NE(*cookie, token);
  EXPECT_FALSE(sign_in.redeem(token).value().has_value()) << "a token works once";
  EXPECT_TRUE(sign_in.is_session(*cookie));
  EXPECT_FALSE(sign_in.is_session(token));
  EXPECT_FALSE(sign_in.is_session(""));
}

TEST(ConsoleSignInTest, CookieHeaders) {
  // The cookie is found by name among several pairs. It may also sit in a second Cookie header,
  // and quotes around its value are removed.
  EXPECT_EQ(console_session_cookie(headers({{"cookie", "a=1; wexo_console_session=abc; b=2"}})), "abc");
  EXPECT_EQ(console_session_cookie(headers({{"cookie", "a=1"}, {"cookie", "wexo_console_session=\"x\""}})), "x");
  // This name merely ends with the session cookie's name, so a plain substring search would
  // wrongly report abc.
  EXPECT_EQ(console_session_cookie(headers({{"cookie", "xwexo_console_session=abc"}})), std::nullopt);
  // The flag adds Secure and changes nothing else. Browsers do not send Secure cookies over plain
  // HTTP, so an address without TLS needs the form without it.
  EXPECT_EQ(console_session_set_cookie("v", false), "wexo_console_session=v; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(console_session_set_cookie("v", true), "wexo_console_session=v; HttpOnly; SameSite=Strict; Path=/; Secure");
  // The token goes behind the #, in the fragment, which browsers keep out of the request they
  // send. The slash at the end of the address is not doubled.
  EXPECT_EQ(console_sign_in_link("http://127.0.0.1:6790/", "t"), "http://127.0.0.1:6790/#console_token=t");
}

TEST(RuntimeProxy, TimeLimits) {
  // An empty result means no limit. Method and path decide together: a POST to chat/completions or
  // to a profile's test may run as long as it needs, while a GET on the same paths, or a POST to
  // the sibling versions, gets the usual limit.
  EXPECT_EQ(runtime_time_limit("POST", "chat/completions"), std::nullopt);
  EXPECT_EQ(runtime_time_limit("GET", "chat/completions"), kRuntimeTimeLimit);
  EXPECT_EQ(runtime_time_limit("POST", "apps/my-app/profiles/p1/test"), std::nullopt);
  EXPECT_EQ(runtime_time_limit("GET", "apps/my-app/profiles/p1/test"), kRuntimeTimeLimit);
  EXPECT_EQ(runtime_time_limit("POST", "apps/my-app/profiles/p1/versions"), kRuntimeTimeLimit);
  EXPECT_EQ(runtime_time_limit("POST", "apps"), kRuntimeTimeLimit);
  EXPECT_EQ(kRuntimeTimeLimit, 8s);
}

TEST(RuntimeProxy, AnswersPassBackWithTheirStatusTypeAndRetryAfterOnly) {
  wexo::testing::TestIo io;
  // The answer mixes headers that may pass with two that must not, so one call shows both sides.
  // It is ready at once, so the 8s limit below plays no part.
  RuntimeDispatcher dispatch = [](net::HttpRequest) -> asio::awaitable<net::HttpResponse> {
    net::HttpResponse response =
        net::HttpResponse::json(429, std::string(R"({"error":{"code":"rate_limited","message":"slow"}})"));
    response.headers.set("retry-after", "7");
    response.headers.set("x-internal", "dropped");
    response.headers.set("set-cookie", "dropped=1");
    co_return response;
  };
  const net::HttpResponse answer = io.run(forward_runtime_call(dispatch, net::HttpRequest{}, 8s));
  EXPECT_EQ(answer.status, 429);
  EXPECT_EQ(answer.headers.get("retry-after"), "7");
  EXPECT_EQ(answer.headers.get("content-type"), "application/json");
  EXPECT_EQ(answer.headers.get("x-internal"), std::nullopt);
  EXPECT_EQ(answer.headers.get("set-cookie"), std::nullopt);
  EXPECT_EQ(answer.body, R"({"error":{"code":"rate_limited","message":"slow"}})");
}

asio::awaitable<net::HttpResponse> answer_after(std::chrono::milliseconds delay) {
  // The timer suspends the coroutine instead of blocking its thread. A sleeping thread could keep
  // the time limit from firing on the same executor.
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return net::HttpResponse::text(200, "late");
}

TEST(RuntimeProxy, ACallPastItsLimitIs504AndOneWithoutALimitIsAwaited) {
  wexo::testing::TestIo io;
  // One dispatcher serves both calls: its 600ms are far past the 50ms limit and give 504, while
  // std::nullopt waits them out and gets the 200. Only the limit differs between the two.
  RuntimeDispatcher slow = [](net::HttpRequest) { return answer_after(600ms); };
  const net::HttpResponse timed_out = io.run(forward_runtime_call(slow, net::HttpRequest{}, 50ms));
  EXPECT_EQ(timed_out.status, 504);
  EXPECT_EQ(timed_out.body, R"({"error":{"message":"embedded console proxy failed: the runtime request timed out"}})");
  const net::HttpResponse awaited = io.run(forward_runtime_call(slow, net::HttpRequest{}, std::nullopt));
  EXPECT_EQ(awaited.status, 200);
  EXPECT_EQ(awaited.body, "late");
}

// A Server whose server.address names a recording mock while it listens elsewhere: the Console's
// calls are answered by the Server itself and the mock never hears of them.
TEST(RuntimeProxy, ForwardsOnlyToThisServerNeverToServerAddress) {
  wexo::testing::TestIo io;
  wexo::testing::TempDir dir;
  std::atomic<int> recorded{0};
  // The mock would answer with a 200 too, so the status alone cannot tell who replied. Its body is
  // {}, which is why the loop below also looks for the Server's name in the answer.
  wexo::testing::RawServer mock([&](wexo::testing::RawConnection& connection) {
    ++recorded;
    connection.read_until("\r\n\r\n");
    connection.send_all("HTTP/1.1 200 OK\r\ncontent-length: 2\r\nconnection: close\r\n\r\n{}");
  });
  // Port 0: the settings the routes see name the port bound.
  ServerConfig config = config_with("http://127.0.0.1:" + std::to_string(mock.port()), "127.0.0.1:0");
  AppState state = wexo::testing::open_test_state(io, dir, std::move(config));
  // Signing in goes straight through the state's own ConsoleSignIn, so the cookie names a session
  // that the Server started below knows.
  const std::string cookie = *state.console_sign_in->redeem(state.console_sign_in->issue_token().value()).value();
  async::CancellationToken stop;
  // The callback holds its own reference to the promise, which therefore lives until both the test
  // and the listener options have let go of it. set_value may run only once per promise.
  auto bound = std::make_shared<std::promise<std::uint16_t>>();
  ListenerOptions options;
  options.on_bound = [bound](const SocketAddress& address) { bound->set_value(address.port); };
  auto served =
      io.spawn(serve_server(state, *parse_socket_address("127.0.0.1:0"), stop.cancelled(), std::move(options)));
  auto told = bound->get_future();
  // The wait is bounded, so a listener that never binds fails the test instead of hanging it.
  // Nothing can be sent before this, since the port is chosen at bind time.
  ASSERT_EQ(told.wait_for(10s), std::future_status::ready);
  const std::uint16_t port = told.get();

  const std::string session = std::string(kConsoleSessionCookie) + "=" + cookie;
  // Both connections go to the Server's own port and only the Host header changes. The second
  // names the mock's address, which passes the origin check because it is server.address, and
  // still must not steer the call there.
  for (const std::string& host : {"127.0.0.1:" + std::to_string(port), "127.0.0.1:" + std::to_string(mock.port())}) {
    const auto answer = wexo::testing::raw_http(
        port, {.target = "/api/runtime/status", .headers = {{"cookie", session}}, .host = host});
    EXPECT_EQ(answer.status, 200) << host << answer.body;
    EXPECT_NE(answer.body.find("\"wexo-server\""), std::string::npos) << answer.body;
  }
  // The handler's count and the mock's count of connections are checked separately, so a
  // connection that was opened and never used would show as well.
  EXPECT_EQ(recorded.load(), 0);
  EXPECT_EQ(mock.accepted(), 0u);
  // Shutdown runs in this order: cancel, wait until serving has ended, then close the database, so
  // that no request is still using it.
  stop.cancel();
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  state.database.close();
}

}  // namespace console_proxy_test
}  // namespace wexo::server::console
