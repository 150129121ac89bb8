#pragma once
// The whole state behind the live terminal screen: the agents and their invocations as learned from
// the monitor event queue, the open screen, selections, the agent filter, sort and search, the
// status line, and the optimization and pairing panels. Owned by the terminal UI loop alone; every
// operation takes the current monotonic instant from its caller and never reads a clock.
//
//   TuiModel model;
//   model.apply_event(std::move(event), now);   // one `now` per batch of events
//   for (const auto& key : model.visible_agent_keys(now)) ...

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "cli/monitor/agent_key.hpp"
#include "cli/monitor/agent_monitor.hpp"
#include "cli/monitor/monitor_event.hpp"
#include "cli/tui/model/optimization_rows.hpp"
#include "cli/tui/model/tui_action.hpp"
#include "cli/tui/toolkit/input.hpp"
#include "common/uuid.hpp"

namespace wexo::cli {
struct OptimizationHandle;
}
namespace wexo::benchmark {
struct ComparisonRecord;
}

namespace wexo::tui {

using cli::AgentKeySet;
using cli::AgentMap;
using cli::AgentMonitor;
using cli::InvocationMonitor;
using cli::MonitorEvent;
using cli::MonitorLinkState;
using cli::SteadyInstant;
using cli::TraceObservation;

// One line of the trace inspector's list.
struct TraceItem {
  std::optional<Uuid> observation;  // none: the whole trace
  static TraceItem whole_trace() { return {}; }
  static TraceItem of(const Uuid& id) { return {id}; }
  bool is_whole_trace() const { return !observation; }
  friend bool operator==(const TraceItem&, const TraceItem&) = default;
};

namespace screen {
struct Agents {
  friend bool operator==(const Agents&, const Agents&) = default;
};
struct AgentDetail {
  std::string agent_key;
  friend bool operator==(const AgentDetail&, const AgentDetail&) = default;
};
struct TraceInspector {
  std::string agent_key;
  Uuid invocation_id;
  bool timeline = false;  // false: Tree
  TraceItem selected_item;
  TraceItem focused_item;
  std::uint8_t tab = 0;  // 0 Summary, 1 I/O, 2 Metadata, 3 Scores, 4 Events
  friend bool operator==(const TraceInspector&, const TraceInspector&) = default;
};
struct Optimize {
  friend bool operator==(const Optimize&, const Optimize&) = default;
};
}  // namespace screen
using Screen = std::variant<screen::Agents, screen::AgentDetail, screen::TraceInspector, screen::Optimize>;

// In cycling order, with the header's labels LIVE, RUNNING, PROBLEMS, PASSED, ALL.
enum class AgentFilter : std::uint8_t { Live, Running, Problems, Passed, All };
// In cycling order: ATTENTION, RECENT, AGENT.
enum class AgentSort : std::uint8_t { Attention, Recent, Agent };

AgentFilter next_filter(AgentFilter filter);
AgentSort next_sort(AgentSort sort);

struct PairingPanel {
  std::string server;
  std::optional<std::string> qr;
  std::string expires;
  std::optional<Uuid> enrollment_id;
};

// A Console link the agents screen shows on lines of its own: the one-time sign-in link (from the
// first frame until a browser spends it), or the link B could not open in a browser.
struct ConsoleLinkNotice {
  std::string link;
  bool signs_in = false;  // a one-time sign-in link, good on this machine only
};

struct TuiModel {
  TuiModel() = default;  // the initial state: agents screen, recent first, live agents, waiting

  // --- Agents and invocations (tui_model_queries.cpp) ---
  std::uint64_t running_invocation_count() const;
  const AgentMonitor* selected_agent_monitor() const;
  cli::AgentStatusCounts agent_status_counts() const { return cli::agent_status_counts(agents); }
  const InvocationMonitor* find_invocation(std::string_view key, const Uuid& id) const {
    return cli::find_agent_invocation(agents, key, id);
  }

  // --- The agents list (agent_list.cpp) ---
  std::vector<std::string> visible_agent_keys(SteadyInstant now) const;
  void refresh_agent_list(SteadyInstant now);
  void scroll_agent_table(SteadyInstant now, std::uint64_t rows);
  void move_agent_selection(std::int64_t offset, SteadyInstant now);

  // --- Screens (navigation.cpp) ---
  void open_selected_agent();
  void move_invocation_selection(std::int64_t offset);
  void open_selected_invocation();
  void move_observation_selection(std::int64_t offset);
  void inspect_selected_observation();
  void apply_search(SteadyInstant now);
  void navigate_back();

  // --- Keys (key_handling.cpp) ---
  // One key press or repeat; `now` goes on to the operations that need it.
  TuiAction handle_key(const toolkit::KeyEvent& key, SteadyInstant now);

  // --- Route plans (route_plans.cpp, comparison_report.cpp) ---
  // `optimization` is null when no Agent Gateway runs in this process.
  // Copies the route overrides' generation, whether any route is in force and how many.
  void refresh_route_plan(const cli::OptimizationHandle* optimization);
  // Takes a finished comparison in: its measured rows, exclusions, summary and recommendation.
  void apply_comparison_report(benchmark::ComparisonRecord report);
  // Puts the measured combination under `optimize_selection` in force for new invocations.
  void activate_selected_plan(const cli::OptimizationHandle* optimization);
  // Puts the plan in force before the last change back.
  void restore_previous_plan(const cli::OptimizationHandle* optimization);

  // --- Monitor events (apply_event.cpp, trace_observations.cpp) ---
  void apply_event(MonitorEvent event, SteadyInstant now);
  void rename_agent_key(const std::string& old_key, const std::string& new_key);
  void prune_finished();
  InvocationMonitor* locate_invocation(const Uuid& id);
  void finish_invocation(const std::string& agent_key, InvocationMonitor invocation);

  std::optional<double> process_cpu_percent;
  std::optional<std::uint64_t> process_rss_bytes;
  std::optional<std::uint64_t> process_rss_limit_bytes;
  std::optional<std::uint64_t> route_generation;
  std::vector<std::string> provider_labels;
  std::string search_text;
  std::vector<MeasuredCombination> measured_combinations;
  std::vector<ExcludedCandidate> excluded_candidates;
  std::optional<std::string> monitor_detail;
  std::optional<std::string> project_label;
  std::optional<std::string> deployment_label;
  std::optional<std::string> dashboard_label;
  std::optional<std::string> selected_agent;
  std::optional<ComparisonSummary> comparison_summary;
  std::optional<std::string> status_line;
  std::optional<PairingPanel> pairing_panel;
  std::optional<ConsoleLinkNotice> console_link;
  Screen screen;
  AgentKeySet opened_agents;
  AgentMap agents;
  AgentKeySet roster_keys;
  AgentKeySet route_inventory_keys;
  std::unordered_map<Uuid, std::string, cli::SeededHash> invocation_agents;
  std::uint64_t resident_model_count = 0;
  std::uint64_t inventory_generation = 0;
  std::uint64_t agent_scroll = 0;
  std::uint64_t optimize_selection = 0;
  std::uint64_t excluded_total = 0;
  std::uint64_t exclusion_selection = 0;
  std::uint64_t active_route_count = 0;
  std::uint16_t detail_scroll = 0;
  bool search_editing = false;
  bool has_selected_invocation = false;
  Uuid selected_invocation;
  bool optimization_running = false;
  bool route_override_active = false;
  bool confirm_quit = false;
  MonitorLinkState monitor_state = MonitorLinkState::Waiting;
  AgentSort sort = AgentSort::Recent;
  AgentFilter filter = AgentFilter::Live;

 private:
  void reconcile_roster(std::vector<cli::MonitorAgent> entries);
  void reconcile_route_inventory(std::vector<cli::RouteInventoryEntry> entries);
  void recompute_configured();
  void start_invocation(cli::MonitorEvent::InvocationStarted event, SteadyInstant now);
  void cancel_invocation(const Uuid& id, SteadyInstant now);
  void apply_stage(cli::MonitorEvent::Stage event);
  void apply_feedback(cli::MonitorEvent::Feedback event);
  void apply_finished(cli::MonitorEvent::InvocationFinished event);
  const std::string* viewed_agent_key() const;
};

// The trace inspector's lines for an invocation and a query: the whole trace when it matches, then
// each matching observation in list order.
std::vector<TraceItem> trace_items(const InvocationMonitor& invocation, std::string_view query);
// Whether the whole trace matches a raw query (trimmed and lowercased here; empty matches).
bool matches_search(const InvocationMonitor& invocation, std::string_view query);
bool observation_matches_search(const InvocationMonitor& invocation, const TraceObservation& observation,
                                std::string_view query);
// "running", "passed", "failed", "timeout", "unknown", "skipped" as a JSON string.
Json invocation_status_label(std::uint8_t status);

// Trace observations of one invocation.
// Replaces the first observation with the same id in place, else appends.
void upsert_observation(InvocationMonitor& invocation, TraceObservation observation);
// The stage shown as the invocation's progress: the earliest failed stage, else the latest active,
// else the latest passed, else the latest seen, else Connect.
std::uint8_t current_stage(const InvocationMonitor& invocation);
// The active observation that started last, or none.
const TraceObservation* open_observation(const InvocationMonitor& invocation);
// Nesting depth of an observation for the trace tree: 1 under the trace root or an unknown parent,
// one more per known ancestor, never more than the number of observations; a cycle of parent ids
// ends the walk.
std::size_t observation_depth(const InvocationMonitor& invocation, const TraceObservation& observation);
// The invocation's observation with this id, or null.
const TraceObservation* find_observation(const InvocationMonitor& invocation, const Uuid& id);

}  // namespace wexo::tui
