// The agents list: which agents it shows, in which order, and the selection and scroll over it.
#include <algorithm>

#include "cli/tui/agent_filters.hpp"
#include "cli/tui/model/cursor.hpp"
#include "cli/tui/model/tui_model.hpp"

namespace wexo::tui {
namespace {

namespace status = cli::invocation_status;

// Problems and Passed ask for a current invocation as well as a matching status, so an agent that
// has none is not listed under either.
bool passes_filter(const AgentMonitor& agent, AgentFilter filter) {
  switch (filter) {
    case AgentFilter::Live: return agent.has_invocations();
    case AgentFilter::Running: return agent.current_status() == status::kRunning;
    case AgentFilter::Problems: {
      const auto s = agent.current_status();
      return agent.current_invocation() != nullptr && (s == status::kFailed || s == status::kTimeout);
    }
    case AgentFilter::Passed: return agent.current_invocation() != nullptr && agent.current_status() == status::kPass;
    case AgentFilter::All: return true;
  }
  return true;
}

// Lower ranks sort first: failures and timeouts, then running, then any status not named here,
// then passed, then skipped.
int attention_rank(std::uint8_t s) {
  switch (s) {
    case status::kFailed:
    case status::kTimeout: return 0;
    case status::kRunning: return 1;
    case status::kPass: return 3;
    case status::kSkipped: return 4;
    default: return 2;
  }
}

// A finished invocation has a fixed duration, while a running one grows with now, measured from
// when this process saw it start.
cli::MonitorDuration elapsed_of(const InvocationMonitor& invocation, SteadyInstant now) {
  if (invocation.duration) return *invocation.duration;
  return cli::MonitorDuration::from_steady(now - invocation.seen_at);
}

}  // namespace

// Steps to the next enumerator and wraps from All to Live. The cast relies on the enumerators
// being consecutive with All last; next_sort relies on the same for Agent.
AgentFilter next_filter(AgentFilter filter) {
  return filter == AgentFilter::All ? AgentFilter::Live : static_cast<AgentFilter>(static_cast<int>(filter) + 1);
}

AgentSort next_sort(AgentSort sort) {
  return sort == AgentSort::Agent ? AgentSort::Attention : static_cast<AgentSort>(static_cast<int>(sort) + 1);
}

// Filters, searches, then sorts, and returns copies of the keys. The query is folded to lower case
// for ASCII letters only, and an agent stays if its name, id, model or provider contains it;
// capabilities are not searched.
std::vector<std::string> TuiModel::visible_agent_keys(SteadyInstant now) const {
  std::string query = search_text;
  for (char& c : query) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;

  // Pointers into the map spare copying whole agents while sorting; they hold because nothing here
  // changes the map.
  std::vector<std::pair<const std::string*, const AgentMonitor*>> kept;
  for (const auto& [key, agent] : agents) {
    if (!agent.is_listed() || !passes_filter(agent, filter)) continue;
    if (!query.empty() && !ascii_folded_contains(agent.agent_name, query) &&
        !ascii_folded_contains(agent.agent_id, query) && !ascii_folded_contains(agent.model, query) &&
        !ascii_folded_contains(agent.provider_key, query)) {
      continue;
    }
    kept.emplace_back(&key, &agent);
  }

  const auto by_name = [](const AgentMonitor& a, const AgentMonitor& b) { return cli::compare_agents(a, b) < 0; };
  std::stable_sort(kept.begin(), kept.end(), [&](const auto& left, const auto& right) {
    const AgentMonitor& a = *left.second;
    const AgentMonitor& b = *right.second;
    switch (sort) {
      case AgentSort::Attention: {
        const int ra = attention_rank(a.current_status());
        const int rb = attention_rank(b.current_status());
        if (ra != rb) return ra < rb;
        // Equal ranks mean that both are running or neither is. Of two running agents the longer
        // one leads, so 90 seconds comes before 10; otherwise the more recently active one does.
        // Ties fall through to the name order.
        if (a.current_status() == status::kRunning && b.current_status() == status::kRunning) {
          const auto ea = elapsed_of(*a.current_invocation(), now);
          const auto eb = elapsed_of(*b.current_invocation(), now);
          if (ea != eb) return ea > eb;
        } else if (a.activity != b.activity) {
          return a.activity > b.activity;
        }
        break;
      }
      case AgentSort::Recent:
        if (a.activity != b.activity) return a.activity > b.activity;
        break;
      case AgentSort::Agent: break;
    }
    return by_name(a, b);
  });

  std::vector<std::string> out;
  out.reserve(kept.size());
  for (const auto& [key, agent] : kept) out.push_back(*key);
  return out;
}

// A selection that is still visible stays, along with the scroll. When it was filtered out or
// removed, the first row is selected and the table returns to the top.
void TuiModel::refresh_agent_list(SteadyInstant now) {
  const auto keys = visible_agent_keys(now);
  if (selected_agent && std::find(keys.begin(), keys.end(), *selected_agent) != keys.end()) return;
  selected_agent = keys.empty() ? std::nullopt : std::optional<std::string>(keys.front());
  agent_scroll = 0;
}

// Moves the window of rows just far enough to contain the selection. With 10 agents, 5 rows,
// scroll 0 and index 7 selected, the window ends at 5, so the scroll becomes 7 + 1 - 5 = 3.
void TuiModel::scroll_agent_table(SteadyInstant now, std::uint64_t rows) {
  const auto keys = visible_agent_keys(now);
  const auto found = selected_agent ? std::find(keys.begin(), keys.end(), *selected_agent) : keys.end();
  if (found == keys.end()) {
    agent_scroll = 0;
    return;
  }
  const std::uint64_t n = keys.size();
  const auto j = static_cast<std::uint64_t>(found - keys.begin());
  std::uint64_t s = agent_scroll;
  // Saturates so that a huge row count cannot wrap the end round to a small number.
  const std::uint64_t end = s > UINT64_MAX - rows ? UINT64_MAX : s + rows;
  if (j < s) {
    s = j;
  } else if (rows > 0 && j >= end) {
    s = j + 1 > rows ? j + 1 - rows : 0;
  }
  // Keeps the last page full after the list shrinks: 6 agents in 5 rows allow a scroll of at most
  // 1. n is at least 1 here because the selection was found.
  const std::uint64_t limit = rows == 0 ? n - 1 : (n > rows ? n - rows : 0);
  agent_scroll = std::min(s, limit);
}

void TuiModel::move_agent_selection(std::int64_t offset, SteadyInstant now) {
  const auto keys = visible_agent_keys(now);
  if (keys.empty()) {
    selected_agent.reset();
    return;
  }
  const auto found = selected_agent ? std::find(keys.begin(), keys.end(), *selected_agent) : keys.end();
  // A selection that is not visible counts as the first row, and the move starts from there.
  const std::size_t current = found == keys.end() ? 0 : static_cast<std::size_t>(found - keys.begin());
  selected_agent = keys[moved_index(current, offset, keys.size())];
}

// Counts across all agents, including those that the filter or search hides.
std::uint64_t TuiModel::running_invocation_count() const {
  std::uint64_t total = 0;
  for (const auto& [key, agent] : agents) total += agent.running.size();
  return total;
}

// Null when nothing is selected or the agent is gone. The pointer goes into the agents map, so it
// must not be kept across events that can remove agents.
const AgentMonitor* TuiModel::selected_agent_monitor() const {
  if (!selected_agent) return nullptr;
  const auto it = agents.find(*selected_agent);
  return it == agents.end() ? nullptr : &it->second;
}

}  // namespace wexo::tui
