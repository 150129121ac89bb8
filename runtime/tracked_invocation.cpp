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
  std::optional<InvocationEventKind> kind;
  std::optional<InvocationData> data;
  switch (state) {
    case InvocationState::pending: break;
    case InvocationState::running: kind = InvocationEventKind::started; break;
    case InvocationState::completed:
      kind = InvocationEventKind::completed;
      if (record->result) data = record->result->data;
      break;
    case InvocationState::failed: kind = InvocationEventKind::failed; break;
    case InvocationState::cancelled: kind = InvocationEventKind::cancelled; break;
  }
  record->events->change_state(state == InvocationState::running, kind, std::move(data),
                               state == InvocationState::failed ? record->error : std::nullopt);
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
