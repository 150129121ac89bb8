// The launcher's pieces: the interactive-terminal test, the role table, the readiness probe and
// the Console opener, the Server status probe and the local App preparation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/config/validate.hpp"
#include "cli/launcher/launcher_role.hpp"
#include "cli/launcher/local_app.hpp"
#include "cli/launcher/readiness.hpp"
#include "cli/launcher/server_status_probe.hpp"
#include "common/async/clock.hpp"
#include "common/platform/terminal.hpp"
#include "server/apps/local_app.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/startup.hpp"
#include "tests/cli/agent_gateway/agent_gateway_test_support.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/table_resolver.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace launcher_pieces_test {

using namespace std::chrono_literals;

// Covers the edges of each condition. CI counts as soon as it is set, even to "" or "0". TERM
// rules the terminal out only when it is exactly "dumb": "Dumb" and "dumb " still pass.
TEST(InteractiveTerminal, BothStreamsATerminalNoCiAndATermOtherThanDumb) {
  struct Case {
    bool in;
    bool out;
    std::map<std::string, std::string> env;
    bool expected;
  };
  const std::vector<Case> cases = {
      {true, true, {}, true},
      {true, true, {{"TERM", "xterm-256color"}}, true},
      {true, true, {{"TERM", "Dumb"}}, true},
      {true, true, {{"TERM", "dumb "}}, true},
      {true, true, {{"TERM", ""}}, true},
      {false, true, {}, false},
      {true, false, {}, false},
      {false, false, {}, false},
      {true, true, {{"CI", "true"}}, false},
      {true, true, {{"CI", ""}}, false},
      {true, true, {{"CI", "0"}}, false},
      {true, true, {{"TERM", "dumb"}}, false},
  };
  for (const Case& c : cases) {
    // Returns nullopt for a variable that is not set and a string, possibly empty, for one that
    // is. The CI cases depend on this difference.
    const RawEnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(is_interactive_terminal(c.in, c.out, env), c.expected)
        << c.in << c.out << (c.env.empty() ? "" : c.env.begin()->first + "=" + c.env.begin()->second);
  }
}

// A configuration with the given addresses (none: no such table).
LoadedConfig config_with(std::optional<std::string> server, std::optional<std::string> gateway) {
  LoadedConfig loaded;
  // Nothing is read from this path. It has a fixed value because an error message expected further
  // down quotes it.
  loaded.path = "/home/user/.wexo/config.toml";
  // A missing address leaves the whole table out, which is not the same as a table with an empty
  // address: the code under test tells "not configured" from "configured wrongly".
  if (server) loaded.config.server = ServerRuntimeConfig{.address = *server};
  if (gateway) loaded.config.gateway = GatewayRuntimeConfig{.address = *gateway};
  return loaded;
}

TEST(LauncherRole, TableOfServerAndGatewayPlacement) {
  // Single-label names are looked up: "gwhost" is this machine, "farhost" another one.
  const HostResolver resolver =
      wexo::testing::table_resolver({{"gwhost", {"127.0.0.1"}}, {"farhost", {"203.0.113.7"}}});
  const std::string local_server = "http://127.0.0.1:6790";
  const std::string remote_server = "https://203.0.113.10";
  const std::string local_gateway = "http://gwhost:6791";
  const std::string remote_gateway = "https://farhost:7000";
  const std::string bad_server = "http://127.0.0.1:6790/path?x=1";
  const std::string bad_gateway = "not a url";
  // The expected texts are taken from the validators themselves. The table thus checks which of
  // the two errors comes out, not how it is worded, and both calls have to fail for .error() to be
  // valid.
  const std::string server_error = hosts_server(config_with(bad_server, {}).config, {}, resolver).error();
  const std::string gateway_error = validate_gateway_address(bad_gateway, resolver).error();
  const std::string mode_error = "WEXO_DEPLOYMENT_MODE must be local or self-hosted, got cloud";

  struct Case {
    std::optional<std::string> server;
    std::optional<std::string> gateway;
    std::optional<std::string> mode;
    bool server_only;
    std::string expected;  // the role's name or the error text
  };
  const std::vector<Case> cases = {
      {local_server, local_gateway, {}, false, "ServerAndGateway"},
      {local_server, remote_gateway, {}, false, "ServerOnly"},
      {local_server, {}, {}, false, "ServerOnly"},
      {remote_server, local_gateway, {}, false, "GatewayOnly"},
      {remote_server, remote_gateway, {}, false, "RemoteMonitor"},
      {remote_server, {}, "local", false, "RemoteMonitor"},
      {{}, {}, {}, false, "RemoteMonitor"},
      {remote_server, local_gateway, "self-hosted", false, "ServerAndGateway"},
      {remote_server, remote_gateway, " self-hosted ", false, "ServerOnly"},
      {remote_server, local_gateway, "cloud", false, mode_error},
      // The Server is looked at first.
      {bad_server, bad_gateway, {}, false, server_error},
      {local_server, bad_gateway, {}, false, gateway_error},
      {remote_server, bad_gateway, {}, false, gateway_error},
      // --server-only never looks at the gateway.
      {local_server, bad_gateway, {}, true, "ServerOnly"},
      {local_server, local_gateway, {}, true, "ServerOnly"},
      {remote_server, local_gateway, {}, true, "--server-only requires a configured local Server"},
      {{}, {}, {}, true, "--server-only requires a configured local Server"},
      {remote_server, {}, "self-hosted", true, "ServerOnly"},
      {bad_server, {}, {}, true, server_error},
  };
  // The switch has no default branch, so a compiler that warns about unhandled enumerators points
  // here when a role is added.
  const auto name = [](LauncherRole role) -> std::string {
    switch (role) {
      case LauncherRole::ServerAndGateway: return "ServerAndGateway";
      case LauncherRole::ServerOnly: return "ServerOnly";
      case LauncherRole::GatewayOnly: return "GatewayOnly";
      case LauncherRole::RemoteMonitor: return "RemoteMonitor";
    }
    return "?";
  };
  for (const Case& c : cases) {
    // The resolver and the mode are passed in, so the outcome depends neither on real DNS nor on
    // the process environment.
    auto role = decide_launcher_role(config_with(c.server, c.gateway), c.server_only, c.mode, resolver);
    EXPECT_EQ(role ? name(*role) : role.error(), c.expected) << c.server.value_or("-") << " " << c.gateway.value_or("-")
                                                             << " " << c.mode.value_or("-") << " " << c.server_only;
  }
}

TEST(ReadinessProbe, UnspecifiedAddressesAreProbedOnLoopback) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.0.0.0:6790", "127.0.0.1:6790"}, {"[::]:6790", "[::1]:6790"},  {"127.0.0.2:6790", "127.0.0.2:6790"},
      {"192.0.2.4:80", "192.0.2.4:80"},   {"[::1]:7000", "[::1]:7000"},
  };
  for (const auto& [listen, probed] : cases) {
    EXPECT_EQ(readiness_probe_address(*parse_socket_address(listen)).to_string(), probed) << listen;
  }
}

// A TCP listener on `ip` that accepts connections (in the kernel's backlog) and never answers.
class Listener {
 public:
  // The port is left at 0, so the kernel picks a free one and parallel test runs do not collide.
  // The checks are EXPECT and not ASSERT because a fatal assertion returns, which GoogleTest does
  // not support in a constructor.
  explicit Listener(const char* ip) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // From here on the kernel completes connections by itself, up to the backlog, so a connect
    // succeeds although accept is never called.
    EXPECT_EQ(::listen(fd_, 64), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // Known only after bind, which is why the address is read back first. The port is in network
    // byte order and has to be converted.
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST(ReportServerReady, PushesConnectedOnceTheListenPortAccepts) {
  wexo::testing::TestIo io;
  Listener listener("127.0.0.1");
  auto [sender, receiver] = MonitorEventQueue::create();
  io.run(report_server_ready(*parse_socket_address("0.0.0.0:" + std::to_string(listener.port())), sender));
  // The report has finished when io.run returns, so the event is already queued and need not be
  // waited for.
  const auto taken = receiver.try_recv();
  ASSERT_TRUE(taken.event.has_value());
  const auto* connection = std::get_if<MonitorEvent::Connection>(&taken.event->payload);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->state, MonitorLinkState::Connected);
  EXPECT_FALSE(connection->detail.has_value());
}

struct RecordingOpener {
  // Shared, so that each copy of the opener adds to one list, which the test can still read after
  // a coroutine has taken its copy.
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  UrlOpener opener() const {
    return [list = opened](const std::string& url) -> Result<void, std::string> {
      list->push_back(url);
      return {};
    };
  }
};

// With a clock that never moves, any wait would hold the opener forever: these open at once.
TEST(OpenConsoleWhenReady, AddressesThatAreNotLocalLoopbackSocketsOpenAtOnce) {
  wexo::testing::TestIo io;
  async::ManualClock clock;
  RecordingOpener recorder;
  // Nothing listens on this port, so a probe of one of these addresses would fail and then wait on
  // the clock that never moves.
  const std::uint16_t idle = wexo::testing::free_loopback_port();
  // Each entry misses one condition for probing: a host name instead of an IP literal, https
  // instead of http, a remote name, an address outside loopback, and an IPv4 loopback address
  // wrapped in IPv6.
  const std::vector<std::string> urls = {
      "http://localhost:" + std::to_string(idle),
      "https://127.0.0.1:" + std::to_string(idle),
      "https://dashboard.example.com/console",
      "http://192.0.2.1:6790",
      "http://[::ffff:127.0.0.1]:" + std::to_string(idle),
  };
  for (const std::string& url : urls) {
    auto opened = io.spawn(open_console_when_ready(url, recorder.opener(), &clock));
    // Measured in real time, unlike the manual clock. An opener that went to sleep would show up
    // here as a timeout.
    ASSERT_EQ(opened.wait_for(20s), std::future_status::ready) << url;
    EXPECT_TRUE(opened.get().has_value()) << url;
  }
  EXPECT_EQ(*recorder.opened,
            (std::vector<std::string>{"http://localhost:" + std::to_string(idle) + "/",
                                      "https://127.0.0.1:" + std::to_string(idle) + "/",
                                      "https://dashboard.example.com/console", "http://192.0.2.1:6790/",
                                      "http://[::ffff:7f00:1]:" + std::to_string(idle) + "/"}));
}

TEST(OpenConsoleWhenReady, ALoopbackConsoleIsProbedFirst) {
  wexo::testing::TestIo io;
  async::ManualClock clock;
  RecordingOpener recorder;
  // 127.0.0.2 is loopback too: probed there, and ready at the first attempt.
  Listener listener("127.0.0.2");
  const std::string ready = "http://127.0.0.2:" + std::to_string(listener.port());
  // The clock is not advanced here, so this returns only if the first attempt succeeds.
  EXPECT_TRUE(io.run(open_console_when_ready(ready, recorder.opener(), &clock)).has_value());
  EXPECT_EQ(*recorder.opened, std::vector<std::string>{ready + "/"});

  // Nothing listening: the opener waits between attempts and has opened nothing.
  const std::string idle = "http://127.0.0.1:" + std::to_string(wexo::testing::free_loopback_port());
  std::ostringstream err;
  auto task = io.spawn(open_console_task(idle, recorder.opener(), err, &clock));
  int pauses = 0;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  // Drives the probe step by step: wait until it sleeps on the manual clock, then move the clock
  // by exactly one pause. The real-time limit ends the loop should the task never finish.
  while (task.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < give_up) {
    // The short timeout matters at the end: after the last attempt there is no sleeper any more,
    // and the loop has to go back and notice that the task is done.
    if (clock.wait_for_sleepers(1, 50ms)) {
      // The one entry is the address opened in the first half of the test; the idle address must
      // not be added to it.
      EXPECT_EQ(recorder.opened->size(), 1u);
      clock.advance(kReadinessPause);
      ++pauses;
    }
  }
  ASSERT_EQ(task.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(pauses, 49) << "50 attempts, a pause after each but the last";
  EXPECT_EQ(err.str(),
            "Could not open Wexo Console automatically: the local Server did not become ready at " + idle + "\n");
  EXPECT_EQ(recorder.opened->size(), 1u);

  // An opener failure is reported the same way.
  const UrlOpener failing = [](const std::string&) -> Result<void, std::string> {
    return unexpected(std::string("No such file or directory"));
  };
  std::ostringstream failed;
  // open_console_task has no result to check: it writes a failure to the given stream, so a
  // browser that does not start cannot fail the launcher. The message quotes the address as
  // configured, without the "/" that normalizing adds.
  io.run(open_console_task("https://dashboard.example.com", failing, failed, &clock));
  EXPECT_EQ(failed.str(),
            "Could not open Wexo Console automatically: failed to launch browser for https://dashboard.example.com: "
            "No such file or directory\n");
}

TEST(ProbeServerStatus, TheReportedDashboardAddressElseTheConfiguredOne) {
  wexo::testing::TestIo io;
  struct Answer {
    int status;
    std::string body;
    std::string expected;  // "<fallback>" for the configured address
  };
  // A bare origin loses its trailing slash, while a path such as /console is kept. The fallback
  // covers other statuses even with a usable body, a scheme other than http or https, a missing
  // host, a value that is no string, a missing field, an array and a body that is not JSON.
  const std::vector<Answer> answers = {
      {200, R"({"mode":"local","dashboardUrl":"https://dash.example.com/"})", "https://dash.example.com"},
      {200, R"({"dashboardUrl":"http://192.0.2.8:3000/console"})", "http://192.0.2.8:3000/console"},
      {500, R"({"dashboardUrl":"https://dash.example.com"})", "<fallback>"},
      {404, "", "<fallback>"},
      {200, R"({"dashboardUrl":"ftp://dash.example.com"})", "<fallback>"},
      {200, R"({"dashboardUrl":"https://"})", "<fallback>"},
      {200, R"({"dashboardUrl":7})", "<fallback>"},
      {200, R"({"mode":"local"})", "<fallback>"},
      {200, R"(["https://dash.example.com"])", "<fallback>"},
      {200, "not json", "<fallback>"},
  };
  for (const Answer& answer : answers) {
    // A new server for each case. The handler refers to `answer` by reference, which holds because
    // the server is gone before the loop moves on.
    auto server =
        wexo::testing::start_server(io, [&answer](net::HttpRequest request) -> asio::awaitable<net::HttpResponse> {
          net::HttpResponse response;
          // Any other path gets 599, so a probe that asked elsewhere would fall back and fail the
          // first two cases.
          response.status = request.target == "/v1/status" ? answer.status : 599;
          response.body = answer.body;
          co_return response;
        });
    const std::string address = "http://127.0.0.1:" + std::to_string(server.port());
    const auto console = io.run(probe_server_status(config_with(address, {})));
    EXPECT_EQ(console, answer.expected == "<fallback>" ? address : answer.expected) << answer.body;
  }
  // An unreachable Server gives the configured address as well, so the caller has something to
  // show. Only a configuration without a Server gives no address at all.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(wexo::testing::free_loopback_port());
  EXPECT_EQ(io.run(probe_server_status(config_with(unreachable, {}))), unreachable);
  EXPECT_EQ(io.run(probe_server_status(config_with({}, {}))), std::nullopt);
}

class PrepareLocalApp : public testing_support::GatewayStoreTest {
 protected:
  void SetUp() override {
    const std::string url = "sqlite://" + (home.wexo() / "wexo.sqlite").string();
    // The directory has to exist before the database is opened, since SQLite does not create
    // missing directories.
    std::filesystem::create_directories(home.wexo());
    auto opened = io.run(server::db::open_server_database(sql::PoolRuntime{.executor = io.executor()}, url, 1));
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    db.emplace(std::move(opened).value());
  }
  void TearDown() override {
    // The check is needed because TearDown also runs after a fatal failure in SetUp, when there is
    // no database. One test closes the database itself, so close() is then called a second time.
    if (db) db->close();
  }
  LoadedConfig loaded() const {
    // The same loopback address serves as Server and gateway here; nothing is started on it.
    return config_with(std::string(testing_support::kServer), std::string(testing_support::kServer));
  }
  // Reads the projects straight from the database, so the tests see what was really stored and not
  // what the preparation reports.
  std::vector<server::db::ProjectRecord> apps() { return io.run(db->list_projects()).value(); }

  // Declared before the database, whose pool runs on this executor, so that the database is
  // destroyed first.
  wexo::testing::TestIo io;
  std::optional<server::db::Database> db;
};

// Under this authority the preparation succeeds without doing anything: no project is created, the
// settings keep no local App, and no session store appears on disk.
TEST_F(PrepareLocalApp, AnAccessTokenAuthorityPreparesNothing) {
  LoadedConfig config = loaded();
  config.config.server->authority = AccessTokenAuthorityConfig{"https://auth.example.com/authorize"};
  GatewaySettings settings = testing_support::local_gateway_settings();
  ASSERT_TRUE(io.run(prepare_local_app(config, *db, &settings)).has_value());
  EXPECT_TRUE(apps().empty());
  EXPECT_FALSE(settings.local_app);
  EXPECT_FALSE(std::filesystem::exists(store_path())) << "the gateway's session was not touched";
}

TEST_F(PrepareLocalApp, AServerElsewhereTouchesNothing) {
  // A Server elsewhere is no error, and the preparation just leaves the local database and the
  // settings alone. A configuration without any Server, further down, is an error that names the
  // configuration file.
  const LoadedConfig remote = config_with("https://203.0.113.10", std::string(testing_support::kServer));
  GatewaySettings settings = testing_support::local_gateway_settings();
  ASSERT_TRUE(io.run(prepare_local_app(remote, *db, &settings)).has_value());
  EXPECT_TRUE(apps().empty());
  EXPECT_FALSE(settings.local_app);
  const LoadedConfig no_server = config_with({}, std::string(testing_support::kServer));
  EXPECT_EQ(io.run(prepare_local_app(no_server, *db)).error(),
            "/home/user/.wexo/config.toml does not configure a Wexo Server");
}

TEST_F(PrepareLocalApp, WithAGatewayTheGuestAppIsForgottenAndTheLocalAppBecomesItsPendingApp) {
  gateway::GatewaySessionRecord session = testing_support::new_session();
  // The session starts with a guest App, so that its removal can be told from its never having
  // been there.
  session.guest_app = testing_support::guest_app();
  save("default", session);
  GatewaySettings settings = testing_support::local_gateway_settings();
  // Set to the opposite of what is expected, so the check at the end proves that the preparation
  // resets it.
  settings.server_is_remote = true;
  ASSERT_TRUE(io.run(prepare_local_app(loaded(), *db, &settings)).has_value());

  const std::vector<server::db::ProjectRecord> created = apps();
  ASSERT_EQ(created.size(), 1u);
  // A second bootstrap finds the App that the preparation made, as `created` being false shows,
  // and is used here to learn its ids.
  const server::LocalApp local = io.run(server::bootstrap_local_app(*db, std::nullopt)).value();
  EXPECT_FALSE(local.created);
  const auto stored = load("default");
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->guest_app.has_value());
  // Mind the ids: the session's pending App takes the local App's app_id, whereas the app_id in
  // the settings below holds its project_id.
  EXPECT_EQ(stored->pending_app_id, local.app_id);
  ASSERT_TRUE(settings.local_app.has_value());
  EXPECT_EQ(settings.local_app->app_id, local.project_id);
  EXPECT_EQ(settings.local_app->deployment_id, local.deployment_id);
  EXPECT_FALSE(settings.server_is_remote);

  // Without a gateway only the App is prepared.
  ASSERT_TRUE(io.run(prepare_local_app(loaded(), *db)).has_value());
  // Preparing again reuses the existing App, so repeated starts do not pile up projects.
  EXPECT_EQ(apps().size(), 1u);
}

TEST_F(PrepareLocalApp, AFailureNamesTheLocalApp) {
  // With the database closed, its requests fail, which stands for a failure in the middle of the
  // preparation. The error gets a prefix that names the local App, and the settings stay without
  // one.
  db->close();
  GatewaySettings settings = testing_support::local_gateway_settings();
  auto prepared = io.run(prepare_local_app(loaded(), *db, &settings));
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error(), "the local App could not be prepared: database request failed");
  EXPECT_FALSE(settings.local_app);
}

}  // namespace launcher_pieces_test
}  // namespace wexo::cli
