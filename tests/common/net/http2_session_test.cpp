// HttpServer speaking HTTP/2: the protocol chosen on one port (ALPN over TLS, the preface over
// plain TCP), streams served concurrently, limits per stream, resets, idle timeout and GOAWAY on
// shutdown. curl (Debian's, built with nghttp2) and an nghttp2 test client are the peers.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "common/async/channel.hpp"
#include "common/async/clock.hpp"
#include "common/net/http_server.hpp"
#include "common/net/websocket.hpp"
#include "tests/support/http2_test_client.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/tls_fixtures.hpp"

namespace wexo::net {
namespace http2_session_test {

namespace asio = boost::asio;
using wexo::testing::Http2TestClient;
using wexo::testing::Http2TestRequest;
using wexo::testing::RawConnection;
using wexo::testing::start_server;
using wexo::testing::TestIo;
using namespace std::chrono_literals;

// Answers with a description of what the handler saw.
asio::awaitable<HttpResponse> describe(HttpRequest request) {
  // The order of these fields is relied on: tests match the text from its start up to "peer=", and
  // one raw read stops at "too_large=no". The version is the major digit times ten plus the minor
  // one, so HTTP/2 shows as 20 and HTTP/1.1 as 11.
  std::string text = request.method + " " + request.target + " version=" + std::to_string(request.version) +
                     " body=" + request.body + " peer=" + request.peer.to_string() +
                     " too_large=" + (request.body_too_large ? "yes" : "no");
  for (const char* name : {"host", "cookie", "x-test"}) {
    // A header that is absent adds nothing, so finding " host=" in the text means the handler
    // really saw that header.
    if (auto value = request.headers.get(name)) text += " " + std::string(name) + "=" + std::string(*value);
  }
  co_return HttpResponse::text(200, text);
}

// Polls for up to 2000 x 5ms, about 10 seconds. The ASSERT returns from this helper alone: the
// calling test carries on after a failure.
void wait_until(const std::atomic<int>& value, int at_least) {
  for (int i = 0; i < 2000 && value.load() < at_least; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GE(value.load(), at_least);
}

// What one curl run gave: its output split into body and protocol version, with stderr kept for
// failure messages.
struct CurlResult {
  int exit_status = -1;
  std::string body;
  std::string http_version;  // "2", "1.1"
  std::string error;
};

// Runs curl against loopback; the protocol version it spoke follows the body on a line of its own.
CurlResult curl(std::vector<std::string> args) {
  // These go in front of the caller's arguments because curl lets a later -w replace an earlier
  // one, so a test can ask for another output format. --max-time keeps a hung server from blocking
  // the test for good, and -sS drops the progress meter but still reports errors.
  args.insert(args.begin(), {"-sS", "--max-time", "30", "-w", "\n%{http_version}"});
  const auto outcome = wexo::testing::run_process("/usr/bin/curl", args);
  CurlResult result{outcome.exit_status, outcome.out, "", outcome.err};
  // The last newline is the one written by -w, even when the body has newlines of its own: "ok\n2"
  // becomes body "ok" and version "2". When a caller's own -w writes no newline, the output stays
  // whole in body and http_version stays empty.
  if (const auto last = result.body.rfind('\n'); last != std::string::npos) {
    result.http_version = result.body.substr(last + 1);
    result.body.resize(last);
  }
  return result;
}

TEST(Http2Server, PlainTcpChoosesTheProtocolFromTheFirstBytes) {
  TestIo io;
  auto running = start_server(io, describe);
  const std::string host = "host=" + running.server.local_address().to_string();

  // With prior knowledge curl opens with the HTTP/2 preface and no upgrade request, so the server
  // has nothing but those bytes to choose by.
  const auto h2 = curl({"--http2-prior-knowledge", running.url("/a?x=1")});
  ASSERT_EQ(h2.exit_status, 0) << h2.error;
  EXPECT_EQ(h2.http_version, "2");
  EXPECT_TRUE(h2.body.starts_with("GET /a?x=1 version=20 body= peer=127.0.0.1:")) << h2.body;
  EXPECT_NE(h2.body.find(host), std::string::npos) << "the authority is the host: " << h2.body;

  const auto h1 = curl({"--http1.1", running.url("/b")});
  ASSERT_EQ(h1.exit_status, 0) << h1.error;
  EXPECT_EQ(h1.http_version, "1.1");
  EXPECT_TRUE(h1.body.starts_with("GET /b version=11")) << h1.body;

  // An HTTP/1.1 request whose first bytes look like the preface's is still HTTP/1.1.
  auto raw = RawConnection::connect(running.port());
  // The HTTP/2 preface starts with "PRI * HTTP/2.0". This request shares its first four bytes,
  // "PRI ", and differs at the fifth, so a choice made on a shorter match would send it to the
  // wrong protocol.
  ASSERT_TRUE(raw.send_all("PRI /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The request does not ask for the connection to be closed, so the read ends at a marker in the
  // body instead of at the end of the stream.
  const auto reply = raw.read_until("too_large=no");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_NE(reply.find("PRI /x version=11"), std::string::npos) << reply;
}

TEST(Http2Server, HandsRequestsToTheHandlerAsPlainValues) {
  TestIo io;
  auto running = start_server(io, describe);
  Http2TestClient client(running.port());
  Http2TestRequest request;
  request.method = "POST";
  request.path = "/v1/echo?x=1";
  // HTTP/2 lets a client split its cookies over several fields. A handler written for HTTP/1.1
  // expects one, so the two must arrive as "a=1; b=2".
  request.headers = {{"x-test", "yes"}, {"cookie", "a=1"}, {"cookie", "b=2"}};
  request.body = "hello";
  const auto response = client.fetch(request);
  ASSERT_TRUE(response.closed);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.get("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response.headers.get("content-length"), std::to_string(response.body.size()));
  EXPECT_TRUE(response.body.starts_with("POST /v1/echo?x=1 version=20 body=hello peer=127.0.0.1:")) << response.body;
  EXPECT_NE(response.body.find("host=localhost"), std::string::npos) << response.body;
  EXPECT_NE(response.body.find("cookie=a=1; b=2"), std::string::npos) << "cookie fields are joined: " << response.body;
  EXPECT_NE(response.body.find("x-test=yes"), std::string::npos) << response.body;
}

TEST(Http2Server, TlsChoosesTheProtocolByAlpnOnOnePort) {
  TestIo io;
  const auto identity = wexo::testing::make_test_identity("127.0.0.1");
  wexo::testing::ScratchFolder folder;
  // The server's own certificate serves as curl's CA file. curl therefore verifies the chain and
  // the address, which is why the identity is made for 127.0.0.1.
  const auto ca = folder.write("server.pem", identity.certificate.certificate_pem);
  auto running = start_server(io, describe, {}, identity.server_tls());

  const auto h2 = curl({"--http2", "--cacert", ca, running.url("/tls")});  // offers "h2" and "http/1.1"
  ASSERT_EQ(h2.exit_status, 0) << h2.error;
  EXPECT_EQ(h2.http_version, "2");
  EXPECT_TRUE(h2.body.starts_with("GET /tls version=20")) << h2.body;

  const auto h1 = curl({"--http1.1", "--cacert", ca, running.url("/tls")});  // offers "http/1.1" only
  ASSERT_EQ(h1.exit_status, 0) << h1.error;
  EXPECT_EQ(h1.http_version, "1.1");
  EXPECT_TRUE(h1.body.starts_with("GET /tls version=11")) << h1.body;
}

TEST(Http2Server, ServesAHundredConcurrentStreamsOnOneConnection) {
  constexpr int kStreams = 100;
  TestIo io;
  // There is room for one token per stream, so the handler that releases the others can put in all
  // 100 without waiting. The gate and the counter are declared before the server because its
  // handlers refer to them, and locals are destroyed in reverse order.
  async::Channel<int> gate(kStreams);
  std::atomic<int> entered{0};
  // No handler answers before all of them have started: only concurrent streams get through.
  auto running = start_server(io, [&](HttpRequest request) -> asio::awaitable<HttpResponse> {
    // The atomic increment gives the value 100 to exactly one handler, which releases all of them,
    // itself included. If the server ran streams one after another, the first would wait at the
    // gate, the count would stay at 1 and the pump below would give up.
    if (++entered == kStreams) {
      for (int i = 0; i < kStreams; ++i) gate.try_send(i);
    }
    co_await gate.receive();
    co_return HttpResponse::text(200, std::string(request.path()));
  });
  Http2TestClient client(running.port());
  std::vector<std::int32_t> ids;
  // All requests are submitted before any answer is awaited. Fetching them one by one would hang
  // on the first, as its handler waits for the other 99.
  for (int i = 0; i < kStreams; ++i) ids.push_back(client.submit({.path = "/s" + std::to_string(i)}));
  const bool all = client.pump_until(
      [&] { return std::all_of(ids.begin(), ids.end(), [&](std::int32_t id) { return client.stream_closed(id); }); });
  ASSERT_TRUE(all) << entered.load() << " handlers started";
  for (int i = 0; i < kStreams; ++i) {
    const auto& response = client.response(ids[i]);
    EXPECT_EQ(response.status, 200) << i;
    EXPECT_EQ(response.body, "/s" + std::to_string(i));
  }
  EXPECT_EQ(running.server.open_connections(), 1u);
}

TEST(Http2Server, LimitsApplyPerStreamWithTheStatusesOfHttp11) {
  HttpServerOptions options;
  options.header_limit = 1024;
  options.body_limit = 16;
  struct Case {
    std::string name;
    Http2TestRequest request;
    int status;
    std::string body;  // expected to be contained
    bool handler_runs;
  };
  // A body of 17 bytes is over the limit of 16 in two ways. When content-length declares it, the
  // server answers 413 without calling the handler. When nothing declares it, the handler runs
  // with body_too_large set and describe still answers 200. A body of exactly 16 bytes is
  // accepted.
  const std::vector<Case> cases = {
      {"header over the limit", {.headers = {{"x-big", std::string(2000, 'a')}}}, 431, "", false},
      {"declared body over the limit",
       {.method = "POST", .headers = {{"content-length", "17"}}, .body = std::string(17, 'b')},
       413,
       "length limit exceeded",
       false},
      {"undeclared body over the limit", {.method = "POST", .body = std::string(17, 'b')}, 200, "too_large=yes", true},
      {"body at the limit",
       {.method = "POST", .headers = {{"content-length", "16"}}, .body = std::string(16, 'c')},
       200,
       "body=" + std::string(16, 'c'),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestIo io;
    std::atomic<int> calls{0};
    auto running = start_server(
        io,
        [&calls](HttpRequest request) {
          // This wrapper is no coroutine itself: it counts the call at once and hands back the
          // awaitable of describe, which takes over the request.
          ++calls;
          return describe(std::move(request));
        },
        options);
    Http2TestClient client(running.port());
    const auto response = client.fetch(c.request);
    ASSERT_TRUE(response.closed);
    EXPECT_EQ(response.status, c.status);
    EXPECT_NE(response.body.find(c.body), std::string::npos) << response.body;
    // This has to be read before the next fetch, which goes through the same handler and would
    // raise the count even for a refused case.
    EXPECT_EQ(calls.load() > 0, c.handler_runs);
    // Only the stream was refused: the connection goes on serving.
    const auto next = client.fetch({.path = "/next"});
    EXPECT_EQ(next.status, 200);
    EXPECT_FALSE(client.connection_closed());
  }
}

TEST(Http2Server, TheStreamsOfOneConnectionHoldAtMostAShareOfTheBodyBudget) {
  HttpServerOptions options;
  // The budget holds 1000 bytes overall and at most 400 for one holder. The total never gets near
  // its limit in this test, so a refusal can come from the share alone.
  options.body_budget = std::make_shared<ByteBudget>(1000, 400);
  options.body_holder = [](const HttpRequest& head) { return std::string(head.headers.get("x-holder").value_or("")); };
  TestIo io;
  std::atomic<bool> release{false};
  auto running = start_server(
      io,
      [&release](HttpRequest request) -> asio::awaitable<HttpResponse> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // The test thread sets the flag, so the handler looks at it every 5ms. Waiting on a timer
        // instead of blocking leaves the io thread free for the other streams. Paths other than
        // /hold answer at once.
        while (request.path() == "/hold" && !release) {
          timer.expires_after(5ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        co_return HttpResponse::text(200, "got " + std::to_string(request.body.size()));
      },
      options);
  const auto post = [](std::string path, std::size_t size, std::string holder = "") {
    Http2TestRequest request{.method = "POST", .path = std::move(path), .body = std::string(size, 'b')};
    if (!holder.empty()) request.headers.add("x-holder", holder);
    return request;
  };
  Http2TestClient client(running.port());
  std::vector<std::int32_t> held;
  for (int i = 0; i < 2; ++i) held.push_back(client.submit(post("/hold", 150)));
  // Both bodies must be charged before the next request, or the sums below would not hold. The
  // pump's result is not checked because the exact comparison after it fails if the wait ran out.
  client.pump_until([&] { return options.body_budget->in_use() >= 300; }, 5s);
  ASSERT_EQ(options.body_budget->in_use(), 300u);
  // The connection's next body past its share is refused; its stream alone.
  const auto refused = client.fetch(post("/n", 200));
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(refused.headers.get("retry-after").value_or(""), "1");
  EXPECT_NE(refused.body.find("of this caller"), std::string::npos) << refused.body;
  EXPECT_EQ(client.fetch(post("/n", 100)).body, "got 100");
  // A stream that names a holder of its own counts in that holder's share, and another
  // connection has a share of its own.
  EXPECT_EQ(client.fetch(post("/n", 350, "b")).body, "got 350");
  Http2TestClient other(running.port());
  EXPECT_EQ(other.fetch(post("/n", 350)).body, "got 350");
  release = true;
  ASSERT_TRUE(client.pump_until([&] { return client.stream_closed(held[0]) && client.stream_closed(held[1]); }));
  EXPECT_EQ(client.response(held[0]).body, "got 150");
  // The client can see its streams closed a moment before the server has given the bytes back, so
  // this polls for up to 2.5 seconds.
  for (int i = 0; i < 500 && options.body_budget->in_use() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(options.body_budget->in_use(), 0u);
}

TEST(Http2Server, ABodyOverTheLimitGetsTheSameStatusOnBothProtocols) {
  TestIo io;
  auto running = start_server(io, describe, HttpServerOptions{.body_limit = 16});
  for (const char* protocol : {"--http1.1", "--http2-prior-knowledge"}) {
    SCOPED_TRACE(protocol);
    // This -w replaces the one curl() puts first, and -o discards the body, so the output is just
    // the status code. --data-binary sends a POST that declares its 17 bytes, which leads to 413
    // and not to the handler.
    const auto result = curl({protocol, "-o", "/dev/null", "-w", "%{http_code}", "--data-binary", std::string(17, 'x'),
                              running.url("/upload")});
    EXPECT_TRUE(result.body.starts_with("413")) << result.body << result.error;
  }
}

TEST(Http2Server, ShapesHandlerAnswersForHttp2) {
  TestIo io;
  auto running = start_server(io, [](HttpRequest request) -> asio::awaitable<HttpResponse> {
    // The exception must become a 500 with an empty body: its text stays out of the answer, and
    // the connection goes on to serve the next fetch.
    if (request.path() == "/throw") throw std::runtime_error("boom");
    if (request.path() == "/upgrade") co_return accept_websocket([](WebSocket) -> asio::awaitable<void> { co_return; });
    HttpResponse response = HttpResponse::text(200, "hello");
    response.headers.add("X-Answer", "42");
    response.headers.add("Connection", "close");           // connection-specific: not valid in HTTP/2
    response.headers.add("Transfer-Encoding", "chunked");  // framing belongs to the transport
    co_return response;
  });
  Http2TestClient client(running.port());

  const auto plain = client.fetch({.path = "/"});
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, "hello");
  EXPECT_EQ(plain.headers.get("x-answer"), "42");
  EXPECT_FALSE(plain.headers.contains("connection"));
  EXPECT_FALSE(plain.headers.contains("transfer-encoding"));

  // A HEAD answer keeps the length that GET would have, 5 for "hello", but carries no body.
  const auto head = client.fetch({.method = "HEAD", .path = "/"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.headers.get("content-length"), "5");

  const auto thrown = client.fetch({.path = "/throw"});
  EXPECT_EQ(thrown.status, 500);
  EXPECT_EQ(thrown.body, "");

  const auto upgrade = client.fetch({.path = "/upgrade"});
  EXPECT_EQ(upgrade.status, 400);
  EXPECT_EQ(upgrade.body, "expected a WebSocket upgrade request");
  EXPECT_FALSE(client.connection_closed());
}

TEST(Http2Server, AStreamResetByTheClientCancelsItsHandler) {
  TestIo io;
  async::ManualClock clock;
  std::atomic<int> entered{0};
  std::atomic<int> ended{0};
  auto running = start_server(io, [&](HttpRequest request) -> asio::awaitable<HttpResponse> {
    if (request.path() != "/slow") co_return HttpResponse::text(200, "quick");
    // The destructor runs however the coroutine ends, so cancellation is counted although no
    // statement after the sleep is reached. The guard is made after the check for other paths,
    // which keeps /quick out of the count.
    struct Ended {
      std::atomic<int>& count;
      ~Ended() { ++count; }
    } guard{ended};
    ++entered;
    // Nothing advances this clock, so the sleep can end through cancellation alone. That the clock
    // has no sleepers left afterwards shows that the wait itself was withdrawn.
    co_await clock.sleep_for(24h);
    co_return HttpResponse::text(200, "late");
  });
  Http2TestClient client(running.port());
  const auto id = client.submit({.path = "/slow"});
  ASSERT_TRUE(client.pump_until([&] { return entered.load() == 1; }));
  client.reset(id);
  EXPECT_TRUE(client.pump_until([&] { return ended.load() == 1; })) << "the handler still runs";
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(client.fetch({.path = "/quick"}).body, "quick") << "the connection itself lives on";
  EXPECT_EQ(running.server.open_connections(), 1u);
}

TEST(Http2Server, AnIdleConnectionIsSentGoawayAndClosed) {
  TestIo io;
  auto running = start_server(io, describe, HttpServerOptions{.idle_timeout = 200ms});
  Http2TestClient client(running.port());
  EXPECT_EQ(client.fetch({.path = "/"}).status, 200);
  EXPECT_TRUE(client.pump_until([&] { return client.connection_closed(); }, 5s));
  EXPECT_TRUE(client.goaway_received());
  // Code 0 is NO_ERROR: an idle close is an orderly end, not a protocol failure.
  EXPECT_EQ(client.goaway_code(), 0u);
}

TEST(Http2Server, PlainShutdownSendsGoawayAndLetsOpenStreamsFinish) {
  TestIo io;
  async::ManualClock clock;
  async::Channel<int> gate(1);
  std::atomic<int> entered{0};
  auto running = start_server(
      io,
      [&](HttpRequest request) -> asio::awaitable<HttpResponse> {
        if (request.path() == "/hold") {
          ++entered;
          co_await gate.receive();
        }
        co_return HttpResponse::text(200, "done " + std::string(request.path()));
      },
      HttpServerOptions{.clock = &clock});

  Http2TestClient idle(running.port());
  EXPECT_EQ(idle.fetch({.path = "/idle"}).body, "done /idle");
  Http2TestClient held(running.port());
  const auto id = held.submit({.path = "/hold"});
  // The handler must be running before shutdown, otherwise the stream might not count as open and
  // the test would prove nothing about letting it finish.
  ASSERT_TRUE(held.pump_until([&] { return entered.load() == 1; }));

  running.server.shutdown();
  EXPECT_TRUE(idle.pump_until([&] { return idle.connection_closed(); }, 5s)) << "an idle connection is closed at once";
  EXPECT_TRUE(idle.goaway_received());
  EXPECT_TRUE(held.pump_until([&] { return held.goaway_received(); }, 5s));
  EXPECT_EQ(held.goaway_code(), 0u);
  clock.advance(1h);  // plain HTTP has no grace period
  // The predicate is never true, so this pumps for the full 200ms and gives a wrongly closed
  // stream time to show up at the client.
  held.pump_until([] { return false; }, 200ms);
  EXPECT_FALSE(held.stream_closed(id));
  EXPECT_EQ(running.served.wait_for(0ms), std::future_status::timeout) << "returned with a stream open";

  // One token lets the held handler answer. The order that follows is the point: the stream
  // finishes with its full answer, then its connection closes, and then the server's run returns.
  ASSERT_EQ(gate.try_send(1), async::SendStatus::sent);
  ASSERT_TRUE(held.pump_until([&] { return held.stream_closed(id); }));
  EXPECT_EQ(held.response(id).status, 200);
  EXPECT_EQ(held.response(id).body, "done /hold");
  EXPECT_TRUE(held.pump_until([&] { return held.connection_closed(); }, 5s));
  ASSERT_EQ(running.served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(running.served.get());
}

TEST(Http2Server, TlsShutdownClosesAHeldStreamAfterTheGracePeriod) {
  TestIo io;
  async::ManualClock clock;
  const auto identity = wexo::testing::make_test_identity("127.0.0.1");
  wexo::testing::ScratchFolder folder;
  const auto ca = folder.write("server.pem", identity.certificate.certificate_pem);
  std::atomic<int> entered{0};
  std::atomic<unsigned> version{0};
  auto running = start_server(
      io,
      [&](HttpRequest request) -> asio::awaitable<HttpResponse> {
        // The version is stored before the counter goes up, so once the test has seen the count it
        // also sees the version. It is checked because curl's --http2 falls back to HTTP/1.1 when
        // ALPN does not settle on h2.
        version = request.version;
        ++entered;
        co_await clock.sleep_for(24h);  // a handler that would outlive any grace period
        co_return HttpResponse::text(200, "late");
      },
      HttpServerOptions{.clock = &clock}, identity.server_tls());

  // curl blocks until its request ends, so it runs on a thread of its own while the test drives
  // the clock. If an assertion leaves the test early, the future's destructor still waits for
  // curl, which gives up after its 30 seconds.
  auto fetched = std::async(std::launch::async, [&] {
    return curl({"--http2", "--cacert", ca, running.url("/hold")});
  });
  wait_until(entered, 1);
  EXPECT_EQ(version.load(), 20u);
  ASSERT_TRUE(clock.wait_for_sleepers(1));

  running.server.shutdown();
  // The first sleeper is the handler and the second the grace period. Advancing before the second
  // has gone to sleep would start its count from a later time, and the steps below would miss its
  // end.
  ASSERT_TRUE(clock.wait_for_sleepers(2)) << "the grace period sleeps on the server's clock";
  // 4999ms and then 1ms pin the grace period to exactly five seconds: one step short, the
  // connection is still open, and the last millisecond closes it.
  clock.advance(4999ms);
  EXPECT_EQ(running.served.wait_for(200ms), std::future_status::timeout) << "closed before the grace period ended";
  EXPECT_EQ(running.server.open_connections(), 1u);
  clock.advance(1ms);
  ASSERT_EQ(running.served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(running.served.get());
  EXPECT_EQ(running.server.open_connections(), 0u);
  const auto result = fetched.get();
  EXPECT_NE(result.exit_status, 0) << "the held request got an answer: " << result.body;
}

}  // namespace http2_session_test
}  // namespace wexo::net
