// The terminal UI loop's E key over a scripted terminal: the export, the editor on its blocking
// thread while monitor events go on, the terminal handed over and taken back; and the header's
// Dashboard text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "cli/monitor/agent_key.hpp"
#include "cli/tui/run_loop.hpp"
#include "tests/cli/tui/tui_run_loop_support.hpp"

namespace wexo::tui {
namespace tui_run_loop_editor_test {

using namespace testing;

// Only the low 8 bits of n are kept, so ids are distinct for n from 0 to 255. numbered(1) has 0x17
// as its first byte, 0x01 as its last and zeros between.
Uuid numbered(std::uint32_t n) {
  Uuid::Octets bytes{};
  bytes[0] = 0x17;
  bytes[15] = static_cast<std::uint8_t>(n);
  return Uuid(bytes);
}

// Route, agent and invocation id all come from the same n, so key_of(n) and numbered(n) together
// find this invocation in the model.
cli::MonitorEvent started(std::uint32_t n) {
  return cli::MonitorEvent::InvocationStarted{.route_agent_id = "route-" + std::to_string(n),
                                              .agent_name = "Agent",
                                              .agent_id = "agent-" + std::to_string(n),
                                              .capability = "chat",
                                              .provider_key = "llm",
                                              .model = "m",
                                              .invocation_id = numbered(n),
                                              .started_at_ms = 5};
}

std::string key_of(std::uint32_t n) { return cli::composite_key("route-" + std::to_string(n), ""); }

// The editor runs until the test lets it go.
struct EditorScript {
  // Guards `runs`, `documents` and `write_error`, which the editor functions use away from the
  // test's own thread.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> runs;  // command, path
  std::vector<Json> documents;
  // A promise can be fulfilled once and its future taken once, so with `started` and `release` the
  // scripted editor can run a single time per test.
  std::promise<void> started;
  std::promise<Result<void, std::string>> release;
  std::optional<std::string> write_error;
};

struct TuiRunLoopEditor : ::testing::Test {
  LoopHarness loop;
  EditorScript editor;

  void SetUp() override {
    loop.keys[U'e'] = [](TuiModel&) { return TuiAction::OpenEditor; };
    // Inspect invocation 1, or one the model never had.
    loop.keys[U'i'] = [](TuiModel& model) {
      model.screen = screen::TraceInspector{.agent_key = key_of(1), .invocation_id = numbered(1)};
      return TuiAction::None;
    };
    loop.keys[U'g'] = [](TuiModel& model) {
      model.screen = screen::TraceInspector{.agent_key = key_of(1), .invocation_id = numbered(99)};
      return TuiAction::None;
    };
    TraceEditorFunctions& functions = loop.services.editor;
    functions.build_trace_export = [](const InvocationMonitor& invocation, SteadyInstant) {
      // The whole export is the route id as a JSON string, enough to tell which invocation was
      // exported: "route-1" for started(1).
      return Json(invocation.route_agent_id);
    };
    functions.write_trace_export_file = [this](const Json& document,
                                               const Uuid& id) -> Result<std::string, std::string> {
      std::lock_guard lock(editor.mutex);
      // Recorded before the error check, so a document is kept even when the write is scripted to
      // fail.
      editor.documents.push_back(document);
      if (editor.write_error) return unexpected(*editor.write_error);
      return "/tmp/wexo-trace-" + id.to_string() + "-0.json";
    };
    functions.resolve_editor_command = [] { return std::string("vi -R"); };
    functions.run_external_editor = [this](const std::string& command, const std::string& path) {
      {
        // The lock ends with this inner block. Held through the wait on `release` below, it would
        // block a test that inspects `runs` while the editor is still open.
        std::lock_guard lock(editor.mutex);
        editor.runs.emplace_back(command, path);
      }
      // Signalled after the run is recorded, so a test that has waited on `started` can read the
      // command and path at once.
      editor.started.set_value();
      return editor.release.get_future().get();
    };
    // Queued before the loop exists; the loop finds it when it starts. That is why the setup waits
    // for three frames, one more than LoopHarness::started() does.
    loop.push(started(1));
    loop.start();
    loop.settle_at(3);
  }
  std::size_t runs() {
    std::lock_guard lock(editor.mutex);
    return editor.runs.size();
  }
};

TEST_F(TuiRunLoopEditor, ExportsOpensTheEditorAndAppliesEventsMeanwhile) {
  // No Trace is selected yet, so E is refused with a message. In "ge" the first key selects an
  // invocation the model does not have, and the second is refused for that reason, both within one
  // tick.
  loop.press_and_tick(U"e");
  EXPECT_EQ(loop.status(), "Select a Trace before opening the external editor");
  loop.press_and_tick(U"ge");
  EXPECT_EQ(loop.status(), "The selected Trace is no longer available");
  // Neither refusal got as far as writing an export.
  EXPECT_TRUE(editor.documents.empty());

  // The count of frames so far is also the index of the next one, so model(before) below is the
  // first frame drawn after the editor closes.
  const std::size_t before = loop.frames();
  loop.press(U"ie");
  // The clock is advanced directly because tick() would wait for a new frame, and none comes until
  // the editor is released.
  loop.clock.manual.advance(100ms);
  editor.started.get_future().wait();
  {
    std::lock_guard lock(editor.mutex);
    ASSERT_EQ(editor.runs.size(), 1u);
    EXPECT_EQ(editor.runs[0].first, "vi -R");
    EXPECT_EQ(editor.runs[0].second, "/tmp/wexo-trace-" + numbered(1).to_string() + "-0.json");
    EXPECT_EQ(editor.documents.back(), Json("route-1"));
  }
  // The terminal is handed over: cursor shown, normal screen, raw mode off.
  auto log = loop.terminal_log();
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"show cursor", "leave screen", "raw off"}));

  // An event while the editor runs is applied at once, with the instant of its arrival.
  const SteadyInstant arrival = loop.clock.manual.steady_now();
  // The manual clock stands still until the advance below. Waiting for one more clock reading
  // shows that the loop has taken the event, so the 5 s step cannot come before its time stamp.
  const std::uint64_t reads = loop.clock.reads;
  loop.push(started(2));
  ASSERT_TRUE(eventually([&] { return loop.clock.reads > reads; }));
  // Separates the two instants: an event stamped only after the editor returned would be 5 s later
  // than `arrival`.
  loop.clock.manual.advance(5s);
  EXPECT_EQ(loop.frames(), before);  // nothing drawn while the editor has the terminal
  editor.release.set_value({});

  loop.settle_after(before);
  const TuiModel model = loop.model(before);
  EXPECT_EQ(model.status_line, "Exported redacted Trace to /tmp/wexo-trace-" + numbered(1).to_string() + "-0.json");
  const InvocationMonitor* second = model.find_invocation(key_of(2), numbered(2));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->seen_at, arrival);
  log = loop.terminal_log();
  // Searching from the back finds the latest "raw on", the one from the resume and not from the
  // start. std::prev on a reverse iterator moves towards the end of the log, so it gives the step
  // logged right after it: raw mode first, then the screen.
  const auto resumed = std::find(log.rbegin(), log.rend(), "raw on");
  ASSERT_NE(resumed, log.rend());
  EXPECT_EQ(*std::prev(resumed), "enter screen");
  loop.quit();
}

TEST_F(TuiRunLoopEditor, AFailedResumeIsShownWhateverTheEditorDid) {
  // Set after the loop has started, so the first "raw on" succeeded and the one after the editor
  // fails.
  loop.fail_terminal_step("raw on");
  const std::size_t before = loop.frames();
  loop.press(U"ie");
  loop.clock.manual.advance(100ms);
  editor.started.get_future().wait();
  // The editor fails as well, yet its message must give way to the one about the terminal.
  editor.release.set_value(unexpected(std::string("vi exited with exit code: 1")));
  loop.settle_after(before);
  EXPECT_EQ(loop.model(before).status_line, "could not resume terminal raw mode: boom");
  // No step has an empty name, so from here on every step succeeds again.
  loop.fail_terminal_step("");
  loop.quit();
  // A failed resume is only shown in the status line; the loop goes on and later quits without an
  // error.
  EXPECT_TRUE(loop.outcome().has_value());
}

TEST_F(TuiRunLoopEditor, TheEditorsErrorAndAWriteErrorAreShown) {
  const std::size_t before = loop.frames();
  loop.press(U"ie");
  loop.clock.manual.advance(100ms);
  editor.started.get_future().wait();
  editor.release.set_value(unexpected(std::string("vi exited with exit code: 1")));
  loop.settle_after(before);
  EXPECT_EQ(loop.model(before).status_line, "vi exited with exit code: 1");

  {
    // Taken because the export function reads `write_error` under this same mutex.
    std::lock_guard lock(editor.mutex);
    editor.write_error = "could not reserve a unique Trace export path";
  }
  // The inspector opened by the earlier `i` is still the screen, so `e` alone is enough. The
  // export fails before any editor starts, which means the tick draws its frame without a
  // `release`.
  loop.press_and_tick(U"e");
  EXPECT_EQ(loop.status(), "could not reserve a unique Trace export path");
  // Still the one run from before: a failed export must not launch the editor.
  EXPECT_EQ(runs(), 1u);
  loop.quit();
}

// Finishes without suspending, and its default outcome is the one reported as "Dashboard opened".
asio::awaitable<DashboardOutcome> opened_at_once() { co_return DashboardOutcome(); }

// The real key map, export, editor and links behind the loop.
TEST(TuiRunLoopReal, ExportEditorAndLinks) {
  LoopHarness loop;
  loop.real_keys = true;
  // Removes the harness's immediate quit, so that `q` reaches the real key map and its
  // confirmation.
  loop.keys.erase(U'q');
  loop.keys[U'i'] = [](TuiModel& model) {
    model.screen = screen::TraceInspector{.agent_key = key_of(1), .invocation_id = numbered(1)};
    return TuiAction::None;
  };
  std::mutex mutex;
  std::vector<std::string> opened;
  // This lambda is not itself a coroutine: the link is stored when it is called, and the lock is
  // released on return, before the awaitable it hands back is run.
  loop.services.workers.open_console_when_ready = [&](std::string link) -> asio::awaitable<DashboardOutcome> {
    std::lock_guard lock(mutex);
    opened.push_back(std::move(link));
    return opened_at_once();
  };
  ::setenv("VISUAL", "true", 1);
  loop.push(started(1));
  loop.push(cli::MonitorEvent::ProjectContext{"shop", std::nullopt});
  loop.start("http://127.0.0.1:6790/");
  loop.settle_at(3);
  EXPECT_EQ(loop.last().dashboard_label, "http://127.0.0.1:6790/project/shop");

  loop.press_and_tick(U"b");
  // The opener answers at once: its reply may come in the same tick's wake-up or the next.
  ASSERT_TRUE(eventually([&] { return loop.status() == "Dashboard opened" && loop.clock.manual.sleepers() >= 1; }));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(opened.size(), 1u);
    // The agents list with its one running agent selected: the logs of that invocation.
    EXPECT_EQ(opened[0], "http://127.0.0.1:6790/project/shop/logs?invocationId=" + numbered(1).to_string());
  }

  const std::size_t before = loop.frames();
  // VISUAL names `true`, which exits with 0 at once, so the frame after the resume arrives without
  // anything having to release the editor.
  loop.press(U"ie");
  loop.clock.manual.advance(100ms);
  loop.settle_after(before);
  ::unsetenv("VISUAL");
  const std::string prefix = "Exported redacted Trace to ";
  const std::optional<std::string> status = loop.model(before).status_line;
  ASSERT_TRUE(status && status->rfind(prefix, 0) == 0) << status.value_or("");
  // The status line is the only place where the test learns the file's name, so the path is cut
  // out after the prefix.
  const std::filesystem::path path = status->substr(prefix.size());
  // Another run of this test at the same time may hold an earlier attempt number.
  const std::string hex = numbered(1).to_string().erase(8, 1).erase(12, 1).erase(16, 1).erase(20, 1);
  EXPECT_EQ(path.filename().string().rfind("wexo-trace-" + hex + "-", 0), 0u) << path;
  ASSERT_TRUE(std::filesystem::exists(path));
  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("route-1"), std::string::npos);
  // The real export writes outside any directory the test owns, so the test has to delete the file
  // itself.
  std::filesystem::remove(path);
  // An invocation still runs: Q asks first, Y quits.
  loop.press(U"qy");
  loop.clock.manual.advance(101ms);
  EXPECT_TRUE(loop.outcome().has_value());
}

// --- The header's Dashboard text ---

TEST(TuiDashboardLabel, ClaimLinkThenProjectPageThenTheUrl) {
  DashboardLinkFunctions links;
  // Returns nothing for the project "none", to reach the case where a project has no page of its
  // own.
  links.project_page_link = [](const std::string& url, const std::string& project) -> std::optional<std::string> {
    if (project == "none") return std::nullopt;
    return url + "project/" + project;
  };
  const std::string url = "http://127.0.0.1:6790/";
  // The session shows a guest project that still has a claim token; this is what makes a claim
  // link take precedence in the checks below.
  GatewaySessionHandle session = GatewaySessionHandle::create();
  gateway::GuestProjectSummary guest;
  guest.id = numbered(7);
  guest.claim_token = "claim-secret";
  cli::show_guest_app(*session.session_view, "https://server.example", std::nullopt, guest);

  TuiModel model;
  // Without a Dashboard URL there is no label, even though the session has a claim link.
  EXPECT_EQ(dashboard_label(std::nullopt, model, &session, links), std::nullopt);
  model.project_label = "shop";
  // A claim link keeps the Dashboard URL itself.
  EXPECT_EQ(dashboard_label(url, model, &session, links), url);
  // With the project claimed, the claim link no longer applies and the project page takes over,
  // the same result as with no session at all.
  cli::mark_guest_app_claimed(*session.session_view, guest.id, true);
  EXPECT_EQ(dashboard_label(url, model, &session, links), url + "project/shop");
  EXPECT_EQ(dashboard_label(url, model, nullptr, links), url + "project/shop");
  model.project_label = "none";
  // When no project link can be built, the plain URL is shown and the label does not vanish.
  EXPECT_EQ(dashboard_label(url, model, nullptr, links), url);
  model.project_label.reset();
  EXPECT_EQ(dashboard_label(url, model, &session, links), url);
}

TEST(TuiDashboardLabel, TheLoopShowsItInTheHeader) {
  LoopHarness loop;
  loop.services.links.project_page_link = [](const std::string& url, const std::string& project) {
    return std::optional<std::string>(url + "project/" + project);
  };
  loop.start("http://127.0.0.1:6790/");
  loop.started();
  // No project is known yet, so the header starts with the bare URL; the event pushed below
  // replaces it with the project page.
  EXPECT_EQ(loop.last().dashboard_label, "http://127.0.0.1:6790/");
  const std::size_t before = loop.frames();
  loop.push(cli::MonitorEvent::ProjectContext{"shop", std::nullopt});
  loop.settle_after(before);
  EXPECT_EQ(loop.last().dashboard_label, "http://127.0.0.1:6790/project/shop");
  loop.quit();
}

// An address still asked for holds up no frame: the header says what it waits for until the answer
// comes, and shows no Dashboard when the asking ends without one.
TEST(TuiDashboardLabel, TheHeaderSaysWhatItWaitsForUntilTheAddressComes) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "ended without an answer");
    LoopHarness loop;
    auto [reply, answer] = async::OneShot<std::optional<std::string>>::make();
    // The loop gets the text to show meanwhile and the receiving end of the answer; the test keeps
    // the sending end.
    loop.start(PendingDashboardUrl{"waiting for http://127.0.0.1:9", std::move(answer)});
    loop.started();
    EXPECT_EQ(loop.last().dashboard_label, "waiting for http://127.0.0.1:9");
    const std::size_t before = loop.frames();
    if (answered) {
      reply.send(std::string("http://127.0.0.1:6790/"));
    } else {
      // Moving the sender into a local destroys it at the end of this block, which ends the wait
      // without an answer. Left in `reply`, it would live until the end of the iteration and the
      // header would go on waiting.
      auto dropped = std::move(reply);
    }
    loop.settle_after(before);
    EXPECT_EQ(loop.last().dashboard_label,
              answered ? std::optional<std::string>("http://127.0.0.1:6790/") : std::nullopt);
    loop.quit();
  }
}

}  // namespace tui_run_loop_editor_test
}  // namespace wexo::tui
