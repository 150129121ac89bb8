// Dashboard links: the project's pages on the Dashboard's origin, and the page for what the
// terminal UI shows, with the claim link of an unclaimed guest App first.
#include "cli/tui/dashboard_links.hpp"

#include <gtest/gtest.h>

#include "cli/tui/model/tui_model.hpp"
#include "gateway/relay/pairing_links.hpp"

namespace wexo::tui {
namespace tui_dashboard_links_test {

using cli::MonitorDuration;

// The two invocation ids differ only in their first group, and kId is the text form of kInvocation
// as it appears in the expected links.
const Uuid kInvocation = Uuid::parse("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21").value();
const Uuid kRunning = Uuid::parse("aaaaaaaa-ceea-467f-a4b2-3b7e0a5c9d21").value();
const Uuid kObservation = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
const std::string kId = "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21";

// Counts from a fixed starting instant, so event times do not depend on the real clock.
SteadyInstant at(int ms) { return SteadyInstant{} + std::chrono::milliseconds(ms); }

TEST(TuiDashboardLinks, ProjectLinks) {
  // An empty logs value means that no project link can be built from that URL.
  struct Case {
    std::string url;
    std::string project;
    std::optional<std::string> logs;
  };
  // Only scheme, host and port survive from the base; its path and query are dropped. The project
  // is escaped byte by byte: the two UTF-8 bytes of é become %C3%A9, and a slash becomes %2F so
  // that it cannot split the path, while letters, digits and "-._~" stay as they are.
  const Case cases[] = {
      {"https://d:8443/base/?q=1/", "a b \xc3\xa9", "https://d:8443/project/a%20b%20%C3%A9/logs"},
      {"https://d:8443/base/?q=1/", "A-z.0_9~/?#%", "https://d:8443/project/A-z.0_9~%2F%3F%23%25/logs"},
      {"http://d", "p", "http://d/project/p/logs"},
      {"http://d///", "p", "http://d/project/p/logs"},
      {"https://d:8443/console#section", "p", "https://d:8443/project/p/logs"},  // a plain fragment is cut
      {"https://d:8443/#/app", "p", std::nullopt},                               // routed by fragment
      {"https://d:8443/#!/app", "p", std::nullopt},
      {"HTTPS://d:8443/", "p", std::nullopt},  // the scheme must be lower case
      {"Http://d", "p", std::nullopt},
      {"ftp://d/", "p", std::nullopt},
      {"d:8443/base", "p", std::nullopt},
      {"", "p", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(project_logs_link(c.url, c.project), c.logs);
    const auto page = project_page_link(c.url, c.project);
    if (c.logs) {
      // The project page is the logs link without its last five characters, "/logs". Both links
      // exist or fail together.
      EXPECT_EQ(page, c.logs->substr(0, c.logs->size() - 5));
    } else {
      EXPECT_EQ(page, std::nullopt);
    }
  }
}

// An agent "a" with a finished invocation kInvocation and a running one kRunning.
TuiModel model_with_agent() {
  TuiModel model;
  // The start event comes before the finish event, which refers to the invocation by id alone. The
  // second invocation is never finished, so it is the running one that the agents list should
  // pick.
  model.apply_event(MonitorEvent::InvocationStarted{"a", "a", "a", "chat", "prov", "m", kInvocation, 100}, at(0));
  model.apply_event(MonitorEvent::InvocationFinished{std::nullopt, MonitorDuration::from_millis(5), kInvocation,
                                                     cli::invocation_end::kDelivered},
                    at(1));
  model.apply_event(MonitorEvent::InvocationStarted{"a", "a", "a", "chat", "prov", "m", kRunning, 200}, at(2));
  // The same key as in inspector(), so the selection and the trace refer to one agent.
  model.selected_agent = cli::composite_key("a", "");
  return model;
}

// A trace screen open on the finished invocation, with the given item in both item fields.
screen::TraceInspector inspector(TraceItem focused) {
  return {cli::composite_key("a", ""), kInvocation, false, focused, focused, 0};
}

// Checks which page is chosen for each screen and how the ids are attached. The project's page is
// preferred; the Dashboard URL itself is used when there is no project or when no project link can
// be built from it.
TEST(TuiDashboardLinks, LinkForTheSelection) {
  struct Case {
    std::string name;
    std::string url;
    std::optional<std::string> project;
    Screen screen;
    // Decides whether the agent detail links to the selected invocation. A trace takes the id from
    // its own screen, so its cases leave this false.
    bool has_selected_invocation;
    std::string expected;
  };
  const auto whole = inspector(TraceItem::whole_trace());
  const auto focused = inspector(TraceItem::of(kObservation));
  // Starts with an ampersand because it follows the invocation id in the query.
  const std::string obs = "&observationId=11111111-1111-4111-8111-111111111111";
  const std::string running = "aaaaaaaa-ceea-467f-a4b2-3b7e0a5c9d21";
  const Case cases[] = {
      {"a trace on a hash-routed Dashboard", "https://d:8443/#/app", "p", whole, false,
       "https://d:8443/?invocationId=" + kId + "#/app"},
      {"a trace with a project", "https://d:8443/base/?q=1", "p", whole, false,
       "https://d:8443/project/p/logs?invocationId=" + kId},
      {"a focused observation", "https://d/", "p", focused, false,
       "https://d/project/p/logs?invocationId=" + kId + obs},
      {"a focused observation without a project", "https://d/x#frag", std::nullopt, focused, false,
       "https://d/x?invocationId=" + kId + obs + "#frag"},
      {"a base ending in ?", "https://d/x?", std::nullopt, whole, false, "https://d/x?invocationId=" + kId},
      {"a base ending in &", "https://d/x?a=1&", std::nullopt, whole, false, "https://d/x?a=1&invocationId=" + kId},
      {"a base with a query", "https://d/x?a=1", std::nullopt, whole, false, "https://d/x?a=1&invocationId=" + kId},
      {"a scheme in capitals", "HTTPS://D/x", "p", whole, false, "HTTPS://D/x?invocationId=" + kId},
      {"the optimization panel", "https://d/x", "p", screen::Optimize{}, true, "https://d/project/p"},
      {"the optimization panel without a project", "https://d/x#/a", std::nullopt, screen::Optimize{}, true,
       "https://d/x#/a"},
      {"the agent detail without a selection", "https://d/x", "p", screen::AgentDetail{"k"}, false,
       "https://d/project/p"},
      {"the agent detail with a selection", "https://d/x", "p", screen::AgentDetail{"k"}, true,
       "https://d/project/p/logs?invocationId=" + kId},
      {"the agents list takes the running invocation", "https://d/x", "p", screen::Agents{}, false,
       "https://d/project/p/logs?invocationId=" + running},
      {"a hash-routed project page falls back to the Dashboard", "https://d/#/x", "p", screen::Optimize{}, false,
       "https://d/#/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case, so no screen or selection carries over from the one before.
    TuiModel model = model_with_agent();
    model.project_label = c.project;
    model.screen = c.screen;
    model.has_selected_invocation = c.has_selected_invocation;
    // Set even when the flag is false. The agent detail must then ignore the id, and the
    // optimization panel must ignore it even when the flag is true.
    model.selected_invocation = kInvocation;
    // No session view is passed, so the link depends on the model alone.
    const auto link = dashboard_link_for_selection(c.url, model, nullptr);
    ASSERT_TRUE(link.has_value()) << link.error();
    EXPECT_EQ(link.value(), c.expected);
  }

  // Without agents there is no invocation to link to, so the project page is used, and once the
  // project is removed too, the Dashboard URL comes back unchanged.
  TuiModel empty;
  empty.project_label = "p";
  EXPECT_EQ(dashboard_link_for_selection("https://d/x", empty, nullptr).value(), "https://d/project/p");
  empty.project_label.reset();
  EXPECT_EQ(dashboard_link_for_selection("https://d/x", empty, nullptr).value(), "https://d/x");
}

// Takes one session through three states: nothing shown, a guest App waiting to be claimed, and
// the same App claimed. Only the middle state replaces the link for the selection.
TEST(TuiDashboardLinks, TheGatewaySessionComesFirst) {
  gateway::GuestProjectSummary guest;
  guest.id = kObservation;
  guest.deployment_id = kInvocation;
  guest.claim_token = "wexo_gu_" + std::string(48, 'c');
  cli::GatewaySharedState shared = cli::GatewaySharedState::create();
  // This model yields a trace link by itself, so any other result below must come from the session
  // view.
  TuiModel model = model_with_agent();
  model.project_label = "p";
  model.screen = inspector(TraceItem::whole_trace());

  // No view yet: the usual link.
  EXPECT_EQ(dashboard_link_for_selection("https://d/", model, shared.session_view.get()).value(),
            "https://d/project/p/logs?invocationId=" + kId);

  cli::show_guest_app(*shared.session_view, "http://127.0.0.1:6790", std::nullopt, guest);
  // The expected link comes from the same helper that builds pairing pages, so the test fixes
  // which link is chosen, not how it is written.
  const std::string claim = gateway::pairing_page_url("https://d/", guest.claim_token).value();
  EXPECT_EQ(dashboard_link_for_selection("https://d/", model, shared.session_view.get()).value(), claim);

  // The view's error text.
  const auto refused = dashboard_link_for_selection("ftp://d/", model, shared.session_view.get());
  // With a claim pending, a URL the pairing helper rejects gives that helper's error and no
  // fallback to the usual link. The check comes first because the next line reads the error.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), gateway::pairing_page_url("ftp://d/", guest.claim_token).error());

  // Once claimed: the usual link again.
  cli::mark_guest_app_claimed(*shared.session_view, guest.id, true);
  EXPECT_EQ(dashboard_link_for_selection("https://d/", model, shared.session_view.get()).value(),
            "https://d/project/p/logs?invocationId=" + kId);
}

}  // namespace tui_dashboard_links_test
}  // namespace wexo::tui
