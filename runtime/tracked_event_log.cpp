#include "runtime/tracked_event_log.hpp"

#include <mutex>
#include <utility>

namespace wexo::runtime {

template <class F>
bool TrackedEventLog::guarded(F&& f) const {
  std::lock_guard lock(mutex_);
  if (poisoned_) return false;
  try {
    std::forward<F>(f)();
  } catch (...) {
    poisoned_ = true;
    throw;
  }
  return true;
}

void TrackedEventLog::change_state(bool running, std::optional<InvocationEventKind> kind,
                                   std::optional<InvocationData> data, std::optional<std::string> error) {
  (void)guarded([&] {  // a poisoned log takes no more events
    running_ = running;
    if (kind) log_.append(*kind, std::move(data), std::move(error));
  });
}

void TrackedEventLog::append_delta(const InvocationData& data) {
  (void)guarded([&] {  // a poisoned log skips the delta
    if (running_) log_.append_copy(InvocationEventKind::output_delta, data);
  });
}

Result<void, RuntimeError> TrackedEventLog::drain_into(DrainedEvents& out) {
  if (!guarded([&] { log_.drain_into(out); })) return unexpected(RuntimeError::Internal());
  return {};
}

Result<std::uint64_t, RuntimeError> TrackedEventLog::next_sequence() const {
  std::uint64_t next = 0;
  if (!guarded([&] { next = log_.next_sequence(); })) return unexpected(RuntimeError::Internal());
  return next;
}

}  // namespace wexo::runtime
