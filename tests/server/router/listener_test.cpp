// serve_server: plain and TLS listening, bind and certificate failures, graceful shutdown, and
// WebSocket upgrades through the router.
#include "server/listener/serve_server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/log/log.hpp"
#include "common/net/http_client.hpp"
#include "common/net/websocket.hpp"
#include "tests/server/router/test_state.hpp"
#include "tests/support/http2_test_client.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/tls_fixtures.hpp"

namespace wexo::server {
namespace listener_test {

using namespace std::chrono_literals;

// The socket lives for one message: a text "hi" goes back as "echo hi", while a failed receive or
// a message of another kind ends the session without a reply.
asio::awaitable<net::HttpResponse> echo_socket(router::WebSocketRequest) {
  co_return net::accept_websocket([](net::WebSocket socket) -> asio::awaitable<void> {
    auto message = co_await socket.receive();
    if (message && message->kind == net::WebSocketMessage::Kind::text) {
      auto sent = socket.send_text("echo " + message->data);
      (void)co_await std::move(sent);
    }
  });
}

// The clock of the handler that holds its exchange open.
async::ManualClock* hold_clock = nullptr;

// A test must point hold_clock at its own clock before it requests this route, for the pointer is
// used unchecked. The 200 comes only once that clock has moved on 24 hours, so a test that
// advances it by seconds keeps the exchange open.
asio::awaitable<net::HttpResponse> hold(const AppState&) {
  auto sleeping = hold_clock->sleep_for(24h);
  co_await std::move(sleeping);
  co_return net::HttpResponse::text(200, "late");
}

// The listen address and the public API address of the settings the routes were built with.
asio::awaitable<net::HttpResponse> own_addresses(const AppState& state) {
  // A missing server_address shows as "-", so the body is two words in either case.
  co_return net::HttpResponse::text(200, state.config->listen_address.to_string() + " " +
                                             state.config->server_address.value_or("-"));
}

// The test routes are added to the real table, so one listener answers /health and /v1/apps as
// well as the /test paths. The listener calls this with the state it serves, which lets
// /test/addresses show the settings as they stand after the bind.
router::Router routes_with_socket(AppState state) {
  router::Router r = server::build_router(std::move(state));
  r.get("/test/socket", router::handler(&echo_socket));
  r.get("/test/hold", router::handler(&hold));
  r.get("/test/addresses", router::handler(&own_addresses));
  return r;
}

SocketAddress loopback(std::uint16_t port) {
  return SocketAddress{boost::asio::ip::make_address_v4("127.0.0.1"), port};
}

// Captures the events of every target at info and above while alive.
class CapturedLog {
 public:
  // The filter in force is read before the body replaces it, so that the destructor can put it
  // back.
  CapturedLog() : before_(log::current_filter()) {
    // The sink writes into text_ by reference, so it must be taken out of the log before text_ is
    // destroyed. The destructor's body does that, as it runs before the members go.
    log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)});
    log::set_filter(log::LogFilter::parse("info").value());
  }
  ~CapturedLog() {
    log::set_filter(before_);
    log::set_sinks({});
  }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  log::LogFilter before_;
};

class Listener : public ::testing::Test {
 protected:
  AppState state(ServerConfig config = {}) { return wexo::testing::open_test_state(io_, dir_, std::move(config)); }

  // Runs serve_server on `port` until `stop` is cancelled.
  std::future<Result<void, std::string>> start(AppState state, std::uint16_t port, ListenerOptions options = {}) {
    // Whatever routes the caller set are replaced, so every listener started through the fixture
    // has the test routes.
    options.routes = routes_with_socket;
    return io_.spawn(serve_server(std::move(state), loopback(port), stop_.cancelled(), options));
  }

  // Tests unpack this as [served, port] and check the port first: a 0 means that served is ready
  // and holds the reason.
  struct Started {
    std::future<Result<void, std::string>> served;
    std::uint16_t port = 0;  // 0: the listener ended before it was bound
  };
  // Runs serve_server on port 0 until `stop` is cancelled, and waits for the port it was bound to.
  Started start_on_any_port(AppState state, ListenerOptions options = {},
                            const async::CancellationToken* stop = nullptr) {
    // A promise cannot be copied, so the callback holds it through a shared pointer. That also
    // keeps it alive when this function returns early while the listener's options still exist.
    auto bound = std::make_shared<std::promise<std::uint16_t>>();
    options.routes = routes_with_socket;
    options.on_bound = [bound](const SocketAddress& address) { bound->set_value(address.port); };
    const async::CancellationToken& until = stop ? *stop : stop_;
    Started started{io_.spawn(serve_server(std::move(state), loopback(0), until.cancelled(), std::move(options)))};
    auto port = bound->get_future();
    // Both futures are watched, because a listener that fails before its bind never calls on_bound
    // and waiting for the port alone would hang. Polling served does not consume its result, so
    // the caller can still read the error.
    while (port.wait_for(10ms) != std::future_status::ready) {
      if (started.served.wait_for(0s) == std::future_status::ready) return started;
    }
    started.port = port.get();
    return started;
  }

  // Writes the certificate and key of a fresh identity and points the settings at them.
  ServerConfig tls_config(std::string_view key_pem_suffix = "") {
    // Each call makes a new identity and overwrites identity_der_, so a client must take its pin
    // after the call whose settings the listener uses. A suffix is added to the key file as it
    // stands; a second PEM key there makes a file with two keys.
    const auto identity = wexo::testing::make_test_identity("127.0.0.1");
    identity_der_ = identity.certificate.certificate_der;
    ServerConfig config;
    config.generated_tls =
        GeneratedTlsPaths{folder_.write("cert.pem", identity.certificate.certificate_pem),
                          folder_.write("key.pem", identity.certificate.private_key_pem + std::string(key_pem_suffix)),
                          folder_.path() / "cert.der.b64"};
    return config;
  }

  wexo::testing::TestIo io_;
  wexo::testing::TempDir dir_;
  wexo::testing::ScratchFolder folder_;
  async::CancellationToken stop_;
  std::string identity_der_;
};

TEST_F(Listener, PlainServesHttp1AndHttp2AndStopsOnTheSignal) {
  CapturedLog log;
  auto [served, port] = start_on_any_port(state());
  // The message is evaluated only when the check fails, and then served has already ended, so
  // get() returns at once.
  ASSERT_NE(port, 0) << served.get().error();
  // The closing newline makes the port match whole: without it, port 4000 would also be found in a
  // line for 40001.
  EXPECT_NE(log.text().find("wexo server listening addr=127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("with TLS"), std::string::npos);

  net::HttpClient client(io_.executor());
  auto health = io_.run(client.send({.url = "http://127.0.0.1:" + std::to_string(port) + "/health"}));
  ASSERT_TRUE(health) << health.error().message;
  EXPECT_EQ(health->body, R"({"service":"wexo-server","status":"ok","version":"0.1.12"})");

  // HTTP/2 goes to the same plain port that has just answered HTTP/1.1, and must get the same
  // body.
  wexo::testing::Http2TestClient h2(port);
  const wexo::testing::Http2TestResponse h2_health = h2.fetch({.path = "/health"});
  EXPECT_EQ(h2_health.status, 200);
  EXPECT_EQ(h2_health.body, R"({"service":"wexo-server","status":"ok","version":"0.1.12"})");

  stop_.cancel();
  // The bounded wait comes before get(), so a listener that ignores the signal fails the check
  // here instead of blocking in get().
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(served.get());
}

TEST_F(Listener, PlainShutdownLetsARequestWhoseBodyIsStillArrivingFinish) {
  auto [served, port] = start_on_any_port(state());
  ASSERT_NE(port, 0) << served.get().error();
  wexo::testing::RawConnection slow = wexo::testing::RawConnection::connect(port);
  // The declared length is 10 and only 4 bytes of the body go out here; the 6 sent after the stop
  // complete {"name":1}.
  ASSERT_TRUE(
      slow.send_all("POST /v1/apps HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                    "Content-Length: 10\r\n\r\n{\"na"));
  // The pause gives the listener time to read the head, so that the stop meets an exchange already
  // open.
  std::this_thread::sleep_for(100ms);
  stop_.cancel();
  EXPECT_EQ(served.wait_for(300ms), std::future_status::timeout) << "ended before the open exchange";
  ASSERT_TRUE(slow.send_all("me\":1}"));
  // The route's JSON reader answers: a number is no name.
  const std::string reply = slow.read_until("\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 422", 0), 0u) << reply;
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(served.get());
}

TEST_F(Listener, AnAddressInUseIsABindFailureWithoutTheLogLine) {
  // This server only holds the port, so that the listener's own bind to it must fail.
  wexo::testing::RawServer taken([](wexo::testing::RawConnection&) {});
  CapturedLog log;
  auto served = start(state(), taken.port());
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  auto result = served.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "could not bind 127.0.0.1:" + std::to_string(taken.port()) + ": Address already in use");
  // In plain mode the line follows a successful bind, so a failed one leaves no trace of it; the
  // TLS mode logs first.
  EXPECT_EQ(log.text().find("wexo server listening"), std::string::npos);
}

TEST_F(Listener, TlsCertificateFailuresNameTheReason) {
  const wexo::testing::TestIdentity other = wexo::testing::make_test_identity("127.0.0.1");
  // The key of another identity is appended to key.pem, which then holds two. Only the future is
  // kept, as the listener ends before it has a port.
  auto served = start_on_any_port(state(tls_config(other.certificate.private_key_pem))).served;
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  auto two_keys = served.get();
  ASSERT_FALSE(two_keys);
  // The text is compared whole and to the letter, so the loader's wording cannot change without
  // this line.
  EXPECT_EQ(two_keys.error(),
            "server TLS certificate could not be loaded: The private key file containsed multiple keys (it must "
            "only contain one)");

  ServerConfig missing;
  missing.generated_tls = GeneratedTlsPaths{folder_.path() / "absent-cert.pem", folder_.path() / "absent-key.pem",
                                            folder_.path() / "absent.b64"};
  wexo::testing::TempDir other_dir;
  // The fixture's dir_ already holds the first state's files, so the second state gets a folder of
  // its own. Default options do, since the certificate fails before any route is served.
  auto second =
      io_.spawn(serve_server(wexo::testing::open_test_state(io_, other_dir, missing), loopback(0), stop_.cancelled()));
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  auto absent = second.get();
  ASSERT_FALSE(absent);
  // Only the start of the message and the system's reason are checked, leaving the words between
  // them free.
  EXPECT_EQ(absent.error().rfind("server TLS certificate could not be loaded: ", 0), 0u) << absent.error();
  EXPECT_NE(absent.error().find("No such file or directory"), std::string::npos) << absent.error();
}

TEST_F(Listener, TlsBindFailureComesAfterTheLogLine) {
  wexo::testing::RawServer taken([](wexo::testing::RawConnection&) {});
  CapturedLog log;
  auto served = start(state(tls_config()), taken.port());
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  auto result = served.get();
  ASSERT_FALSE(result);
  // Unlike the plain mode's error, this one does not name the address.
  EXPECT_EQ(result.error(), "HTTPS server failed: Address already in use");
  EXPECT_NE(log.text().find("wexo server listening with TLS addr=127.0.0.1:" + std::to_string(taken.port())),
            std::string::npos)
      << log.text();
}

TEST_F(Listener, TlsClosesAConnectionStillOpenAfterTheGraceAndSucceeds) {
  async::ManualClock clock;
  auto [served, port] = start_on_any_port(state(tls_config()), ListenerOptions{.clock = &clock});
  ASSERT_NE(port, 0) << served.get().error();

  // The pin is the certificate that tls_config wrote for this listener, so it can be read only
  // after the state above was made.
  const auto pinned = net::PinnedCertificate::from_der(identity_der_).value();
  net::HttpClient client(io_.executor(), net::HttpClientOptions{.pinned_certificate = pinned});
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);
  auto health = io_.run(client.send({.url = origin + "/health"}));
  ASSERT_TRUE(health) << health.error().message;
  EXPECT_EQ(health->status, 200);

  // An exchange that stays open: its handler sleeps a day on the clock.
  hold_clock = &clock;
  auto held = io_.spawn(client.send({.url = origin + "/test/hold"}));
  // The first sleeper is the handler itself: waiting for it proves that the exchange is open
  // before the stop.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  stop_.cancel();
  // The second sleeper is the grace period. Advancing the clock before it has begun to sleep would
  // not count towards its end.
  ASSERT_TRUE(clock.wait_for_sleepers(2)) << "the grace period sleeps on the listener's clock";
  // The grace is 5000 ms: at 4999 the listener must still be waiting, and the last millisecond
  // ends it. The handler's 24 hours are far from over, so only the cut can end the exchange.
  clock.advance(4999ms);
  EXPECT_EQ(served.wait_for(200ms), std::future_status::timeout) << "closed before the grace period ended";
  clock.advance(1ms);
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(served.get());
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(held.get()) << "the held exchange was cut off";
}

TEST_F(Listener, WebSocketUpgradesReachTheirRouteInBothModes) {
  // Each round has its own folder and token; the fixture's token, once cancelled for the plain
  // round, would stop the TLS listener as well.
  for (const bool tls : {false, true}) {
    wexo::testing::TempDir dir;
    async::CancellationToken stop;
    auto [served, port] =
        start_on_any_port(wexo::testing::open_test_state(io_, dir, tls ? tls_config() : ServerConfig{}), {}, &stop);
    ASSERT_NE(port, 0) << served.get().error();
    net::WebSocketClientOptions socket_options;
    // The plain round leaves the pin unset, as there is no certificate to compare.
    if (tls) socket_options.pinned_certificate = net::PinnedCertificate::from_der(identity_der_).value();
    const std::string url = std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port) + "/test/socket";
    auto socket = io_.run(net::connect_websocket(url, socket_options));
    ASSERT_TRUE(socket) << socket.error().message;
    ASSERT_TRUE(io_.run(socket->send_text("hi")));
    auto answer = io_.run(socket->receive());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->data, "echo hi") << (tls ? "TLS" : "plain");
    stop.cancel();
    ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(served.get());
  }
}

TEST_F(Listener, PortZeroBindsAFreePortThatTheLogLineAndTheSettingsName) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    // A new capture for each round keeps the plain listener's line out of the text searched in the
    // TLS round.
    CapturedLog log;
    wexo::testing::TempDir dir;
    async::CancellationToken stop;
    ServerConfig config = tls ? tls_config() : ServerConfig{};
    config.listen_address = loopback(0);
    // The address is given with port 0 on purpose: the listener has to put the bound port into
    // both settings before it builds the routes.
    config.server_address = std::string(tls ? "https" : "http") + "://127.0.0.1:0";
    auto [served, port] = start_on_any_port(wexo::testing::open_test_state(io_, dir, std::move(config)), {}, &stop);
    ASSERT_NE(port, 0) << served.get().error();
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    EXPECT_NE(log.text().find(std::string("wexo server listening ") + (tls ? "with TLS " : "") + "addr=" + addr + "\n"),
              std::string::npos)
        << log.text();

    net::HttpClientOptions client_options;
    if (tls) client_options.pinned_certificate = net::PinnedCertificate::from_der(identity_der_).value();
    net::HttpClient client(io_.executor(), client_options);
    const std::string origin = std::string(tls ? "https" : "http") + "://" + addr;
    auto seen = io_.run(client.send({.url = origin + "/test/addresses"}));
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(seen->body, addr + " " + origin);
    stop.cancel();
    ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(served.get());
  }
}

}  // namespace listener_test
}  // namespace wexo::server
