// The launcher's runs with the terminal UI, the UI being the test's own: what it is given, how its
// return stops the run, what reaches its screen queue, and the Server-only run's readiness report
// after a slow preparation.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/launcher/interactive_runs.hpp"
#include "cli/launcher/launcher.hpp"
#include "common/async/cancellation_token.hpp"
#include "common/net/http_client.hpp"
#include "tests/cli/launcher/test_interrupts.hpp"
#include "tests/support/config_file_state.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace launcher_interactive_test {

using namespace std::chrono_literals;

// The detail text that marks the Connection event pushed by test_gateway. has_notice compares
// against it, which tells this event from the launcher's own Connection events.
constexpr std::string_view kGatewayNotice = "the test gateway is here";

// Suspends the coroutine instead of blocking the thread, so the Server, the gateway task and the
// probes on the same executor keep running during the delay.
asio::awaitable<void> pause(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// What the test's terminal UI was given and saw; it returns `outcome` once `done` holds for the
// events it received (or after a minute).
struct FakeUi {
  // Held by the UI coroutine while it fills the fields below, and by the test body when it reads
  // them. The settings `done`, `await_console` and `outcome` are written before the run starts,
  // without the lock.
  std::mutex mutex;
  bool called = false;
  std::optional<std::string> console;
  std::optional<std::string> waiting_for;  // what the header said while the address was asked for
  bool await_console = true;               // a console address still asked for is awaited before done
  bool gateway_state = false;
  std::optional<std::string> signed_link;  // the Console address through the sign-in it was given
  std::vector<MonitorEvent> events;
  // Called with `mutex` held, so a predicate must not lock it again. The default accepts even an
  // empty list, which lets the UI return on its first pass once the address is settled.
  std::function<bool(const std::vector<MonitorEvent>&)> done = [](const auto&) { return true; };
  Result<void, std::string> outcome;
};

// The captured `ui` lives in the returned closure and not in the coroutine's frame, so the caller
// must keep the returned function alive until the coroutine has ended.
TerminalUi fake_terminal_ui(std::shared_ptr<FakeUi> ui) {
  return [ui](tui::DashboardUrl address, MonitorEventQueue::Receiver events, std::optional<GatewaySharedState> gateway,
              ConsoleLinkSigner sign_in) -> asio::awaitable<Result<void, std::string>> {
    // Holds a value only while an address is still outstanding. It stays empty when the address
    // was handed over directly and is reset once the answer has come.
    std::optional<tui::DashboardUrlReceiver> asked;
    {
      std::lock_guard lock(ui->mutex);
      ui->called = true;
      // The address comes either as a pending question, with the text to show meanwhile, or as a
      // value known at once, which may itself be empty.
      if (auto* pending = std::get_if<tui::PendingDashboardUrl>(&address)) {
        ui->waiting_for = pending->waiting_for;
        asked.emplace(std::move(pending->answer));
      } else {
        ui->console = std::get<std::optional<std::string>>(std::move(address));
        // Only an address known at the start is signed. One that arrives later through `asked` is
        // stored as it is, so `signed_link` stays empty in that case.
        if (sign_in && ui->console) ui->signed_link = sign_in(*ui->console);
      }
      ui->gateway_state = gateway.has_value();
    }
    // Shorter than the 90 s that run() waits: a predicate that never holds makes the UI return
    // after 60 s, and the test then fails on its own expectations instead of on a run that did not
    // end.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      {
        // The lock is confined to this block so that it is released before the pause below. Held
        // across the suspension, it would block other users of the state and might be unlocked on
        // another thread.
        std::lock_guard lock(ui->mutex);
        if (asked) {
          if (auto answer = asked->try_receive()) {
            ui->console = std::move(*answer);
            asked.reset();
          }
        }
        while (auto next = events.try_recv().event) ui->events.push_back(std::move(*next));
        // With `await_console` false an unanswered question no longer holds the UI back, and
        // `done` alone decides.
        const bool settled = !asked || !ui->await_console;
        // `done` is judged after the queue was drained and gets all events since the start, not
        // just the new ones. The deadline applies even while the address is still unanswered.
        if ((settled && ui->done(ui->events)) || std::chrono::steady_clock::now() > give_up) co_return ui->outcome;
      }
      co_await pause(10ms);
    }
  };
}

// Looks through the whole history, so once the notice has arrived the answer stays true on later
// calls. A Connection without a detail never equals the notice.
bool has_notice(const std::vector<MonitorEvent>& events) {
  for (const MonitorEvent& event : events) {
    const auto* connection = std::get_if<MonitorEvent::Connection>(&event.payload);
    if (connection && connection->detail == kGatewayNotice) return true;
  }
  return false;
}

// Asks for an empty detail because test_gateway's notice is also in the Connected state. Without
// that condition the notice would pass for a readiness report.
bool has_connected(const std::vector<MonitorEvent>& events) {
  for (const MonitorEvent& event : events) {
    const auto* connection = std::get_if<MonitorEvent::Connection>(&event.payload);
    if (connection && !connection->detail && connection->state == MonitorLinkState::Connected) return true;
  }
  return false;
}

// The test's gateway task: reports on its event queue, then waits for the flag.
struct GatewayTask {
  std::mutex mutex;
  // Also stays false when the task was never started, which the conflicting-key test relies on.
  bool had_events = false;
  // Set only after the wait for the shutdown flag has returned, so true shows that the task ran to
  // its end and was not just dropped.
  bool stopped = false;
};

// Stands in for the Agent Gateway without binding an address: the settings and the shared state
// are ignored, and only the event queue and the shutdown flag are used.
AgentGatewayRunner test_gateway(std::shared_ptr<GatewayTask> task) {
  return [task](GatewaySettings, async::Watch<bool>::Receiver shutdown, std::optional<MonitorEventQueue::Sender> events,
                GatewaySharedState) -> asio::awaitable<Result<void, std::string>> {
    {
      std::lock_guard lock(task->mutex);
      task->had_events = events.has_value();
    }
    // The agent list is pushed ahead of the notice. A UI that waits for the notice would therefore
    // already have received the list, had the launcher passed it on, which makes its absence a
    // meaningful check.
    if (events) {
      (void)events->push(MonitorEvent::Agents{{MonitorAgent{"local", "Local", "k", "chat", "m", false}}});
      (void)events->push(MonitorEvent::Connection{std::string(kGatewayNotice), MonitorLinkState::Connected});
    }
    // The mutex is taken only after this wait, so it is not held for the whole length of the run.
    co_await launcher_shutdown_signal(std::move(shutdown));
    std::lock_guard lock(task->mutex);
    task->stopped = true;
    co_return Result<void, std::string>();
  };
}

class LauncherInteractive : public ::testing::Test {
 protected:
  // Meaningful only after read_bound_port() has found a port; before that it names port 0.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The Server on port 0: it binds a free port, which the Console address given to the UI names.
  LoadedConfig load(bool with_gateway) {
    // The configuration is written to a real file in the temporary home and read back through
    // RuntimeConfig::load, so these runs go through the loading code too.
    std::filesystem::create_directories(home_.wexo());
    std::string text = "[server]\naddress = \"http://127.0.0.1:0\"\n";
    // Both addresses are on loopback, so this table is what turns the run from a Server-only one
    // into one with Server and gateway.
    if (with_gateway) text += "\n[gateway]\naddress = \"http://127.0.0.1:0\"\n";
    test::write_text(home_.wexo() / "config.toml", text);
    return RuntimeConfig::load(std::nullopt, {}).value();
  }
  // Builds a fresh set wired to the fixture's members. A test that needs a real gateway or a slow
  // preparation replaces just that part before it calls run().
  LauncherParts parts() {
    LauncherParts parts;
    parts.interrupts = ctrl_c_.facility();
    parts.agent_gateway = test_gateway(gateway_);
    // Answers yes whatever the streams and environment of the test process are, so the terminal UI
    // is used under CI as well.
    parts.interactive = [] { return true; };
    parts.terminal_ui = fake_terminal_ui(ui_);
    // Opening a browser is wrong in a run that has a terminal UI. The failure is recorded, yet
    // success is returned so that the run goes on to its normal end.
    parts.opener = [](const std::string& url) -> Result<void, std::string> {
      ADD_FAILURE() << "an interactive run opened " << url;
      return {};
    };
    parts.err = &err_;
    return parts;
  }
  Result<void, std::string> run(LoadedConfig loaded, LauncherParts with) {
    auto running = io_.spawn(run_launcher(std::move(loaded), true, false, out_, std::move(with)));
    // Waits longer than the fake UI's own limit of 60 s, so reaching this branch means that the
    // launcher did not finish after the UI had returned.
    if (running.wait_for(90s) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end";
      // The coroutine uses the fixture's streams and state, so it must have ended before the
      // fixture is destroyed. The interrupt asks it to stop and the wait below lets it finish.
      ctrl_c_.press();
      running.wait();
    }
    return running.get();
  }
  // Takes the port the Server was bound to from the Console address the UI was given (0 without one).
  void read_bound_port() {
    // Takes the UI's mutex itself, so a test must call this before locking that mutex; std::mutex
    // may not be locked twice by one thread.
    std::lock_guard lock(ui_->mutex);
    std::smatch match;
    const std::string console = ui_->console.value_or("");
    port_ = std::regex_match(console, match, std::regex("http://127\\.0\\.0\\.1:([0-9]+)"))
                ? static_cast<std::uint16_t>(std::stoi(match[1]))
                : 0;
  }
  // Returns -1 when the request got no response at all. Port 0 would give that too, so the tests
  // assert a non-zero port first; only then does -1 show that the Server has stopped.
  int health_status() {
    auto response = io_.run(client_.send({.url = origin() + "/health"}));
    return response ? response->status : -1;
  }

  wexo::testing::TempHome home_;
  std::uint16_t port_ = 0;  // 0 until a run's Console address names the port bound
  std::shared_ptr<FakeUi> ui_ = std::make_shared<FakeUi>();
  std::shared_ptr<GatewayTask> gateway_ = std::make_shared<GatewayTask>();
  std::ostringstream out_;
  std::ostringstream err_;
  wexo::testing::TestIo io_;
  // Uses the executor of io_ and so is declared after it: members are destroyed in reverse order,
  // which ends the client first.
  net::HttpClient client_{io_.executor()};
  test::TestInterrupts ctrl_c_;  // after io_: it is destroyed first
};

TEST_F(LauncherInteractive, QuittingTheUiStopsBothTasksAndSucceeds) {
  // The UI quits as soon as the gateway's notice has come through, which shows that the gateway
  // task was running and its events were relayed before the stop began.
  ui_->done = has_notice;
  const auto result = run(load(true), parts());
  ASSERT_TRUE(result.has_value()) << result.error();
  read_bound_port();
  ASSERT_NE(port_, 0);
  // Taken only after read_bound_port() has released the same mutex.
  std::lock_guard lock(ui_->mutex);
  EXPECT_TRUE(ui_->called);
  ASSERT_TRUE(ui_->signed_link);
  // The sign-in adds a fragment of 64 lowercase hexadecimal digits to the Console address and
  // leaves the address in front unchanged.
  EXPECT_TRUE(std::regex_match(*ui_->signed_link, std::regex(origin() + "#console_token=[0-9a-f]{64}")))
      << *ui_->signed_link;
  EXPECT_TRUE(ui_->gateway_state);
  EXPECT_TRUE(has_notice(ui_->events));
  for (const MonitorEvent& event : ui_->events) {
    EXPECT_FALSE(event.is<MonitorEvent::Agents>()) << "the gateway's own agent list never reaches the screen";
  }
  {
    std::lock_guard gateway_lock(gateway_->mutex);
    EXPECT_TRUE(gateway_->had_events);
    EXPECT_TRUE(gateway_->stopped);
  }
  EXPECT_EQ(health_status(), -1) << "the Server was stopped and awaited";
  EXPECT_EQ(out_.str(), "") << "no Console line beside the terminal UI";
}

TEST_F(LauncherInteractive, AFailingUiEndsTheRunAfterBothTasksStopped) {
  ui_->done = has_notice;
  // The UI's own error becomes the result of the run, with a prefix that names the TUI, although
  // both background tasks stop without an error.
  ui_->outcome = unexpected(std::string("the terminal went away"));
  const auto result = run(load(true), parts());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Wexo TUI failed: the terminal went away");
  read_bound_port();
  ASSERT_NE(port_, 0);
  std::lock_guard gateway_lock(gateway_->mutex);
  EXPECT_TRUE(gateway_->stopped);
  EXPECT_EQ(health_status(), -1);
}

TEST_F(LauncherInteractive, AnInterruptStopsTheInteractiveRunToo) {
  // `done` serves as a hook here: it presses Ctrl-C from inside the UI once the gateway has
  // reported. The notice stays in the history, so each later poll presses again until the run has
  // stopped the UI.
  ui_->done = [this](const std::vector<MonitorEvent>& events) {
    if (has_notice(events)) ctrl_c_.press();
    return false;  // the UI itself never quits
  };
  const auto result = run(load(true), parts());
  // An interrupt counts as a regular end of the run, not as an error.
  ASSERT_TRUE(result.has_value()) << result.error();
  std::lock_guard gateway_lock(gateway_->mutex);
  EXPECT_TRUE(gateway_->stopped);
}

TEST_F(LauncherInteractive, TheRealGatewayInScreenModeTurnsTheScreenConnectedAndPrintsNothing) {
  // The real gateway does not send the test's notice, so the UI waits for a Connected event
  // without a detail instead.
  ui_->done = has_connected;
  LauncherParts with = parts();
  with.agent_gateway = agent_gateway_command();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto result = run(load(true), std::move(with));
  // Both captures are fetched before the first assertion. A failing ASSERT returns from the test
  // at once and would otherwise leave the process's output captured.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const std::string printed_err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(printed, "") << "screen mode prints nothing";
  EXPECT_EQ(printed_err, "");
  read_bound_port();
  ASSERT_NE(port_, 0);
  std::lock_guard lock(ui_->mutex);
  ASSERT_FALSE(ui_->events.empty());
  // std::get throws if the first event is of another kind, so this line checks both the kind and
  // the place of the event.
  const auto& first = std::get<MonitorEvent::Connection>(ui_->events[0].payload);
  EXPECT_EQ(first.state, MonitorLinkState::Waiting) << "the gateway starts waiting";
  EXPECT_TRUE(has_connected(ui_->events));
  EXPECT_EQ(health_status(), -1);
}

TEST_F(LauncherInteractive, AServerSlowInPreparationStillTurnsTheScreenToConnected) {
  ui_->done = has_connected;
  LauncherParts with = parts();
  with.prepare_server = [](server::ServerConfig config) -> asio::awaitable<Result<server::AppState, server::ApiError>> {
    // The probe would be used up after about 50 × 100 ms = 5 s. With 8 s of preparation, a probe
    // started at the beginning would give up too early, and the UI would see no Connected event.
    co_await pause(8s);  // longer than the 50 attempts 100 ms apart of the readiness probe
    auto preparing = server::prepare_server(std::move(config));
    co_return co_await std::move(preparing);
  };
  const auto started = std::chrono::steady_clock::now();
  // Without a gateway table the launcher runs the Server only, so the Connected event cannot stem
  // from a gateway task.
  const auto result = run(load(false), std::move(with));
  ASSERT_TRUE(result.has_value()) << result.error();
  // Shows that the replaced preparation was really awaited and that the run did not end ahead of
  // it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 8s);
  read_bound_port();
  ASSERT_NE(port_, 0);
  std::lock_guard lock(ui_->mutex);
  // At least three events are expected: Waiting, then a resident model count of 0, and Connected
  // somewhere after them. The first two are checked by position, the last by search.
  ASSERT_GE(ui_->events.size(), 3u);
  const auto& first = std::get<MonitorEvent::Connection>(ui_->events[0].payload);
  EXPECT_EQ(first.state, MonitorLinkState::Waiting);
  EXPECT_EQ(std::get<MonitorEvent::ResidentModelCount>(ui_->events[1].payload).count, 0u);
  EXPECT_TRUE(has_connected(ui_->events)) << "the readiness report came after the preparation";
  EXPECT_FALSE(ui_->gateway_state);
  ASSERT_TRUE(ui_->signed_link);
  EXPECT_TRUE(std::regex_match(*ui_->signed_link, std::regex(origin() + "#console_token=[0-9a-f]{64}")))
      << *ui_->signed_link;
  EXPECT_EQ(health_status(), -1);
}

// The Agent Gateway here, its Server elsewhere (a name that never resolves, so nothing is contacted).
LoadedConfig gateway_only_config(const std::filesystem::path& path, std::uint16_t port) {
  // Assembled in memory: `path` only names a file, and nothing is written there. Callers pass port
  // 0 for the gateway, which test_gateway never binds.
  LoadedConfig loaded;
  loaded.path = path;
  loaded.config.server = ServerRuntimeConfig{};
  loaded.config.server->address = "https://wexo-remote.invalid";
  loaded.config.gateway = GatewayRuntimeConfig{"http://127.0.0.1:" + std::to_string(port)};
  return loaded;
}

TEST_F(LauncherInteractive, GatewayOnlyShowsTheGatewayAndTheRemoteConsoleAndStopsTheGatewayOnQuit) {
  home_.env().set("WEXO_MONITOR_KEY", "monitor-key-for-the-test");
  // Cleared explicitly, because a key file set in the surrounding environment would conflict with
  // the key above and end the run before the UI.
  home_.env().set("WEXO_MONITOR_KEY_FILE", std::nullopt);
  // `await_console` keeps its default, so the UI also waits for a pending Console address before
  // it quits. That is why the address can be checked below.
  ui_->done = has_notice;
  const auto result = run(gateway_only_config(home_.wexo() / "config.toml", port_), parts());
  ASSERT_TRUE(result.has_value()) << result.error();
  std::lock_guard lock(ui_->mutex);
  EXPECT_EQ(ui_->console, "https://wexo-remote.invalid") << "the probe fell back to the configured address";
  EXPECT_FALSE(ui_->signed_link) << "a Server elsewhere has no sign-in of this run";
  EXPECT_TRUE(ui_->gateway_state);
  std::lock_guard gateway_lock(gateway_->mutex);
  EXPECT_TRUE(gateway_->had_events);
  EXPECT_TRUE(gateway_->stopped);
}

// The Server accepts connections and never answers: the screen starts at once and says what it
// waits for instead of waiting for the status probe first.
TEST_F(LauncherInteractive, GatewayOnlyStartsTheScreenWhileTheServerDoesNotAnswer) {
  wexo::testing::SilentServer silent;
  home_.env().set("WEXO_MONITOR_KEY", "monitor-key-for-the-test");
  home_.env().set("WEXO_MONITOR_KEY_FILE", std::nullopt);
  LoadedConfig loaded = gateway_only_config(home_.wexo() / "config.toml", port_);
  loaded.config.server->address = "http://127.0.0.1:" + std::to_string(silent.port());
  // Together with the default `done`, which accepts an empty list, this lets the UI return on its
  // first pass although the address was never answered.
  ui_->await_console = false;  // and the UI quits at once
  // Starts the gateway-only run directly, without the launcher's choice of role.
  auto running = io_.spawn(run_gateway_only_interactive(std::move(loaded), parts()));
  // The limit covers the whole run and not just the start of the screen: quitting must not wait
  // for the unanswered probe either.
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready) << "the screen did not start while the probe waited";
  const auto result = running.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  std::lock_guard lock(ui_->mutex);
  EXPECT_EQ(ui_->waiting_for, "waiting for http://127.0.0.1:" + std::to_string(silent.port()));
  EXPECT_EQ(ui_->console, std::nullopt) << "the silent Server never answered";
}

TEST_F(LauncherInteractive, GatewayOnlyWithAConflictingMonitorKeyEndsBeforeTheUi) {
  home_.env().set("WEXO_MONITOR_KEY", "one");
  // The file is never created. That both variables are set is enough for the error, whatever
  // either of them holds.
  home_.env().set("WEXO_MONITOR_KEY_FILE", (home_.wexo() / "key").string());
  const auto result = run(gateway_only_config(home_.wexo() / "config.toml", port_), parts());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "set either WEXO_MONITOR_KEY or WEXO_MONITOR_KEY_FILE, not both");
  std::lock_guard lock(ui_->mutex);
  EXPECT_FALSE(ui_->called);
  std::lock_guard gateway_lock(gateway_->mutex);
  EXPECT_FALSE(gateway_->had_events) << "no gateway task was started";
}

TEST_F(LauncherInteractive, ARemoteMonitorWithoutMonitorKeyEndsBeforeTheUi) {
  // All four variables are cleared so that no key from the surrounding environment can change the
  // outcome.
  for (const char* name : {"WEXO_MONITOR_KEY", "WEXO_MONITOR_KEY_FILE", "WEXO_ADMIN_KEY", "WEXO_ADMIN_KEY_FILE"}) {
    home_.env().set(name, std::nullopt);
  }
  LoadedConfig loaded;
  loaded.path = home_.wexo() / "config.toml";
  // A Server elsewhere and no gateway table give the remote monitor role, in which neither a
  // Server nor a gateway runs here.
  loaded.config.server = ServerRuntimeConfig{};
  loaded.config.server->address = "https://wexo-remote.invalid";  // never resolves: nothing is contacted
  const auto result = run(std::move(loaded), parts());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "remote Server monitoring requires WEXO_MONITOR_KEY (a project API key with project read access) or "
            "WEXO_MONITOR_KEY_FILE");
  std::lock_guard lock(ui_->mutex);
  EXPECT_FALSE(ui_->called);
}

}  // namespace launcher_interactive_test
}  // namespace wexo::cli
