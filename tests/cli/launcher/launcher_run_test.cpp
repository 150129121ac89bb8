// The launcher running the Server and an Agent Gateway task in this process (the gateway task's
// body is the test's own), stopped by an injected interrupt or by a task that ends; and the built
// program running both roles headless.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>

#include "cli/agent_gateway/session_preparation.hpp"
#include "cli/launcher/launcher.hpp"
#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/net/http_client.hpp"
#include "common/net/websocket.hpp"
#include "gateway/relay_tls.hpp"
#include "gateway/server_address.hpp"
#include "server/settings/server_certificate.hpp"
#include "tests/cli/launcher/test_interrupts.hpp"
#include "tests/support/config_file_state.hpp"
#include "tests/support/listening_port.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/running_process.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace launcher_run_test {

using namespace std::chrono_literals;

// What the test's gateway task saw, and how it ends.
struct GatewaySeen {
  enum class Ending { at_the_flag, at_once_with_success, at_once_with_error };
  Ending ending = Ending::at_the_flag;
  bool try_relay = false;  // open the relay WebSocket to the Server with the pinned certificate

  std::mutex mutex;
  std::optional<GatewaySettings> settings;
  std::optional<std::string> relay_first_message;
  std::optional<std::string> unpinned_error;
  bool stopped = false;
  std::promise<void> started;
};

asio::awaitable<void> try_relay(GatewaySeen& seen, const GatewaySettings& settings) {
  auto url = gateway::agent_gateway_connect_url(settings.server_address);
  if (!url) co_return;
  net::WebSocketClientOptions pinned;
  if (settings.server_certificate) {
    auto pin = gateway::build_pinned_relay_tls_config(*settings.server_certificate);
    if (pin) pinned.pinned_certificate = **pin;
  }
  // The Server task was started just before this one: like the relay, retry until it listens.
  for (int attempt = 0; attempt < 300; ++attempt) {
    auto opening = net::connect_websocket(*url, pinned);
    auto socket = co_await std::move(opening);
    if (!socket) {
      co_await async::SystemClock::instance().sleep_for(50ms);
      continue;
    }
    auto receiving = socket->receive();
    auto first = co_await std::move(receiving);
    std::lock_guard lock(seen.mutex);
    seen.relay_first_message = first ? first->data : "receive failed: " + first.error().message;
    break;
  }
  auto unpinned_opening = net::connect_websocket(*url, net::WebSocketClientOptions{});
  auto unpinned = co_await std::move(unpinned_opening);
  std::lock_guard lock(seen.mutex);
  if (!unpinned) seen.unpinned_error = unpinned.error().message;
}

asio::awaitable<Result<void, std::string>> test_gateway(std::shared_ptr<GatewaySeen> seen, GatewaySettings settings,
                                                        async::Watch<bool>::Receiver shutdown, GatewaySharedState) {
  if (seen->try_relay) co_await try_relay(*seen, settings);
  {
    std::lock_guard lock(seen->mutex);
    seen->settings = settings;
  }
  seen->started.set_value();
  switch (seen->ending) {
    case GatewaySeen::Ending::at_once_with_success: co_return Result<void, std::string>();
    case GatewaySeen::Ending::at_once_with_error: co_return unexpected(std::string("providers.json is unreadable"));
    case GatewaySeen::Ending::at_the_flag: break;
  }
  co_await launcher_shutdown_signal(std::move(shutdown));
  std::lock_guard lock(seen->mutex);
  seen->stopped = true;
  // An error while stopping does not change the run's outcome.
  co_return unexpected(std::string("closing the relay failed"));
}

class LauncherRun : public ::testing::Test {
 protected:
  LauncherRun() { home_.env().set("NO_COLOR", "1"); }

  LoadedConfig load(std::string server_address) {
    std::filesystem::create_directories(home_.wexo());
    test::write_text(home_.wexo() / "config.toml",
                     "[server]\naddress = \"" + server_address +
                         "\"\n\n[gateway]\naddress = \"http://127.0.0.1:" + std::to_string(port_) + "\"\n");
    return RuntimeConfig::load(std::nullopt, {}).value();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Takes the port the Server was bound to from the Console line the run printed (0 without one).
  void read_bound_port() {
    std::smatch match;
    const std::string out = out_.str();
    port_ = std::regex_search(out, match, std::regex("Wexo Console: https?://127\\.0\\.0\\.1:([0-9]+)/"))
                ? static_cast<std::uint16_t>(std::stoi(match[1]))
                : 0;
  }

  LauncherParts parts() {
    LauncherParts parts;
    parts.interrupts = ctrl_c_.facility();
    parts.agent_gateway = [seen = seen_](GatewaySettings settings, async::Watch<bool>::Receiver shutdown,
                                         std::optional<MonitorEventQueue::Sender>, GatewaySharedState shared) {
      return test_gateway(seen, std::move(settings), std::move(shutdown), std::move(shared));
    };
    parts.interactive = [] { return false; };
    parts.opener = [](const std::string& url) -> Result<void, std::string> {
      ADD_FAILURE() << "a headless run opened " << url;
      return {};
    };
    parts.err = &err_;
    return parts;
  }

  std::future<Result<void, std::string>> launch(LoadedConfig loaded) {
    return io_.spawn(run_launcher(std::move(loaded), true, false, out_, parts()));
  }

  bool gateway_started() { return seen_->started.get_future().wait_for(30s) == std::future_status::ready; }

  int health_status(const std::string& address) {
    auto response = io_.run(client_.send({.url = address + "/health"}));
    return response ? response->status : -1;
  }

  wexo::testing::TempHome home_;
  std::uint16_t port_ = 0;  // 0 until a run tells the port it was bound to
  std::shared_ptr<GatewaySeen> seen_ = std::make_shared<GatewaySeen>();
  std::ostringstream out_;
  std::ostringstream err_;
  wexo::testing::TestIo io_;
  net::HttpClient client_{io_.executor()};
  test::TestInterrupts ctrl_c_;  // after io_: it is destroyed first
};

TEST_F(LauncherRun, BothRolesHeadlessAnnounceTheConsoleJoinTheLocalAppAndStopTogetherOnInterrupt) {
  auto run = launch(load("http://127.0.0.1:0"));
  ASSERT_TRUE(gateway_started());
  // Port 0 binds a free port; the Console line, the gateway and the Server all name that one.
  read_bound_port();
  ASSERT_NE(port_, 0) << out_.str();
  // The printed link carries a one-time sign-in token of 64 hex digits in its fragment.
  EXPECT_TRUE(std::regex_match(out_.str(), std::regex("Wexo Console: " + origin() + "/#console_token=[0-9a-f]{64}\n")))
      << out_.str();
  EXPECT_EQ(health_status(origin()), 200);
  {
    std::lock_guard lock(seen_->mutex);
    ASSERT_TRUE(seen_->settings.has_value());
    const GatewaySettings& settings = *seen_->settings;
    EXPECT_EQ(settings.server_address, origin());
    EXPECT_FALSE(settings.server_certificate.has_value()) << "plain HTTP pins nothing";
    EXPECT_FALSE(settings.server_is_remote);
    ASSERT_TRUE(settings.local_app.has_value());
    // The gateway's session names the local App as the App to join.
    auto session = gateway_enrollment_settings(settings).and_then(
        [&](const gateway::GatewayEnrollmentSettings& e) { return open_session_store(e, settings.profile); });
    ASSERT_TRUE(session.has_value()) << session.error();
    auto stored = load_or_create_stored_session(*session);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_TRUE(stored->pending_app_id.has_value());
  }
  ASSERT_EQ(run.wait_for(0s), std::future_status::timeout);

  ctrl_c_.press();
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
  const auto result = run.get();
  EXPECT_TRUE(result.has_value()) << result.error();
  std::lock_guard lock(seen_->mutex);
  EXPECT_TRUE(seen_->stopped) << "the gateway task was told to stop and awaited";
  EXPECT_EQ(health_status(origin()), -1) << "the Server was stopped and awaited";
  EXPECT_EQ(err_.str(), "");
}

TEST_F(LauncherRun, AGatewayTaskThatEndsByItselfEndsTheRunAfterTheServerStopped) {
  const std::vector<std::pair<GatewaySeen::Ending, std::string>> cases = {
      {GatewaySeen::Ending::at_once_with_success, "Wexo Agent Gateway stopped unexpectedly"},
      {GatewaySeen::Ending::at_once_with_error, "Wexo Agent Gateway failed: providers.json is unreadable"},
  };
  for (const auto& [ending, expected] : cases) {
    seen_ = std::make_shared<GatewaySeen>();
    seen_->ending = ending;
    out_.str("");
    auto run = launch(load("http://127.0.0.1:0"));
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
    const auto result = run.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), expected);
    read_bound_port();
    ASSERT_NE(port_, 0) << out_.str();
    EXPECT_EQ(health_status(origin()), -1) << "the Server was stopped and awaited";
  }
}

TEST_F(LauncherRun, AServerThatCannotBindEndsTheRunAfterTheGatewayStopped) {
  wexo::testing::RawServer taken([](wexo::testing::RawConnection&) {});
  port_ = taken.port();
  auto run = launch(load(origin()));
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
  const auto result = run.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Wexo Server failed: could not bind 127.0.0.1:" + std::to_string(port_) + ": Address already in use");
  std::lock_guard lock(seen_->mutex);
  if (seen_->settings) {
    EXPECT_TRUE(seen_->stopped) << "a started gateway task was told to stop and awaited";
  }
}

TEST_F(LauncherRun, AnHttpsServerMakesTheGatewayPinItsOwnCertificate) {
  seen_->try_relay = true;
  auto run = launch(load("https://127.0.0.1:0"));
  ASSERT_TRUE(gateway_started());
  read_bound_port();
  ASSERT_NE(port_, 0) << out_.str();
  {
    std::lock_guard lock(seen_->mutex);
    ASSERT_TRUE(seen_->settings && seen_->settings->server_certificate);
    EXPECT_EQ(seen_->settings->server_address, "https://127.0.0.1:" + std::to_string(port_));
    // Exactly the certificate the Server generated for itself.
    std::optional<std::string> generated;
    for (const auto& entry : std::filesystem::directory_iterator(home_.wexo())) {
      if (!entry.path().string().ends_with("-cert.der.b64")) continue;
      std::ifstream file(entry.path());
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
      generated = std::move(text);
    }
    ASSERT_TRUE(generated.has_value());
    const auto decoded = server::decode_server_certificate_der(std::string_view(*generated));
    ASSERT_TRUE(decoded.has_value() && decoded->has_value());
    EXPECT_EQ(*seen_->settings->server_certificate, **decoded);
    // The relay connects over wss with that pin; without it the Server's certificate is not trusted.
    ASSERT_TRUE(seen_->relay_first_message.has_value());
    EXPECT_NE(seen_->relay_first_message->find("challenge"), std::string::npos) << *seen_->relay_first_message;
    EXPECT_TRUE(seen_->unpinned_error.has_value());
  }
  ctrl_c_.press();
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(run.get().has_value());
}

// The loader refuses such a file; a configuration built otherwise still gets the launcher's text.
TEST_F(LauncherRun, ARemoteMonitorNeedsAServer) {
  LoadedConfig loaded;
  loaded.path = home_.wexo() / "watch.toml";
  loaded.profile = "watch";
  loaded.config.gateway = GatewayRuntimeConfig{"https://203.0.113.11"};
  auto run = launch(std::move(loaded));
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(run.get().error(), (home_.wexo() / "watch.toml").string() + " does not configure a Wexo Server");
}

// The built program with both roles, headless because CI is set.
TEST_F(LauncherRun, TheProgramRunsBothRolesHeadlessAndEndsWithStatusZeroOnSigint) {
  home_.env().set("CI", "true");
  load("http://127.0.0.1:0");
  wexo::testing::RunningProcess wexo(WEXO_BINARY_PATH, {});
  const auto port = wexo::testing::wait_for_listening_port(wexo);
  ASSERT_TRUE(port) << wexo.out() << wexo.err();
  port_ = *port;
  ASSERT_TRUE(wexo.wait_for_out("Wexo Console: " + origin() + "/#console_token=")) << wexo.out() << wexo.err();
  EXPECT_EQ(health_status(origin()), 200);
  wexo.signal(SIGINT);
  EXPECT_EQ(wexo.wait(), 0) << wexo.err();
  // Both roles are told to stop at once, so the gateway's first configuration sync may still be
  // under way when the Server has closed its listener; the stop reports that and nothing else.
  std::istringstream lines(wexo.err());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("Runtime configuration sync is unavailable: ", 0), 0u) << wexo.err();
  }
}

}  // namespace launcher_run_test
}  // namespace wexo::cli
