#pragma once
// The seventeen kinds of facts that reach the terminal UI through the monitor event queue, their
// coalescing keys and which of them a full queue protects.
//
//   queue.push(MonitorEvent::Dropped{3});
//   if (const auto* stage = std::get_if<MonitorEvent::Stage>(&event.payload)) ...

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/monitor/monitor_agent.hpp"
#include "cli/monitor/monitor_duration.hpp"
#include "common/json/value.hpp"
#include "common/uuid.hpp"

namespace wexo::cli {

enum class MonitorLinkState : std::uint8_t {
  Waiting = 0,  // not connected yet
  Connected = 1,
  Attention = 2,  // not connected or degraded; the detail says why
};

// One agent of the gateway's deployment in the Server's runtime agent roster.
struct RouteInventoryEntry {
  std::string agent_id;  // the agent's UUID as text
  std::string agent_name;
  std::string provider_key;  // "<project slug>/<deployment>"
  std::vector<std::string> capabilities;
  std::string model;  // the agent's slug
};

// Equality-only key under which a newer event replaces a queued one in a full queue.
struct CoalesceKey {
  enum class Shape : std::uint8_t { kind, id, invocation, observation };
  Shape shape = Shape::kind;
  std::uint8_t kind = 0;  // the event kind (kind and invocation shapes)
  Uuid first;             // enrollment id, or invocation id
  Uuid second;            // observation id

  friend bool operator==(const CoalesceKey&, const CoalesceKey&) = default;
};

// The kinds, in declaration order; also reachable as MonitorEvent::Connection and so on.
namespace monitor_event {

struct Connection {
  std::optional<std::string> detail;
  MonitorLinkState state = MonitorLinkState::Waiting;
};
struct Agents {
  std::vector<MonitorAgent> agents;
};
struct DevicePaired {
  Uuid enrollment_id;
};
struct RouteInventory {
  std::vector<RouteInventoryEntry> entries;
};
struct ProviderLabels {
  std::vector<std::string> labels;
};
struct ResidentModelCount {
  std::uint64_t count = 0;
};
struct ProjectContext {
  std::string project;
  std::optional<std::string> deployment;
};
struct Dropped {
  std::uint64_t count = 0;
};
struct InvocationStarted {
  std::string route_agent_id;
  std::string agent_name;
  std::string agent_id;
  std::string capability;
  std::string provider_key;
  std::string model;  // "unknown" when the source has none
  Uuid invocation_id;
  std::uint64_t started_at_ms = 0;
};
struct InvocationInput {
  Json input;
  Uuid invocation_id;
};
struct Stage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::string> error;
  MonitorDuration start_offset;
  MonitorDuration elapsed;  // zero when the source reports none
  std::optional<MonitorDuration> end_offset;
  std::optional<MonitorDuration> request_elapsed;
  Uuid invocation_id;
  Uuid observation_id;
  std::uint8_t resident = 2;  // 0 no, 1 yes, 2 not reported
  std::uint8_t status = 0;    // 0 started, 1 completed, 2 failed
  std::uint8_t stage = 0;     // display stage: provider stages 1 to 7, delivery 8
};
struct InvocationIo {
  std::optional<Json> input;
  std::optional<Json> output;
  Uuid invocation_id;
  bool truncated = false;  // the captured input or output was cut to its bound
};
struct CaptureDropped {
  Uuid invocation_id;
};
struct HostMetrics {
  std::optional<std::uint64_t> process_rss_bytes;
  std::optional<std::uint64_t> total_memory_bytes;
  Uuid invocation_id;
};
struct Feedback {
  std::optional<std::string> message;
  std::optional<std::string> path;
  MonitorDuration start_offset;
  MonitorDuration end_offset;
  Uuid invocation_id;
  Uuid observation_id;
  std::uint8_t event = 0;    // 0 output accepted, 1 action applied, 2 frame presented
  std::uint8_t outcome = 0;  // 0 pass, 1 fail, 2 unknown, 3 not applicable
};
struct InvocationFinished {
  std::optional<std::string> error;
  MonitorDuration elapsed;
  Uuid invocation_id;
  std::uint8_t end_kind = 0;  // 0 delivered, 1 provider failed, 2 timed out, 3 delivery failed, 4 preflight failed
};
struct InvocationCancelled {
  Uuid invocation_id;
};

}  // namespace monitor_event

struct MonitorEvent {
  using Connection = monitor_event::Connection;
  using Agents = monitor_event::Agents;
  using DevicePaired = monitor_event::DevicePaired;
  using RouteInventory = monitor_event::RouteInventory;
  using ProviderLabels = monitor_event::ProviderLabels;
  using ResidentModelCount = monitor_event::ResidentModelCount;
  using ProjectContext = monitor_event::ProjectContext;
  using Dropped = monitor_event::Dropped;
  using InvocationStarted = monitor_event::InvocationStarted;
  using InvocationInput = monitor_event::InvocationInput;
  using Stage = monitor_event::Stage;
  using InvocationIo = monitor_event::InvocationIo;
  using CaptureDropped = monitor_event::CaptureDropped;
  using HostMetrics = monitor_event::HostMetrics;
  using Feedback = monitor_event::Feedback;
  using InvocationFinished = monitor_event::InvocationFinished;
  using InvocationCancelled = monitor_event::InvocationCancelled;

  using Payload = std::variant<Connection, Agents, DevicePaired, RouteInventory, ProviderLabels, ResidentModelCount,
                               ProjectContext, Dropped, InvocationStarted, InvocationInput, Stage, InvocationIo,
                               CaptureDropped, HostMetrics, Feedback, InvocationFinished, InvocationCancelled>;

  MonitorEvent() = default;
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, MonitorEvent>) && std::is_constructible_v<Payload, T&&> MonitorEvent(
                                                                         T&& kind)
      : payload(std::forward<T>(kind)) {}  // NOLINT: implicit from every kind

  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(payload);
  }

  // Equal keys: a newer event may take the queued one's place.
  CoalesceKey coalesce_key() const;
  // InvocationStarted, InvocationIo, CaptureDropped, InvocationFinished and InvocationCancelled: the
  // facts the terminal UI cannot rebuild later, which a full queue keeps at the cost of others.
  bool is_protected() const noexcept;

  Payload payload;
};

}  // namespace wexo::cli
