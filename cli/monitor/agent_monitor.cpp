/*
 * Answers questions about one agent's invocations and about the whole agent map. An agent keeps
 * its invocations in two places, `running` and `finished`, and the lookups try the running ones
 * first. The status counts build on this: current_invocation picks one invocation, current_status
 * reads its status, and agent_status_counts tallies that for the listed agents. The returned
 * pointers lead into the agent's own containers, so they hold only as long as those entries do.
 */
#include "cli/monitor/agent_monitor.hpp"

#include <algorithm>
#include <utility>

namespace wexo::cli {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

// The initializers depend on member order: `key` is built before the id and capability are moved
// out of `entry`, and `initial_agent_id` and `capabilities` copy members that must already be set.
AgentMonitor::AgentMonitor(MonitorAgent entry)
    : key(composite_key(entry.agent_id, entry.capability)),
      agent_id(std::move(entry.agent_id)),
      initial_agent_id(agent_id),
      agent_name(std::move(entry.agent_name)),
      provider_key(std::move(entry.provider_key)),
      capability(std::move(entry.capability)),
      capabilities{capability},
      model(std::move(entry.model)) {}

const InvocationMonitor* AgentMonitor::find_invocation(const Uuid& id) const {
  if (const auto it = running.find(id); it != running.end()) return &it->second;
  for (const InvocationMonitor& invocation : finished) {
    if (invocation.invocation_id == id) return &invocation;
  }
  return nullptr;
}

InvocationMonitor* AgentMonitor::find_invocation(const Uuid& id) {
  // Reuses the const lookup; casting the const away is valid because this overload runs on a
  // non-const object.
  return const_cast<InvocationMonitor*>(std::as_const(*this).find_invocation(id));
}

const InvocationMonitor* AgentMonitor::find_invocation_by_capability(std::string_view wanted) const {
  const InvocationMonitor* best = nullptr;
  for (const auto& [id, invocation] : running) {
    if (invocation.capability != wanted) continue;
    // The latest start wins, so starts at 100 and 300 give the one at 300; on a tie the first one
    // met stays.
    if (best == nullptr || invocation.started_at_ms > best->started_at_ms) best = &invocation;
  }
  if (best != nullptr) return best;
  // Finished invocations are considered only when no running one matches, and the first match from
  // the front is taken, so the order of `finished` decides.
  for (const InvocationMonitor& invocation : finished) {
    if (invocation.capability == wanted) return &invocation;
  }
  return nullptr;
}

const InvocationMonitor* AgentMonitor::current_invocation() const {
  const InvocationMonitor* first = nullptr;
  for (const auto& [id, invocation] : running) {
    // Unlike the lookup by capability, this keeps the earliest seen: with `seen_at` 5 and 9 the
    // first is current, and it stays so while newer ones arrive.
    if (first == nullptr || invocation.seen_at < first->seen_at) first = &invocation;
  }
  if (first != nullptr) return first;
  return finished.empty() ? nullptr : &finished.front();
}

std::uint8_t AgentMonitor::current_status() const {
  const InvocationMonitor* current = current_invocation();
  return current != nullptr ? current->status : invocation_status::kUnknown;
}

// An agent without invocations is still listed once its id differs from the one it was created
// with.
bool AgentMonitor::is_listed() const { return has_invocations() || agent_id != initial_agent_id; }

std::vector<const InvocationMonitor*> AgentMonitor::sorted_invocations() const {
  std::vector<const InvocationMonitor*> out;
  out.reserve(running.size() + finished.size());
  for (const auto& [id, invocation] : running) out.push_back(&invocation);
  for (const InvocationMonitor& invocation : finished) out.push_back(&invocation);
  std::stable_sort(out.begin(), out.end(), [](const InvocationMonitor* a, const InvocationMonitor* b) {
    // Newest start first, so 100, 300, 200 becomes 300, 200, 100. Equal starts are ordered by id,
    // which keeps the result independent of how the containers are iterated.
    if (a->started_at_ms != b->started_at_ms) return a->started_at_ms > b->started_at_ms;
    return a->invocation_id < b->invocation_id;
  });
  return out;
}

AgentStatusCounts agent_status_counts(const AgentMap& agents) {
  AgentStatusCounts counts;
  for (const auto& [key, agent] : agents) {
    // Skipped before anything is counted, so the five status counts add up to `agents`.
    if (!agent.is_listed()) continue;
    ++counts.agents;
    switch (agent.current_status()) {
      case invocation_status::kRunning: ++counts.running; break;
      case invocation_status::kPass: ++counts.pass; break;
      case invocation_status::kFailed: ++counts.failed; break;
      case invocation_status::kTimeout: ++counts.timeout; break;
      default: ++counts.unknown; break;
    }
  }
  return counts;
}

const InvocationMonitor* find_agent_invocation(const AgentMap& agents, std::string_view key, const Uuid& id) {
  const auto it = agents.find(key);
  return it == agents.end() ? nullptr : it->second.find_invocation(id);
}

// Names are compared without regard to ASCII case, so "Bob" and "bob" tie and the capability,
// compared case-sensitively, decides. Other bytes compare as unsigned values. Two agents equal in
// both compare equal even if their ids differ.
std::strong_ordering compare_agents(const AgentMonitor& a, const AgentMonitor& b) {
  const auto names = std::lexicographical_compare_three_way(
      a.agent_name.begin(), a.agent_name.end(), b.agent_name.begin(), b.agent_name.end(), [](char x, char y) {
        return static_cast<unsigned char>(ascii_lower(x)) <=> static_cast<unsigned char>(ascii_lower(y));
      });
  if (names != 0) return names;
  return compare_bytes(a.capability, b.capability);
}

}  // namespace wexo::cli
