#pragma once
// The event log of one tracked invocation behind a lock of its own, shared by the invocation's
// record in the InvocationTable and the per-call observer of its provider call. Output deltas go
// in under this lock alone, so that a provider streaming output does not contend for the table's
// lock with the host's polls and drains. Lock order: the table's lock before this one.
//
// The log knows whether the invocation runs: output deltas are taken only while it does. The
// record's state and that flag change together (change_state, under the table's lock), so no
// delta ever follows the event of a terminal state. An exception that escapes while the log is
// being changed poisons it: it takes nothing more and drains as RuntimeError::Internal.

#include "common/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/invocation_event_log.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace wexo::runtime {

// Aligned to a cache line, so that what a stream of text deltas touches (the lock and the flags)
// starts a line of its own and two invocations' logs never share one.
class alignas(64) TrackedEventLog {
 public:
  // The record moves to a new state: deltas are taken from now on only when `running`, and the
  // state's event, when it has one (`kind`), is appended at the same time.
  void change_state(bool running, std::optional<InvocationEventKind> kind, std::optional<InvocationData> data,
                    std::optional<std::string> error);
  // Appends an OutputDelta event with a copy of `data` (merged as InvocationEventLog does) while the
  // invocation runs; otherwise, or on a poisoned log, nothing happens.
  void append_delta(const InvocationData& data);
  // InvocationEventLog::drain_into under the lock.
  Result<void, RuntimeError> drain_into(DrainedEvents& out);
  // The number the next new event gets.
  Result<std::uint64_t, RuntimeError> next_sequence() const;

 private:
  // f() under the lock unless the log is poisoned (then false); an exception escaping f poisons it.
  template <class F>
  bool guarded(F&& f) const;

  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;  // the members below are guarded by mutex_
  bool running_ = false;
  InvocationEventLog log_;
};

}  // namespace wexo::runtime
