// The built program under more connections than it has descriptors for: idle and half-sent
// connections are evicted at the connection cap, so `/health` keeps answering. The program runs
// with a soft descriptor limit of 128 and a hard one of 256, which it raises at start.
//
// Then floods of connections that never prove themselves, against a cap of 128 (a few times
// fewer than the floods): TLS connections that never finish their handshake, gateway sockets that
// never send their hello. A healthy caller calls `/health` on a fresh connection all along; after
// the first two seconds every one of its calls is answered. And malformed framing is answered 400.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/net/http_client.hpp"
#include "common/net/tls.hpp"

#include "tests/program/support/server_program.hpp"
#include "tests/support/raw_socket.hpp"

namespace wexo::cli {
namespace connection_limits_test {

using wexo::testing::RawConnection;

class ConnectionLimits : public wexo::testing::ServerProgramTest {
 protected:
  ConnectionLimits() : ServerProgramTest("connection-limits-admin-key-0123456789", "dep_connection_limits") {}
  std::vector<std::string> program_wrapper() override { return {"/usr/bin/prlimit", "--nofile=128:256", "--"}; }
};

TEST_P(ConnectionLimits, HealthAnswersWhileIdleConnectionsOutnumberTheDescriptors) {
  std::vector<RawConnection> held;
  for (int i = 0; i < 400; ++i) {
    held.push_back(RawConnection::connect(port_));
    // Every other one starts a request head and never ends it.
    if (i % 2 == 1) {
      ASSERT_TRUE(held.back().send_all("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    }
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Answer health = call("GET", "/health", std::nullopt, std::nullopt);
    EXPECT_EQ(health.status, 200) << health.body;
  }
  // The held connections beyond the cap were closed by the program, not left to exhaust it.
  int closed = 0;
  for (RawConnection& connection : held) {
    if (connection.wait_closed(std::chrono::milliseconds(20))) ++closed;
  }
  EXPECT_GE(closed, 400 - 128);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ConnectionLimits, ::testing::Values(sql::Dialect::sqlite),
                         wexo::testing::program_dialect_name);

// The descriptors this test opens: its floods, beside the program's own.
void raise_own_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

constexpr int kCap = 128;
constexpr auto kGrace = std::chrono::seconds(2);

// What the healthy caller saw: its calls, and the first failure after the grace period.
struct Tally {
  int calls = 0;
  int failed_in_grace = 0;
  int failed_after_grace = 0;
  std::string first_failure;
};

// Runs `flood` on a thread of its own (what it opens is held until the end) while the healthy
// caller sends GET `url` on a fresh connection every 50 ms for `duration`.
Tally call_alongside(wexo::testing::TestIo& io, const std::string& url,
                     const std::optional<net::PinnedCertificate>& pinned,
                     std::function<void(std::vector<RawConnection>&)> flood, std::chrono::milliseconds duration) {
  std::vector<RawConnection> held;
  std::thread flooding([&] { flood(held); });
  Tally tally;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < duration) {
    const bool in_grace = std::chrono::steady_clock::now() - start < kGrace;
    net::HttpClient client(io.executor(), net::HttpClientOptions{.connect_timeout = std::chrono::seconds(2),
                                                                 .total_timeout = std::chrono::seconds(3),
                                                                 .pinned_certificate = pinned});
    net::HttpClientRequest request;
    request.url = url;
    auto answer = io.run(client.send(std::move(request)));
    ++tally.calls;
    const bool ok = answer && answer->status == 200;
    if (!ok) {
      ++(in_grace ? tally.failed_in_grace : tally.failed_after_grace);
      if (!in_grace && tally.first_failure.empty()) {
        tally.first_failure = answer ? "status " + std::to_string(answer->status) : answer.error().message;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  flooding.join();
  return tally;
}

// Opens `count` connections as fast as it can, sending each `first` (when not empty).
void open_connections(std::vector<RawConnection>& held, std::uint16_t port, int count, const std::string& first) {
  for (int i = 0; i < count; ++i) {
    held.push_back(RawConnection::connect(port));
    if (!first.empty()) (void)held.back().send_all(first);
  }
}

const std::string kGatewayUpgrade =
    "GET /v1/agent-gateway/connect HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

class CrowdedConnections : public wexo::testing::ServerProgramTest {
 protected:
  CrowdedConnections() : ServerProgramTest("crowded-connections-admin-key-0123456789", "dep_crowded_connections") {
    raise_own_descriptor_limit();
  }
  void prepare_home() override { home_.env().set("WEXO_MAX_CONNECTIONS", std::to_string(kCap)); }
};

TEST_P(CrowdedConnections, GatewaySocketsWithoutAHelloGiveWayToTheHealthyCaller) {
  const std::string url = origin() + "/health";
  // One flood of more than twice the cap.
  const Tally once = call_alongside(
      io_, url, std::nullopt,
      [&](std::vector<RawConnection>& held) { open_connections(held, port_, 3 * kCap, kGatewayUpgrade); },
      std::chrono::seconds(4));
  EXPECT_EQ(once.failed_after_grace, 0) << once.calls << " calls, first failure: " << once.first_failure;
  // Waves of more than the cap, each while the one before still holds its sockets.
  const Tally waves = call_alongside(
      io_, url, std::nullopt,
      [&](std::vector<RawConnection>& held) {
        for (int wave = 0; wave < 3; ++wave) {
          open_connections(held, port_, kCap + kCap / 4, kGatewayUpgrade);
          std::this_thread::sleep_for(std::chrono::seconds(2));
        }
      },
      std::chrono::seconds(7));
  EXPECT_EQ(waves.failed_after_grace, 0) << waves.calls << " calls, first failure: " << waves.first_failure;
}

TEST_P(CrowdedConnections, BareLfChunkLinesAreAnswered400) {
  struct Case {
    const char* name;
    std::string chunks;
  };
  const std::vector<Case> cases = {{"chunk-size lines", "5\nhello\n0\n\n"}, {"the last chunk", "5\r\nhello\r\n0\n\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = RawConnection::connect(port_);
    ASSERT_TRUE(connection.send_all("POST /v1/apps HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + admin() +
                                    "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                    c.chunks));
    std::string reply;
    EXPECT_TRUE(connection.wait_closed(std::chrono::seconds(5), &reply)) << "the connection must close";
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << reply;
  }
}

class CrowdedTlsConnections : public CrowdedConnections {
 protected:
  std::string scheme() const override { return "https"; }
  // The certificate the program generated for its address.
  net::PinnedCertificate certificate() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.wexo())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("server-") && name.ends_with("-cert.pem")) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream pem;
        pem << file.rdbuf();
        auto pinned = net::PinnedCertificate::from_pem(pem.str());
        if (pinned) return *pinned;
      }
    }
    throw std::runtime_error("no generated certificate under " + home_.wexo().string());
  }
};

TEST_P(CrowdedTlsConnections, StalledHandshakesGiveWayToTheHealthyCaller) {
  const std::string url = origin() + "/health";
  const net::PinnedCertificate pinned = certificate();
  const std::string half_hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x5a\x5a", 13);
  struct Case {
    const char* name;
    std::string first;
  };
  for (const Case& c : std::vector<Case>{{"silent", ""}, {"half a ClientHello", half_hello}}) {
    SCOPED_TRACE(c.name);
    const Tally tally = call_alongside(
        io_, url, pinned, [&](std::vector<RawConnection>& held) { open_connections(held, port_, 3 * kCap, c.first); },
        std::chrono::seconds(4));
    EXPECT_EQ(tally.failed_after_grace, 0) << tally.calls << " calls, first failure: " << tally.first_failure;
  }
  // Plain HTTP sent to the TLS port is told so.
  auto plain = RawConnection::connect(port_);
  ASSERT_TRUE(plain.send_all("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string reply;
  EXPECT_TRUE(plain.wait_closed(std::chrono::seconds(5), &reply));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
}

INSTANTIATE_TEST_SUITE_P(Dialects, CrowdedConnections, ::testing::Values(sql::Dialect::sqlite),
                         wexo::testing::program_dialect_name);
INSTANTIATE_TEST_SUITE_P(Dialects, CrowdedTlsConnections, ::testing::Values(sql::Dialect::sqlite),
                         wexo::testing::program_dialect_name);

}  // namespace connection_limits_test
}  // namespace wexo::cli
