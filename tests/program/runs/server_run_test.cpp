// The built program running the Server: plain `wexo` and `wexo --server-only` in a fresh HOME,
// on a free loopback port, stopped by SIGINT or SIGTERM.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/json/reader.hpp"
#include "common/net/http_client.hpp"
#include "tests/support/listening_port.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/running_process.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace server_run_test {

using namespace std::chrono_literals;

// The rows of the App table as "slug|name" lines.
std::string app_rows(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT slug, name FROM projects ORDER BY created_at", -1, &statement, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        out += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        out += '|';
        out += reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        out += '\n';
      }
      sqlite3_finalize(statement);
    }
  }
  sqlite3_close(db);
  return out;
}

class ServerRun : public ::testing::TestWithParam<bool> {
 protected:
  ServerRun() { home_.env().set("NO_COLOR", "1"); }

  std::vector<std::string> args() const {
    std::vector<std::string> out{"-c", "server.address=http://127.0.0.1:" + std::to_string(port_)};
    if (GetParam()) out.push_back("--server-only");
    return out;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Takes the port the program's Server was bound to (for port 0) from its listening line.
  ::testing::AssertionResult read_port(wexo::testing::RunningProcess& wexo) {
    const auto port = wexo::testing::wait_for_listening_port(wexo);
    if (!port) return ::testing::AssertionFailure() << wexo.out() << wexo.err();
    port_ = *port;
    return ::testing::AssertionSuccess();
  }

  net::HttpResponse get(const std::string& path) {
    auto response = io_.run(client_.send({.url = origin() + path}));
    if (!response) throw std::runtime_error("request failed: " + response.error().message);
    return std::move(response).value();
  }

  wexo::testing::TempHome home_;
  std::uint16_t port_ = 0;  // 0: the program picks a free port
  wexo::testing::TestIo io_;
  net::HttpClient client_{io_.executor()};
};

TEST_P(ServerRun, ServesHealthAndStatusAndEndsCleanlyOnSigint) {
  wexo::testing::RunningProcess wexo(WEXO_BINARY_PATH, args());
  ASSERT_TRUE(read_port(wexo));
  ASSERT_TRUE(wexo.wait_for_out("Wexo Console: " + origin() + "/#console_token=")) << wexo.out() << wexo.err();

  EXPECT_EQ(app_rows(home_.wexo() / "wexo.sqlite"), "local-app|Local app\n");

  const net::HttpResponse health = get("/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"service":"wexo-server","status":"ok","version":"0.1.12"})");

  // Plain `wexo` hosts the Agent Gateway too: it connects to its own Server by itself.
  const std::uint64_t gateways = GetParam() ? 0 : 1;
  std::optional<Json> document;
  net::HttpResponse status;
  for (const auto give_up = std::chrono::steady_clock::now() + 20s;;) {
    status = get("/v1/status");
    ASSERT_EQ(status.status, 200) << status.body;
    auto parsed = json::read_json(status.body);
    ASSERT_TRUE(parsed) << status.body;
    document = std::move(parsed).value();
    ASSERT_TRUE((*document)["agentGateways"].is_number_unsigned()) << status.body;
    if ((*document)["agentGateways"].get<std::uint64_t>() == gateways) break;
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << status.body;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(document->size(), 6u) << status.body;
  EXPECT_EQ((*document)["mode"], "local");
  // The gateway's first runtime-configuration sync has ended once it says it is connected: an
  // interrupt before that closes the listener under the sync, which then reports that it failed.
  if (gateways == 1) {
    ASSERT_TRUE(wexo.wait_for_out("Status: connected")) << wexo.out() << wexo.err();
  }

  // A request whose body is still arriving when the interrupt comes gets its answer first.
  wexo::testing::RawConnection slow = wexo::testing::RawConnection::connect(port_);
  ASSERT_TRUE(
      slow.send_all("POST /v1/apps HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                    "Content-Length: 12\r\n\r\n{\"name\""));
  std::this_thread::sleep_for(200ms);
  wexo.signal(SIGINT);
  EXPECT_EQ(wexo.wait(500ms), std::nullopt) << "ended before the open exchange";
  ASSERT_TRUE(slow.send_all(":\"a\"}"));
  const std::string reply = slow.read_until("authentication required");
  EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;

  EXPECT_EQ(wexo.wait(), 0) << wexo.err();
  EXPECT_EQ(wexo.err(), "");
}

TEST_P(ServerRun, SigtermEndsTheRunLikeCtrlC) {
  wexo::testing::RunningProcess wexo(WEXO_BINARY_PATH, args());
  ASSERT_TRUE(read_port(wexo));
  EXPECT_EQ(get("/health").status, 200);
  wexo.signal(SIGTERM);
  EXPECT_EQ(wexo.wait(), 0) << wexo.err();
}

TEST_P(ServerRun, APortAlreadyTakenEndsWithStatusOne) {
  wexo::testing::RawServer taken([](wexo::testing::RawConnection&) {});
  port_ = taken.port();
  wexo::testing::RunningProcess wexo(WEXO_BINARY_PATH, args());
  EXPECT_EQ(wexo.wait(), 1);
  EXPECT_EQ(wexo.err(), "wexo: Wexo Server failed: could not bind 127.0.0.1:" + std::to_string(port_) +
                            ": Address already in use\n");
  EXPECT_EQ(wexo.out().find("wexo server listening"), std::string::npos) << wexo.out();
}

INSTANTIATE_TEST_SUITE_P(PlainAndServerOnly, ServerRun, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ServerOnly" : "Plain"; });

}  // namespace server_run_test
}  // namespace wexo::cli
