#include "runtime/invocation_event_log.hpp"

#include <limits>

namespace wexo::runtime {
namespace {

// Appends `next` to `last` when both are bytes or both JSON strings and the sum fits.
bool merge_into(InvocationData& last, const InvocationData& next) {
  if (auto* bytes = last.get_if<InvocationData::Binary>()) {
    const auto* more = next.get_if<InvocationData::Binary>();
    if (more == nullptr || bytes->bytes.size() + more->bytes.size() > MAX_OUTPUT_DELTA_BYTES) return false;
    bytes->bytes.insert(bytes->bytes.end(), more->bytes.begin(), more->bytes.end());
    return true;
  }
  auto& text = last.get_if<InvocationData::Json>()->value;
  const auto* more = next.get_if<InvocationData::Json>();
  if (!text.is_string() || more == nullptr || !more->value.is_string()) return false;
  auto& head = text.get_ref<std::string&>();
  const auto& tail = more->value.get_ref<const std::string&>();
  if (head.size() + tail.size() > MAX_OUTPUT_DELTA_BYTES) return false;
  head += tail;
  return true;
}

}  // namespace

bool InvocationEventLog::merged(InvocationEventKind kind, const InvocationData& data) {
  if (kind != InvocationEventKind::output_delta || events_.empty()) return false;
  InvocationEvent& last = events_.back();
  return last.kind == InvocationEventKind::output_delta && last.data && merge_into(*last.data, data);
}

void InvocationEventLog::push(InvocationEventKind kind, std::optional<InvocationData> data,
                              std::optional<std::string> error) {
  events_.push_back({std::move(data), std::move(error), kind, next_sequence_});
  if (next_sequence_ != std::numeric_limits<std::uint64_t>::max()) ++next_sequence_;
  while (events_.size() > MAX_INVOCATION_EVENTS) events_.pop_front();
}

void InvocationEventLog::append(InvocationEventKind kind, std::optional<InvocationData> data,
                                std::optional<std::string> error) {
  if (data && merged(kind, *data)) return;
  push(kind, std::move(data), std::move(error));
}

void InvocationEventLog::append_copy(InvocationEventKind kind, const InvocationData& data) {
  if (merged(kind, data)) return;
  push(kind, data, std::nullopt);
}

std::vector<InvocationEvent> InvocationEventLog::drain() {
  std::vector<InvocationEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}

void InvocationEventLog::drain_into(std::deque<InvocationEvent>& out) {
  out.clear();
  out.swap(events_);
}

}  // namespace wexo::runtime
