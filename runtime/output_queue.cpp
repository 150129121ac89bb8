#include "runtime/output_queue.hpp"

#include <limits>

namespace wexo::runtime {
namespace {

// Appends `next` to `last` when both are bytes or both JSON strings and the sum fits.
bool merge_into(InvocationData& last, const InvocationData& next) {
  if (auto* bytes = last.get_if<InvocationData::Binary>()) {
    const auto* more = next.get_if<InvocationData::Binary>();
    if (more == nullptr || bytes->bytes.size() + more->bytes.size() > MAX_MERGED_OUTPUT_BYTES) return false;
    bytes->bytes.insert(bytes->bytes.end(), more->bytes.begin(), more->bytes.end());
    return true;
  }
  auto& text = last.get_if<InvocationData::Json>()->value;
  const auto* more = next.get_if<InvocationData::Json>();
  if (!text.is_string() || more == nullptr || !more->value.is_string()) return false;
  auto& head = text.get_ref<std::string&>();
  const auto& tail = more->value.get_ref<const std::string&>();
  if (head.size() + tail.size() > MAX_MERGED_OUTPUT_BYTES) return false;
  head += tail;
  return true;
}

}  // namespace

void OutputEventQueue::append(std::optional<std::string> label, std::optional<InvocationData> data, bool mergeable) {
  if (mergeable && data && !events_.empty()) {
    OutputEvent& last = events_.back();
    if (last.mergeable && last.data && merge_into(*last.data, *data)) return;
  }
  events_.push_back({std::move(label), std::move(data), next_sequence_, mergeable});
  if (next_sequence_ != std::numeric_limits<std::uint64_t>::max()) ++next_sequence_;
  while (events_.size() > MAX_OUTPUT_EVENTS) events_.pop_front();
}

}  // namespace wexo::runtime
