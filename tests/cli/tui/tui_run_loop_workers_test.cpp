// The terminal UI loop's workers over a scripted terminal: device pairing, the Dashboard opener and
// the comparison, each finished by the test, and what their replies put on the screen.
#include <gtest/gtest.h>

#include <atomic>

#include "cli/benchmark/comparison_run.hpp"
#include "cli/tui/run_loop.hpp"
#include "tests/cli/tui/tui_run_loop_support.hpp"

namespace wexo::tui {
namespace tui_run_loop_workers_test {

using namespace testing;

// Calls of a worker body, each waiting until the test sends its outcome (or drops it: the body
// then fails).
template <class T>
class Gates {
 public:
  // Call i owns entry i of both vectors. The entry is added before the body suspends, so once
  // calls() exceeds i the test may read its argument and send its outcome.
  asio::awaitable<T> wait(std::string argument) {
    auto [sender, receiver] = async::OneShot<T>::make();
    {
      // The lock ends with this scope, before the co_await. finish() and drop() need the same
      // mutex, so a body that waited while holding it could never be released.
      std::lock_guard lock(mutex_);
      senders_.push_back(std::move(sender));
      arguments_.push_back(std::move(argument));
    }
    auto receiving = receiver.receive();
    std::optional<T> value = co_await std::move(receiving);
    // An empty value means that the sender was destroyed without sending. The exception is what
    // the loop sees as a worker that stopped unexpectedly.
    if (!value) throw std::runtime_error("worker body failed");
    co_return std::move(*value);
  }
  // Counts calls ever made, not those still waiting: finished and dropped entries stay in the
  // vector.
  std::size_t calls() {
    std::lock_guard lock(mutex_);
    return senders_.size();
  }
  // Returns a copy, which stays valid after the lock is gone. at() throws if call i has not been
  // made yet, so tests wait on calls() first.
  std::string argument(std::size_t i) {
    std::lock_guard lock(mutex_);
    return arguments_.at(i);
  }
  // Call i must have been made already, otherwise at() throws.
  void finish(std::size_t i, T value) {
    std::lock_guard lock(mutex_);
    senders_.at(i).send(std::move(value));
  }
  // Moves the sender into a local that dies on return, which wakes the body with no value. The
  // emptied slot stays, so the indexes of later calls do not shift.
  void drop(std::size_t i) {
    std::lock_guard lock(mutex_);
    [[maybe_unused]] auto gone = std::move(senders_.at(i));
  }

 private:
  // Guards both vectors, which the worker bodies fill while the test reads them.
  std::mutex mutex_;
  std::vector<typename async::OneShot<T>::Sender> senders_;
  std::vector<std::string> arguments_;
};

// The pairing body keeps its reply side for the test.
class PairingReplies {
 public:
  // Returns as soon as the reply side is stored, so a finished body alone is no answer. The loop
  // hears something only when the test sends through the stored sender or destroys it. self must
  // outlive the body.
  static asio::awaitable<void> body(PairingReplies* self, GatewaySessionHandle, DevicePairingSender reply) {
    std::lock_guard lock(self->mutex_);
    self->replies_.push_back(std::move(reply));
    co_return;
  }
  std::size_t calls() {
    std::lock_guard lock(mutex_);
    return replies_.size();
  }
  void send(std::size_t i, DevicePairingMessage message) {
    std::lock_guard lock(mutex_);
    replies_.at(i).send(std::move(message));
  }
  // Destroys the sender unsent and keeps its slot, so that reply i still belongs to call i.
  void drop(std::size_t i) {
    std::lock_guard lock(mutex_);
    [[maybe_unused]] auto gone = std::move(replies_.at(i));
  }

 private:
  std::mutex mutex_;
  // In the order of the calls. Each entry holds its request open until it is sent or dropped.
  std::vector<DevicePairingSender> replies_;
};

// Only the endpoint and the QR vary between the cases. The expiry text is fixed and is looked for
// again in the panel.
DevicePairingOffer offer(std::optional<std::string> endpoint, std::optional<std::string> qr) {
  return DevicePairingOffer{std::move(endpoint), std::move(qr), "in 10 minutes", Uuid()};
}

TEST(TuiRunLoopWorkers, DevicePairing) {
  LoopHarness loop;
  PairingReplies pairing;
  loop.keys[U'p'] = [](TuiModel&) { return TuiAction::PairDevice; };
  loop.services.workers.request_device_pairing = [&pairing](GatewaySessionHandle session, DevicePairingSender reply) {
    return PairingReplies::body(&pairing, std::move(session), std::move(reply));
  };
  // The session handle is what makes pairing available. Without one the key only yields a message,
  // as the next test shows.
  loop.start(std::nullopt, std::nullopt, GatewaySessionHandle::create());
  loop.started();

  // P twice: one worker, the same text both times.
  loop.press(U"pp");
  loop.tick();
  EXPECT_EQ(loop.status(), "Preparing a one-time device pairing code…");
  // The second P is read on this tick, since the first one was an action and ended the reading of
  // the tick before.
  loop.tick();
  EXPECT_EQ(loop.status(), "Preparing a one-time device pairing code…");
  // The worker starts in its own time, so the count is polled. It has to be an ASSERT: the first
  // case replies to call 0, which must exist.
  ASSERT_TRUE(eventually([&] { return pairing.calls() == 1; }));

  struct Case {
    const char* name;
    std::optional<DevicePairingMessage> message;  // none: the worker drops its reply
    std::optional<std::string> status;
    bool panel;
  };
  // The full offer comes last, so that its panel is still in the last model for the checks after
  // the loop.
  const Case cases[] = {
      {"no endpoint", offer(std::nullopt, "QR"), "The configured Server has no public device endpoint", false},
      {"no QR", offer("https://s/devices", std::nullopt), "The configured Server did not provide a terminal pairing QR",
       false},
      {"error", DevicePairingMessage(unexpected(std::string("Waiting for the Agent Gateway to select an App"))),
       "Waiting for the Agent Gateway to select an App", false},
      {"dropped", std::nullopt, "Device pairing worker stopped unexpectedly", false},
      {"full offer", offer("https://s/devices", "██\n"), std::nullopt, true},
  };
  std::size_t worker = 0;
  for (const Case& c : cases) {
    // The first case answers the worker that the two presses above started. Each later case needs
    // a new one, which P can start because the reply before it ended the old worker.
    if (worker > 0) {
      loop.press_and_tick(U"p");
      ASSERT_TRUE(eventually([&] { return pairing.calls() == worker + 1; })) << c.name;
    }
    // Taken before the reply goes out, so that the frame drawn for the reply is the one waited
    // for.
    const std::size_t before = loop.frames();
    if (c.message) {
      pairing.send(worker, *c.message);
    } else {
      pairing.drop(worker);
    }
    loop.settle_after(before);
    const TuiModel model = loop.last();
    // The full offer expects no status at all: the panel replaces the "Preparing" text, which must
    // not stay behind.
    EXPECT_EQ(model.status_line, c.status) << c.name;
    EXPECT_EQ(model.pairing_panel.has_value(), c.panel) << c.name;
    ++worker;
  }
  const TuiModel model = loop.last();
  ASSERT_TRUE(model.pairing_panel);
  EXPECT_EQ(model.pairing_panel->server, "https://s/devices");
  EXPECT_EQ(model.pairing_panel->qr, "██\n");
  EXPECT_EQ(model.pairing_panel->expires, "in 10 minutes");
  loop.quit();
}

TEST(TuiRunLoopWorkers, DevicePairingWithoutAnAgentGateway) {
  LoopHarness loop;
  PairingReplies pairing;
  loop.keys[U'p'] = [](TuiModel&) { return TuiAction::PairDevice; };
  loop.services.workers.request_device_pairing = [&pairing](GatewaySessionHandle session, DevicePairingSender reply) {
    return PairingReplies::body(&pairing, std::move(session), std::move(reply));
  };
  // Started without a session handle, although the worker itself is in place.
  loop.start();
  loop.started();
  loop.press_and_tick(U"p");
  EXPECT_EQ(loop.status(), "Device pairing is available after the Agent Gateway selects an App");
  // The loop turns the request down before it calls the worker.
  EXPECT_EQ(pairing.calls(), 0u);
  loop.quit();
}

TEST(TuiRunLoopWorkers, DashboardOpener) {
  {
    // This first harness has its own scope and is finished before the second one starts. It has no
    // URL, so B has nothing to open.
    LoopHarness loop;
    loop.keys[U'b'] = [](TuiModel&) { return TuiAction::OpenDashboard; };
    loop.start();
    loop.started();
    loop.press_and_tick(U"b");
    EXPECT_EQ(loop.status(), "No Dashboard URL is configured for this Runtime");
    loop.quit();
  }
  LoopHarness loop;
  Gates<DashboardOutcome> opener;
  bool link_fails = false;
  loop.keys[U'b'] = [](TuiModel&) { return TuiAction::OpenDashboard; };
  // The flag is set by a key, so the change takes its place in the order of the key presses.
  loop.keys[U'x'] = [&link_fails](TuiModel&) {
    link_fails = true;
    return TuiAction::None;
  };
  loop.services.workers.open_console_when_ready = [&opener](std::string link) { return opener.wait(std::move(link)); };
  loop.services.links.dashboard_link_for_selection =
      [&link_fails](const std::string& url, const TuiModel&,
                    const GatewaySessionHandle* session) -> Result<std::string, std::string> {
    if (link_fails) return unexpected(std::string("App state is unavailable"));
    // The suffix shows whether a session was passed. This loop has none, so the links below end in
    // ?invocationId=1.
    return url + (session == nullptr ? "?invocationId=1" : "?claimed");
  };
  loop.start("http://127.0.0.1:6790/");
  loop.started();

  loop.press_and_tick(U"b");
  EXPECT_EQ(loop.status(), "Opening Dashboard when ready…");
  // B again while the first opener is still waiting: the text stays and the call count below is
  // still 1.
  loop.press_and_tick(U"b");
  EXPECT_EQ(loop.status(), "Opening Dashboard when ready…");
  ASSERT_TRUE(eventually([&] { return opener.calls() == 1; }));
  EXPECT_EQ(opener.argument(0), "http://127.0.0.1:6790/?invocationId=1");
  std::size_t before = loop.frames();
  // An empty outcome stands for success.
  opener.finish(0, {});
  loop.settle_after(before);
  EXPECT_EQ(loop.status(), "Dashboard opened");

  loop.press_and_tick(U"b");
  ASSERT_TRUE(eventually([&] { return opener.calls() == 2; }));
  before = loop.frames();
  // The opener's text is kept and the loop adds the advice to use the link shown above it.
  opener.finish(1, DashboardOutcome(unexpected(std::string("failed to launch browser for x: no browser"))));
  loop.settle_after(before);
  EXPECT_EQ(loop.status(),
            "failed to launch browser for x: no browser; open the link above in a browser on this machine");
  // The link that did not open stays on screen; it signs nobody in (this loop has no sign-in).
  ASSERT_TRUE(loop.last().console_link.has_value());
  EXPECT_EQ(loop.last().console_link->link, "http://127.0.0.1:6790/?invocationId=1");
  EXPECT_FALSE(loop.last().console_link->signs_in);

  loop.press_and_tick(U"b");
  ASSERT_TRUE(eventually([&] { return opener.calls() == 3; }));
  before = loop.frames();
  // The body throws, and the loop turns that into a status line and goes on running.
  opener.drop(2);
  loop.settle_after(before);
  EXPECT_EQ(loop.status(), "Dashboard opener stopped unexpectedly");

  // x asks for no action, so x and b are read in the same tick: the flag is set first, then b
  // fails to get its link.
  loop.press_and_tick(U"xb");
  loop.tick();
  EXPECT_EQ(loop.status(), "App state is unavailable");
  // Still three: without a link no opener is started.
  EXPECT_EQ(opener.calls(), 3u);
  loop.quit();
}

TEST(TuiRunLoopWorkers, EachDashboardOpeningSignsInAfresh) {
  LoopHarness loop;
  Gates<DashboardOutcome> opener;
  // Numbers the tokens in the order they are issued, so a link tells which call made it.
  int issued = 0;
  loop.keys[U'b'] = [](TuiModel&) { return TuiAction::OpenDashboard; };
  loop.services.workers.open_console_when_ready = [&opener](std::string link) { return opener.wait(std::move(link)); };
  loop.services.links.sign_in = [&issued](const std::string& link) {
    return link + "#console_token=t" + std::to_string(++issued);
  };
  loop.start("http://127.0.0.1:6790");
  loop.started();
  for (int press = 0; press < 2; ++press) {
    loop.press_and_tick(U"b");
    // The opener is awaited and finished within each round. A second B during the first opening
    // would start no new worker.
    ASSERT_TRUE(eventually([&] { return opener.calls() == static_cast<std::size_t>(press + 1); }));
    const std::size_t before = loop.frames();
    opener.finish(press, {});
    loop.settle_after(before);
  }
  // A token works once: each press carries a new one (the first went to the first frame).
  EXPECT_EQ(opener.argument(0), "http://127.0.0.1:6790#console_token=t2");
  EXPECT_EQ(opener.argument(1), "http://127.0.0.1:6790#console_token=t3");
  loop.quit();
}

// The first frame already shows how to get in: a one-time sign-in link of its own, on lines of
// their own, until a browser spends it (looked at on the 1 s tick).
TEST(TuiRunLoopWorkers, TheFirstFrameShowsASignInLinkUntilABrowserSpendsIt) {
  LoopHarness loop;
  // Both are atomic because the loop runs the callback while the test changes one and reads the
  // other.
  std::atomic<bool> spent = false;
  std::atomic<int> asked = 0;
  loop.services.links.sign_in = [](const std::string& link) { return link + "/#console_token=first"; };
  loop.services.links.sign_in_unused = [&](const std::string& link) {
    // The loop asks about the exact link it shows, token included.
    EXPECT_EQ(link, "http://127.0.0.1:6790/#console_token=first");
    ++asked;
    return !spent.load();
  };
  loop.start("http://127.0.0.1:6790");
  loop.started();
  const TuiModel first = loop.model(0);
  ASSERT_TRUE(first.console_link.has_value());
  EXPECT_EQ(first.console_link->link, "http://127.0.0.1:6790/#console_token=first");
  EXPECT_TRUE(first.console_link->signs_in);
  const std::string frame = loop.last_frame_text();
  EXPECT_NE(frame.find(" Sign in to the Console: open this link in a browser on this machine"), std::string::npos)
      << frame;
  EXPECT_NE(frame.find("console_token=first"), std::string::npos) << frame;

  spent = true;
  // Remembers how often the loop has asked so far, so that the check below proves it asked again
  // before the link went away.
  const int before_spent = asked.load();
  // One tick of the input clock may not reach the 1 s tick, so up to ten are tried, stopping as
  // soon as the link is gone.
  for (int i = 0; i < 10 && loop.last().console_link; ++i) loop.tick();
  EXPECT_GT(asked.load(), before_spent);
  EXPECT_FALSE(loop.last().console_link.has_value());
  EXPECT_EQ(loop.last_frame_text().find("console_token="), std::string::npos);
  loop.quit();
}

// When no browser comes up, B's fresh link is shown instead, and the status line says so without
// repeating it.
TEST(TuiRunLoopWorkers, ALinkNoBrowserCouldOpenIsShownOnScreen) {
  LoopHarness loop;
  Gates<DashboardOutcome> opener;
  int issued = 0;
  loop.keys[U'b'] = [](TuiModel&) { return TuiAction::OpenDashboard; };
  loop.services.workers.open_console_when_ready = [&opener](std::string link) { return opener.wait(std::move(link)); };
  loop.services.links.sign_in = [&issued](const std::string& link) {
    return link + "/#console_token=t" + std::to_string(++issued);
  };
  loop.start("http://127.0.0.1:6790");
  loop.started();
  loop.press_and_tick(U"b");
  ASSERT_TRUE(eventually([&] { return opener.calls() == 1; }));
  const std::string link = opener.argument(0);
  // The first frame took t1, so the link made for this press carries t2.
  EXPECT_EQ(link, "http://127.0.0.1:6790/#console_token=t2");
  const std::size_t before = loop.frames();
  // The link is put into the error text on purpose: the status line must replace it with "the link
  // above", as the screen already shows it.
  opener.finish(0, DashboardOutcome(unexpected("failed to launch browser for " + link +
                                               ": no display to open a browser on (DISPLAY and WAYLAND_DISPLAY "
                                               "are unset)")));
  loop.settle_after(before);
  EXPECT_EQ(loop.status(),
            "failed to launch browser for the link above: no display to open a browser on (DISPLAY and "
            "WAYLAND_DISPLAY are unset); open the link above in a browser on this machine");
  ASSERT_TRUE(loop.last().console_link.has_value());
  // The link of this press has taken the place of the one from the first frame.
  EXPECT_EQ(loop.last().console_link->link, link);
  EXPECT_TRUE(loop.last().console_link->signs_in);
  EXPECT_NE(loop.last_frame_text().find("console_token=t2"), std::string::npos) << loop.last_frame_text();
  loop.quit();
}

// One run and a message, the two parts of the status line: "Measured 1 real route combination(s)",
// then the message after the dot.
benchmark::ComparisonRecord one_run_report() {
  benchmark::ComparisonRecord report;
  comparison::CombinationMeasurement run;
  run.combination = optimization::RouteRecommendation{"current", "current", "routes in force", {{"a", "llm"}}};
  report.runs = {run};
  report.message = "Saved comparison 1 to Dashboard history";
  return report;
}

TEST(TuiRunLoopWorkers, Comparison) {
  auto overrides = std::make_shared<gateway::RouteOverrides>();
  const cli::OptimizationHandle handle = cli::CaptureCorpus::create(overrides);
  LoopHarness loop;
  Gates<ComparisonOutcome> comparisons;
  loop.keys[U'o'] = [](TuiModel&) { return TuiAction::Optimize; };
  // Sets up a state that O has to repair: two rows, a selection far past them and another screen.
  loop.keys[U'r'] = [](TuiModel& model) {
    model.measured_combinations.resize(2);
    model.optimize_selection = 7;
    model.screen = screen::Agents{};
    return TuiAction::None;
  };
  loop.services.workers.run_comparison = [&comparisons, &handle](cli::OptimizationHandle given) {
    // The worker gets the same overrides and corpus objects as the loop, not copies of them.
    EXPECT_EQ(given.route_overrides, handle.route_overrides);
    EXPECT_EQ(given.corpus, handle.corpus);
    return comparisons.wait("");
  };
  loop.start(std::nullopt, handle);
  loop.started();

  loop.press_and_tick(U"o");
  EXPECT_EQ(loop.status(), "Sequentially replaying configured local models: one first run and three repeats…");
  EXPECT_TRUE(loop.last().optimization_running);
  // O while it runs: the panel opens with the selection clamped, no second worker.
  loop.press_and_tick(U"r");
  loop.press_and_tick(U"o");
  TuiModel model = loop.last();
  EXPECT_EQ(model.status_line, "A real model comparison is already running");
  EXPECT_TRUE(std::holds_alternative<screen::Optimize>(model.screen));
  // The selection 7 is cut to the last of two rows, index 1.
  EXPECT_EQ(model.optimize_selection, 1u);
  ASSERT_TRUE(eventually([&] { return comparisons.calls() == 1; }));

  // The agent roster changed while it measured: its report is dropped.
  std::size_t before = loop.frames();
  loop.push(cli::MonitorEvent::Agents{});
  loop.settle_after(before);
  // An ASSERT, since the next step only means something if the inventory changed between the start
  // of the comparison and its report.
  ASSERT_EQ(loop.last().inventory_generation, 1u);
  before = loop.frames();
  comparisons.finish(0, one_run_report());
  loop.settle_after(before);
  model = loop.last();
  EXPECT_EQ(model.status_line, "Provider inventory changed during comparison; run Optimize again");
  EXPECT_FALSE(model.optimization_running);
  // The two rows that r put there are gone as well, so no figures from before the change stay on
  // screen.
  EXPECT_TRUE(model.measured_combinations.empty());

  struct Case {
    const char* name;
    std::optional<ComparisonOutcome> outcome;  // none: the worker fails
    const char* status;
  };
  const Case cases[] = {
      {"report", one_run_report(), "Measured 1 real route combination(s) · Saved comparison 1 to Dashboard history"},
      {"error", ComparisonOutcome(unexpected(std::string("Optimization candidate coverage is incomplete"))),
       "Optimization candidate coverage is incomplete"},
      {"failed", std::nullopt, "Optimization worker stopped unexpectedly"},
  };
  // Call 0 was used up by the dropped report above, so the cases begin with call 1.
  std::size_t worker = 1;
  for (const Case& c : cases) {
    // O starts a new worker here because each earlier outcome, good or bad, cleared the running
    // flag.
    loop.press_and_tick(U"o");
    ASSERT_TRUE(eventually([&] { return comparisons.calls() == worker + 1; })) << c.name;
    before = loop.frames();
    if (c.outcome) {
      comparisons.finish(worker, *c.outcome);
    } else {
      comparisons.drop(worker);
    }
    loop.settle_after(before);
    // A report, an error and a worker that died each leave their own text, and in all three cases
    // the next comparison can start.
    EXPECT_EQ(loop.status(), c.status) << c.name;
    EXPECT_FALSE(loop.last().optimization_running) << c.name;
    ++worker;
  }
  EXPECT_EQ(loop.last().measured_combinations.size(), 1u);  // the accepted report's row stays
  loop.quit();
}

TEST(TuiRunLoopWorkers, TheRealComparisonOnAnEmptyCorpus) {
  LoopHarness loop;
  loop.keys[U'o'] = [](TuiModel&) { return TuiAction::Optimize; };
  // No worker is replaced in this test, so the harness runs whatever comparison it has by default,
  // on a corpus with no captures.
  loop.start(std::nullopt, cli::CaptureCorpus::create(std::make_shared<gateway::RouteOverrides>()));
  loop.started();
  loop.press_and_tick(U"o");
  // Waits for two things: the comparison has ended, and the loop sleeps on the manual clock again,
  // so the status read next belongs to a settled loop.
  ASSERT_TRUE(eventually([&] { return !loop.last().optimization_running && loop.clock.manual.sleepers() >= 1; }));
  EXPECT_EQ(loop.status(), "Measured 0 real route combination(s) · " + std::string(benchmark::kNoCorpusMessage));
  loop.quit();
}

TEST(TuiRunLoopWorkers, ComparisonWithoutAnAgentGateway) {
  LoopHarness loop;
  loop.keys[U'o'] = [](TuiModel&) { return TuiAction::Optimize; };
  loop.start();
  loop.started();
  loop.press_and_tick(U"o");
  const TuiModel model = loop.last();
  EXPECT_EQ(model.status_line, "Optimization is available when the Agent Gateway is running");
  EXPECT_FALSE(model.optimization_running);
  // The panel opens even though nothing can be measured.
  EXPECT_TRUE(std::holds_alternative<screen::Optimize>(model.screen));
  loop.quit();
}

}  // namespace tui_run_loop_workers_test
}  // namespace wexo::tui
