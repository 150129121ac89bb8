#pragma once
// The terminal UI's record of one agent (`AgentMonitor`) with its running and finished invocations
// (`InvocationMonitor`), and the read-only lookups and orders over them. The event application of
// the terminal UI model changes these records; everything here only reads.

#include <chrono>
#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/monitor/monitor_agent.hpp"
#include "cli/monitor/monitor_duration.hpp"
#include "cli/monitor/seeded_hash.hpp"
#include "cli/monitor/trace_observation.hpp"
#include "common/json/value.hpp"
#include "common/uuid.hpp"

namespace wexo::cli {

// Status of one invocation.
namespace invocation_status {
inline constexpr std::uint8_t kRunning = 0;
inline constexpr std::uint8_t kPass = 1;
inline constexpr std::uint8_t kFailed = 2;
inline constexpr std::uint8_t kTimeout = 3;
inline constexpr std::uint8_t kUnknown = 4;
inline constexpr std::uint8_t kSkipped = 5;
}  // namespace invocation_status

// How an invocation ended (`end_kind`); kNotEnded while it runs or after a cancel.
namespace invocation_end {
inline constexpr std::uint8_t kDelivered = 0;
inline constexpr std::uint8_t kProviderFailed = 1;
inline constexpr std::uint8_t kTimedOut = 2;
inline constexpr std::uint8_t kDeliveryFailed = 3;
inline constexpr std::uint8_t kPreflightFailed = 4;
inline constexpr std::uint8_t kNotEnded = 5;
}  // namespace invocation_end

using SteadyInstant = std::chrono::steady_clock::time_point;

struct InvocationMonitor {
  std::optional<double> tokens_per_second;
  std::string route_agent_id;  // the agent key of the invocation is built from it
  std::string agent_id;        // the roster agent id
  std::string capability;
  std::string provider_key;
  std::string model;
  std::vector<TraceObservation> observations;  // in arrival order
  std::vector<FeedbackRecord> feedback;        // in arrival order
  std::optional<std::string> error;
  SteadyInstant seen_at{};  // when the model applied the start
  std::optional<MonitorDuration> duration;
  std::optional<MonitorDuration> ttft;
  std::optional<Json> model_parameters;
  std::optional<Json> input_summary;
  std::optional<Json> output_summary;
  Uuid invocation_id;
  std::uint64_t started_at_ms = 0;  // from the source, ms since the epoch
  bool capture_truncated = false;
  bool capture_dropped = false;
  std::uint8_t status = invocation_status::kRunning;
  std::uint8_t end_kind = invocation_end::kNotEnded;
};

struct AgentHostMetrics {
  std::optional<std::uint64_t> process_rss_bytes;
  std::optional<std::uint64_t> total_memory_bytes;
};

struct AgentMonitor {
  AgentMonitor() = default;
  // A fresh record for a roster entry: keyed by (agent id, capability), `initial_agent_id` equal to
  // the agent id, no invocations, activity 0, configured. `model_loaded` is not kept.
  explicit AgentMonitor(MonitorAgent entry);

  bool has_invocations() const noexcept { return !running.empty() || !finished.empty(); }

  // The running map first, then the finished ring from the newest.
  const InvocationMonitor* find_invocation(const Uuid& id) const;
  InvocationMonitor* find_invocation(const Uuid& id);
  // The running one of that capability with the greatest `started_at_ms`, else the newest
  // finished one of that capability.
  const InvocationMonitor* find_invocation_by_capability(std::string_view capability) const;
  // The running invocation seen first, else the newest finished one, else none.
  const InvocationMonitor* current_invocation() const;
  // The current invocation's status; unknown without one.
  std::uint8_t current_status() const;
  // Shown in lists and counts: it has invocations, or its agent id was changed from the roster's.
  bool is_listed() const;
  // Every invocation, newest `started_at_ms` first, then by ascending id bytes.
  std::vector<const InvocationMonitor*> sorted_invocations() const;

  std::optional<AgentHostMetrics> host_metrics;
  std::string key;
  std::string agent_id;
  std::string initial_agent_id;
  std::string agent_name;
  std::string provider_key;
  std::string capability;
  std::vector<std::string> capabilities;  // sorted
  std::string model;
  std::deque<InvocationMonitor> finished;  // newest at the front
  std::unordered_map<Uuid, InvocationMonitor, SeededHash> running;
  std::uint64_t activity = 0;  // last activity, ms since the epoch
  bool configured = true;
};

// Every agent known to the terminal UI, by agent key.
using AgentMap = std::unordered_map<std::string, AgentMonitor, SeededHash, std::equal_to<>>;

struct AgentStatusCounts {
  std::uint64_t agents = 0;
  std::uint64_t running = 0;
  std::uint64_t pass = 0;
  std::uint64_t failed = 0;
  std::uint64_t timeout = 0;
  std::uint64_t unknown = 0;

  friend bool operator==(const AgentStatusCounts&, const AgentStatusCounts&) = default;
};

// The header's counts over the listed agents, by their current status (unknown, skipped and no
// invocation all count as unknown).
AgentStatusCounts agent_status_counts(const AgentMap& agents);

// The agent under `key` and its invocation `id`, or none.
const InvocationMonitor* find_agent_invocation(const AgentMap& agents, std::string_view key, const Uuid& id);

// Name order of the agent list: the names with only A-Z lowered, as bytes (a proper prefix first),
// then the capabilities as bytes, unchanged.
std::strong_ordering compare_agents(const AgentMonitor& a, const AgentMonitor& b);

}  // namespace wexo::cli
