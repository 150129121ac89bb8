// Applying monitor events to the terminal UI model: the roster and the route inventory, the start,
// cancel and retention of invocations, and the plain state the other kinds carry.
#include <algorithm>

#include <fmt/core.h>

#include "cli/tui/model/tui_model.hpp"

namespace wexo::tui {
namespace {

namespace status = cli::invocation_status;

// Finished invocations kept for an agent that has not been opened; an opened one is bound only by
// the total below.
constexpr std::size_t kUnopenedFinishedLimit = 8;
// Finished invocations kept over all agents together, enforced by prune_finished.
constexpr std::size_t kFinishedLimit = 512;

// Joins one lambda per payload type into a single visitor, so std::visit fails to compile if a
// kind has no handler that takes it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Keeps the list sorted and free of duplicates: adding "embed" to "chat", "vision" puts it between
// them, and adding "chat" again does nothing. The list must already be sorted.
void insert_sorted(std::vector<std::string>& list, const std::string& text) {
  const auto at = std::lower_bound(list.begin(), list.end(), text);
  if (at == list.end() || *at != text) list.insert(at, text);
}

}  // namespace

// The event is taken by value so that handlers can move its strings into the model. Handlers that
// look up an invocation ignore an unknown id, which is normal once retention has dropped the
// record.
void TuiModel::apply_event(MonitorEvent event, SteadyInstant now) {
  std::visit(Overloaded{
                 [&](MonitorEvent::Connection& e) {
                   monitor_detail = std::move(e.detail);
                   monitor_state = e.state;
                 },
                 [&](MonitorEvent::Agents& e) {
                   reconcile_roster(std::move(e.agents));
                   refresh_agent_list(now);
                 },
                 [&](MonitorEvent::DevicePaired& e) {
                   // A pairing of some other device must not close the panel, so the enrollment
                   // ids have to match.
                   if (pairing_panel && pairing_panel->enrollment_id == e.enrollment_id) {
                     pairing_panel.reset();
                     status_line = "Device paired and connected";
                   }
                 },
                 [&](MonitorEvent::RouteInventory& e) {
                   reconcile_route_inventory(std::move(e.entries));
                   refresh_agent_list(now);
                 },
                 [&](MonitorEvent::ProviderLabels& e) { provider_labels = std::move(e.labels); },
                 [&](MonitorEvent::ResidentModelCount& e) { resident_model_count = e.count; },
                 [&](MonitorEvent::ProjectContext& e) {
                   project_label = std::move(e.project);
                   deployment_label = std::move(e.deployment);
                 },
                 [&](MonitorEvent::Dropped& e) {
                   status_line = fmt::format(
                       "Live TUI buffer dropped {} event(s); persistent Dashboard traces remain authoritative",
                       e.count);
                 },
                 [&](MonitorEvent::InvocationStarted& e) {
                   start_invocation(std::move(e), now);
                   refresh_agent_list(now);
                 },
                 [&](MonitorEvent::InvocationInput& e) {
                   if (InvocationMonitor* inv = locate_invocation(e.invocation_id))
                     inv->model_parameters = std::move(e.input);
                 },
                 [&](MonitorEvent::Stage& e) { apply_stage(std::move(e)); },
                 [&](MonitorEvent::InvocationIo& e) {
                   InvocationMonitor* inv = locate_invocation(e.invocation_id);
                   if (inv == nullptr) return;
                   // An absent side leaves the stored one alone, so input and output may arrive in
                   // separate events. The truncated flag, once set, stays set.
                   if (e.input) inv->input_summary = std::move(e.input);
                   if (e.output) inv->output_summary = std::move(e.output);
                   inv->capture_truncated = inv->capture_truncated || e.truncated;
                 },
                 [&](MonitorEvent::CaptureDropped& e) {
                   if (InvocationMonitor* inv = locate_invocation(e.invocation_id)) inv->capture_dropped = true;
                 },
                 [&](MonitorEvent::HostMetrics& e) {
                   // The metrics belong to the agent, not the invocation: the id only serves to
                   // find the agent, and the latest report replaces the one before.
                   const auto index = invocation_agents.find(e.invocation_id);
                   if (index == invocation_agents.end()) return;
                   const auto agent = agents.find(index->second);
                   if (agent == agents.end()) return;
                   agent->second.host_metrics = cli::AgentHostMetrics{e.process_rss_bytes, e.total_memory_bytes};
                 },
                 [&](MonitorEvent::Feedback& e) { apply_feedback(std::move(e)); },
                 [&](MonitorEvent::InvocationFinished& e) { apply_finished(std::move(e)); },
                 [&](MonitorEvent::InvocationCancelled& e) { cancel_invocation(e.invocation_id, now); },
             },
             event.payload);
}

// An agent counts as configured through its own key in the route inventory, or through the agent
// id and capability it last resolved to in the roster. Both key sets must therefore be up to date
// before this runs.
void TuiModel::recompute_configured() {
  for (auto& [key, agent] : agents) {
    agent.configured = route_inventory_keys.contains(agent.key) ||
                       roster_keys.contains(cli::composite_key(agent.initial_agent_id, agent.capability));
  }
}

// Takes the entries as the complete new roster: results derived from the old one are cleared,
// agents are added or updated, and those left without a source or a history are removed.
void TuiModel::reconcile_roster(std::vector<cli::MonitorAgent> entries) {
  measured_combinations.clear();
  excluded_candidates.clear();
  comparison_summary.reset();
  optimize_selection = 0;
  excluded_total = 0;
  exclusion_selection = 0;
  // Stops at the maximum instead of wrapping to a number that was already used.
  if (inventory_generation != UINT64_MAX) ++inventory_generation;

  // Counts distinct providers, not entries: three loaded entries that share two provider keys give
  // 2.
  AgentKeySet loaded_providers;
  for (const auto& entry : entries) {
    if (entry.model_loaded) loaded_providers.insert(entry.provider_key);
  }
  resident_model_count = loaded_providers.size();

  // The keys are collected before the loop below moves the strings out of the entries.
  roster_keys.clear();
  cli::collect_agent_keys(entries, roster_keys);
  recompute_configured();

  for (cli::MonitorAgent& entry : entries) {
    const std::string k = cli::composite_key(entry.agent_id, entry.capability);
    // Looks for an agent stored under another key, usually a route's, that last resolved to this
    // entry's agent id and capability. Of several, the one with the latest activity wins, and on a
    // tie the later in map order.
    const AgentMonitor* alias = nullptr;
    for (const auto& [key, agent] : agents) {
      if (key == k || agent.initial_agent_id != entry.agent_id || agent.capability != entry.capability) continue;
      if (alias == nullptr || agent.activity >= alias->activity) alias = &agent;
    }
    const auto held = agents.find(k);
    if (alias != nullptr) {
      // The route's agent already stands for this entry, so a row of its own without invocations
      // would be a duplicate. It is removed, and the selection and open screens are moved to the
      // route's key. A row with invocations stays, to keep its history.
      if (held != agents.end() && !held->second.has_invocations()) {
        const std::string alias_key = alias->key;
        agents.erase(held);
        rename_agent_key(k, alias_key);
      }
      continue;
    }
    if (held != agents.end()) {
      // Only the descriptive fields are replaced; running and finished invocations stay with the
      // agent.
      AgentMonitor& agent = held->second;
      agent.agent_name = std::move(entry.agent_name);
      agent.provider_key = std::move(entry.provider_key);
      agent.model = std::move(entry.model);
      agent.initial_agent_id = std::move(entry.agent_id);
      agent.configured = true;
    } else {
      agents.emplace(k, AgentMonitor(std::move(entry)));
    }
  }
  // An agent that left the roster but still has invocations survives this, and goes later when
  // prune_finished finds it empty.
  std::erase_if(agents, [&](const auto& item) {
    const AgentMonitor& agent = item.second;
    return !route_inventory_keys.contains(item.first) && !agent.configured && !agent.has_invocations();
  });
}

// Takes the entries as the complete inventory. Route agents are keyed by id with an empty
// capability, which keeps them apart from roster agents, keyed by id and capability.
void TuiModel::reconcile_route_inventory(std::vector<cli::RouteInventoryEntry> entries) {
  route_inventory_keys.clear();
  // All keys are inserted first, because the loop below moves the agent ids out of the entries.
  for (const auto& entry : entries) route_inventory_keys.insert(cli::composite_key(entry.agent_id, ""));
  recompute_configured();

  for (cli::RouteInventoryEntry& entry : entries) {
    const std::string k = cli::composite_key(entry.agent_id, "");
    std::vector<std::string> capabilities = std::move(entry.capabilities);
    std::sort(capabilities.begin(), capabilities.end());
    capabilities.erase(std::unique(capabilities.begin(), capabilities.end()), capabilities.end());
    std::string joined;
    // The capabilities are sorted and unique by now, so "vision", "chat", "chat" becomes
    // "chat/vision" whatever order they came in. An empty list shows as "unknown".
    for (const auto& capability : capabilities) joined += (joined.empty() ? "" : "/") + capability;
    if (joined.empty()) joined = "unknown";

    if (const auto held = agents.find(k); held != agents.end()) {
      AgentMonitor& agent = held->second;
      agent.agent_id = std::move(entry.agent_id);
      agent.agent_name = std::move(entry.agent_name);
      agent.capabilities = std::move(capabilities);
      // Once invocations exist, these fields describe what the latest one resolved to, as
      // start_invocation set them. Overwriting the capability with the joined text would also
      // break the roster match in recompute_configured.
      if (!agent.has_invocations()) {
        agent.capability = std::move(joined);
        agent.provider_key = std::move(entry.provider_key);
        agent.model = std::move(entry.model);
      }
      agent.configured = true;
      continue;
    }
    AgentMonitor agent;
    agent.key = k;
    agent.agent_id = std::move(entry.agent_id);
    agent.agent_name = std::move(entry.agent_name);
    agent.provider_key = std::move(entry.provider_key);
    agent.model = std::move(entry.model);
    agent.capability = std::move(joined);
    agent.capabilities = std::move(capabilities);
    agent.configured = true;
    agents.emplace(k, std::move(agent));
  }
  std::erase_if(agents, [&](const auto& item) {
    return !item.second.has_invocations() && !route_inventory_keys.contains(item.first) &&
           !roster_keys.contains(item.first);
  });
}

// The key of the agent whose detail or trace is open, else null. The pointer goes into the screen,
// so it is good only until the screen changes.
const std::string* TuiModel::viewed_agent_key() const {
  if (const auto* detail = std::get_if<screen::AgentDetail>(&screen)) return &detail->agent_key;
  if (const auto* inspector = std::get_if<screen::TraceInspector>(&screen)) return &inspector->agent_key;
  return nullptr;
}

// Files the invocation under its route. For route "fast" resolved to agent "a1" with capability
// "chat", r is built from "fast" and an empty capability, k from "a1" and "chat".
void TuiModel::start_invocation(MonitorEvent::InvocationStarted e, SteadyInstant now) {
  const std::string r = cli::composite_key(e.route_agent_id, "");
  const std::string k = cli::composite_key(e.agent_id, e.capability);
  const std::string* viewed = viewed_agent_key();
  // Decided before rename_agent_key can rewrite the screen's key: a view of k that is moved to r
  // below does not jump to the new invocation.
  const bool follow = viewed != nullptr && *viewed == r;
  const bool configured = roster_keys.contains(k);

  if (r != k) {
    // An idle roster row for the resolved agent is folded into the route's row, as in
    // reconcile_roster, so that one agent is not listed twice.
    if (const auto held = agents.find(k); held != agents.end() && !held->second.has_invocations()) {
      agents.erase(held);
      rename_agent_key(k, r);
    }
  }
  auto agent_at = agents.find(r);
  if (agent_at == agents.end()) {
    AgentMonitor created(
        cli::MonitorAgent{e.route_agent_id, e.agent_name, e.provider_key, e.capability, e.model, false});
    // The constructor was given the route's id, so the key and the resolved agent id are set
    // afterwards.
    created.key = r;
    created.initial_agent_id = e.agent_id;
    created.configured = configured;
    agent_at = agents.emplace(r, std::move(created)).first;
  }
  AgentMonitor& agent = agent_at->second;
  // These follow the latest invocation, since a route may resolve to another agent or model each
  // time. The strings are copied here because the invocation record below takes them by move.
  agent.initial_agent_id = e.agent_id;
  agent.agent_name = e.agent_name;
  agent.provider_key = e.provider_key;
  agent.capability = e.capability;
  agent.model = e.model;
  insert_sorted(agent.capabilities, e.capability);
  agent.activity = e.started_at_ms;

  InvocationMonitor invocation;
  invocation.route_agent_id = std::move(e.route_agent_id);
  invocation.agent_id = std::move(e.agent_id);
  invocation.capability = std::move(e.capability);
  invocation.provider_key = std::move(e.provider_key);
  invocation.model = std::move(e.model);
  invocation.started_at_ms = e.started_at_ms;
  invocation.invocation_id = e.invocation_id;
  invocation.seen_at = now;
  // A repeated start with the same id replaces the running record. The index entry is what lets
  // later events, which carry only the invocation id, find the agent.
  agent.running.insert_or_assign(e.invocation_id, std::move(invocation));
  invocation_agents.insert_or_assign(e.invocation_id, r);

  // When the user is looking at this route's agent or one of its traces, the selection moves on to
  // the new invocation.
  if (follow) {
    selected_invocation = e.invocation_id;
    has_selected_invocation = true;
  }
}

// Redirects only what refers to the old key; the agents map is left to the caller, which has
// already erased the old entry. An opened agent stays opened under the new key and so keeps its
// longer history.
void TuiModel::rename_agent_key(const std::string& old_key, const std::string& new_key) {
  if (selected_agent == old_key) selected_agent = new_key;
  if (opened_agents.contains(old_key)) opened_agents.insert(new_key);
  if (auto* detail = std::get_if<screen::AgentDetail>(&screen); detail != nullptr && detail->agent_key == old_key) {
    detail->agent_key = new_key;
  }
  if (auto* inspector = std::get_if<screen::TraceInspector>(&screen);
      inspector != nullptr && inspector->agent_key == old_key) {
    inspector->agent_key = new_key;
  }
}

// Turns a running invocation into a finished one with the skipped status. An unknown id, or one
// that is no longer running, adds no record.
void TuiModel::cancel_invocation(const Uuid& id, SteadyInstant now) {
  const auto index = invocation_agents.find(id);
  if (index == invocation_agents.end()) return;
  const std::string agent_key = std::move(index->second);
  // With the index entry gone, later events for this id are ignored by locate_invocation and
  // cannot alter the cancelled record.
  invocation_agents.erase(index);
  const auto agent = agents.find(agent_key);
  if (agent == agents.end()) return;
  const auto running = agent->second.running.find(id);
  if (running == agent->second.running.end()) return;
  // Moved out before the erase, which destroys the map's element.
  InvocationMonitor invocation = std::move(running->second);
  agent->second.running.erase(running);
  // Measured on the steady clock from the moment the start was seen, so changes of the wall clock
  // have no effect.
  invocation.duration = cli::MonitorDuration::from_steady(now - invocation.seen_at);
  invocation.status = status::kSkipped;
  invocation.error = "Invocation cancelled";
  finish_invocation(agent_key, std::move(invocation));
}

// Goes from invocation id to agent key to agent, and gives null if any step fails. The pointer is
// good only until the record is moved to the finished list or dropped.
InvocationMonitor* TuiModel::locate_invocation(const Uuid& id) {
  const auto index = invocation_agents.find(id);
  if (index == invocation_agents.end()) return nullptr;
  const auto agent = agents.find(index->second);
  return agent == agents.end() ? nullptr : agent->second.find_invocation(id);
}

// The newest record goes to the front, so the back is the one that finished first. For an agent
// not opened, the ninth record pushes that one out, along with its index entry. The pruning that
// follows can erase agents, so references into the map must not be used after this call.
void TuiModel::finish_invocation(const std::string& agent_key, InvocationMonitor invocation) {
  const auto agent = agents.find(agent_key);
  if (agent == agents.end()) return;
  auto& finished = agent->second.finished;
  finished.push_front(std::move(invocation));
  if (!opened_agents.contains(agent_key) && finished.size() > kUnopenedFinishedLimit) {
    invocation_agents.erase(finished.back().invocation_id);
    finished.pop_back();
  }
  prune_finished();
}

// Applies the total limit: with 514 finished records the loop runs twice. Each round compares the
// back record of every agent by start time and drops the earliest, so a busy agent does not by
// itself cost the others their recent history.
void TuiModel::prune_finished() {
  std::size_t total = 0;
  for (const auto& [key, agent] : agents) total += agent.finished.size();
  for (; total > kFinishedLimit; --total) {
    AgentMonitor* oldest = nullptr;
    for (auto& [key, agent] : agents) {
      if (agent.finished.empty()) continue;
      if (oldest == nullptr || agent.finished.back().started_at_ms < oldest->finished.back().started_at_ms) {
        oldest = &agent;
      }
    }
    // oldest cannot be null here, as a total above the limit means that some agent has a finished
    // record. The index entry is erased first because its id is read from the record about to go.
    invocation_agents.erase(oldest->finished.back().invocation_id);
    oldest->finished.pop_back();
  }
  // Dropping records can leave an agent with no invocations. It stays only if the roster or the
  // route inventory still names it.
  std::erase_if(agents, [&](const auto& item) {
    const AgentMonitor& agent = item.second;
    return !agent.has_invocations() && !roster_keys.contains(agent.key) && !route_inventory_keys.contains(agent.key);
  });
}

}  // namespace wexo::tui
