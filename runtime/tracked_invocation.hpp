#pragma once
// The invocations a runtime runs for its embedding host (RuntimeApplication::start_invocation):
// one TrackedInvocation per handle in the runtime's InvocationTable, from its start until it is
// taken or pushed out by newer finished ones.
//
// States: Pending (queued) -> Running -> Completed | Failed | Cancelled, or Pending -> Cancelled.
// The last three are terminal: state, result and error never change again. InvocationTable::update
// is the one writer of state changes; it appends the event of the new state and keeps `active`
// (Pending and Running records) and `finished` (terminal handles, oldest first, at most
// MAX_FINISHED_INVOCATIONS; the oldest record goes when one more finishes) in step.

#include "runtime/cancellation.hpp"
#include "runtime/invocation.hpp"
#include "runtime/invocation_event_log.hpp"
#include "runtime/tracked_event_log.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wexo::runtime {

inline constexpr std::uint64_t MAX_ACTIVE_INVOCATIONS = 64;
inline constexpr std::size_t MAX_FINISHED_INVOCATIONS = 256;

enum class InvocationState : std::uint8_t { pending, running, completed, failed, cancelled };

constexpr bool is_terminal(InvocationState state) {
  return state == InvocationState::completed || state == InvocationState::failed || state == InvocationState::cancelled;
}

struct TrackedInvocation {
  std::string handle;
  std::optional<InvocationOutput> result;  // only when Completed
  std::optional<std::string> error;        // only when Failed: the error's public text
  InvocationState state = InvocationState::pending;
  // Shared with the per-call observer of the run, which appends the output deltas.
  std::shared_ptr<TrackedEventLog> events = std::make_shared<TrackedEventLog>();
  InvocationCancellation cancellation;  // shared with the job that runs it
};

// What poll and take hand out: copies.
struct InvocationPoll {
  std::string handle;
  InvocationState state = InvocationState::pending;
  std::optional<InvocationOutput> result;
  std::optional<std::string> error;
};

struct InvocationTable {
  std::deque<std::string> finished;
  std::unordered_map<std::string, TrackedInvocation> invocations;
  std::uint64_t active = 0;

  // Moves the record to `state` unless it is unknown or already terminal (then nothing happens),
  // with the event that belongs to the new state: Running gives Started, Completed gives Completed
  // with a copy of the result's data, Failed gives Failed with the error, Cancelled gives Cancelled,
  // Pending none.
  void update(std::string_view handle, InvocationState state, std::optional<InvocationOutput> result,
              std::optional<std::string> error);
  // Removes the record (a failed submission); a Pending or Running one no longer counts as active.
  void forget(std::string_view handle);
  // The record, or null.
  TrackedInvocation* find(std::string_view handle);
};

}  // namespace wexo::runtime
