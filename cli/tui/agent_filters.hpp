#pragma once
// Which entries of the terminal UI's agent map are stale, and which match the agents table's search.
// Pure: they read their inputs and change nothing.
//
// `Agent` is the model's per-agent entry; it needs the members `key`, `gateway_id`, `display_name`,
// `detail_text_a`, `detail_text_b` (texts), `running` and `finished` (containers with empty()) and
// `listed` (flag).
//
//   std::erase_if(agents, [&](const auto& item) {
//     return is_stale_after_agent_list(item.first, item.second, roster_keys);
//   });

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace wexo::tui {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// A set of composite agent keys, looked up by view without copying.
using AgentKeySet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

template <class Agent>
concept MonitoredAgent = requires(const Agent& agent) {
  { agent.key } -> std::convertible_to<std::string_view>;
  { agent.gateway_id } -> std::convertible_to<std::string_view>;
  { agent.display_name } -> std::convertible_to<std::string_view>;
  { agent.detail_text_a } -> std::convertible_to<std::string_view>;
  { agent.detail_text_b } -> std::convertible_to<std::string_view>;
  { agent.running.empty() } -> std::convertible_to<bool>;
  { agent.finished.empty() } -> std::convertible_to<bool>;
  { agent.listed } -> std::convertible_to<bool>;
};

template <MonitoredAgent Agent>
bool has_no_invocations(const Agent& agent) {
  return agent.running.empty() && agent.finished.empty();
}

// After an agent list: drop an entry outside the roster that is not listed and has no invocations.
template <MonitoredAgent Agent>
bool is_stale_after_agent_list(std::string_view map_key, const Agent& agent, const AgentKeySet& roster_keys) {
  if (roster_keys.contains(map_key)) return false;
  return !agent.listed && has_no_invocations(agent);
}

// After a roster: drop an entry in neither set that has no invocations (the listed flag is not read).
template <MonitoredAgent Agent>
bool is_stale_after_roster(std::string_view map_key, const Agent& agent, const AgentKeySet& roster_keys,
                           const AgentKeySet& agent_list_keys) {
  if (roster_keys.contains(map_key) || agent_list_keys.contains(map_key)) return false;
  return has_no_invocations(agent);
}

// After trimming finished invocations: drop an idle entry whose own key is in neither set.
template <MonitoredAgent Agent>
bool is_idle_unlisted_agent(const Agent& agent, const AgentKeySet& roster_keys, const AgentKeySet& agent_list_keys) {
  if (!has_no_invocations(agent)) return false;
  const std::string_view key = agent.key;
  return !roster_keys.contains(key) && !agent_list_keys.contains(key);
}

// True when `lowered_search` occurs in `field` with only A-Z lowered (other bytes, non-ASCII UTF-8
// included, compared as stored). Allocates nothing.
bool ascii_folded_contains(std::string_view field, std::string_view lowered_search);

// An empty search matches every agent; otherwise the display name, gateway id and the two detail
// texts are searched in this order. The caller lowers the search text to ASCII lower case.
template <MonitoredAgent Agent>
bool agent_matches_search(std::string_view lowered_search, const Agent& agent) {
  if (lowered_search.empty()) return true;
  return ascii_folded_contains(agent.display_name, lowered_search) ||
         ascii_folded_contains(agent.gateway_id, lowered_search) ||
         ascii_folded_contains(agent.detail_text_b, lowered_search) ||
         ascii_folded_contains(agent.detail_text_a, lowered_search);
}

}  // namespace wexo::tui
