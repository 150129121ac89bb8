#include "runtime/tracked_invocation.hpp"

#include <algorithm>

namespace wexo::runtime {

TrackedInvocation* InvocationTable::find(std::string_view handle) {
  auto it = invocations.find(std::string(handle));
  return it == invocations.end() ? nullptr : &it->second;
}

void InvocationTable::update(std::string_view handle, InvocationState state, std::optional<InvocationOutput> result,
                             std::optional<std::string> error) {
  TrackedInvocation* record = find(handle);
  if (record == nullptr || is_terminal(record->state)) return;
  record->state = state;
  record->result = std::move(result);
  record->error = std::move(error);
  switch (state) {
    case InvocationState::pending: break;
    case InvocationState::running: record->append_event(InvocationEventKind::started, std::nullopt, std::nullopt); break;
    case InvocationState::completed:
      record->append_event(InvocationEventKind::completed,
                           record->result ? std::optional<InvocationData>(record->result->data) : std::nullopt,
                           std::nullopt);
      break;
    case InvocationState::failed: record->append_event(InvocationEventKind::failed, std::nullopt, record->error); break;
    case InvocationState::cancelled:
      record->append_event(InvocationEventKind::cancelled, std::nullopt, std::nullopt);
      break;
  }
  if (!is_terminal(state)) return;
  if (active > 0) --active;
  finished.emplace_back(handle);
  while (finished.size() > MAX_FINISHED_INVOCATIONS) {
    invocations.erase(finished.front());
    finished.pop_front();
  }
}

void InvocationTable::forget(std::string_view handle) {
  auto it = invocations.find(std::string(handle));
  if (it == invocations.end()) return;
  if (!is_terminal(it->second.state) && active > 0) --active;
  invocations.erase(it);
}

}  // namespace wexo::runtime
