/*
 * Coalesces streamed output deltas into a numbered event log of limited length. An append first
 * tries to grow the newest event; failing that, it takes a number, which turns any open text into
 * an ordinary event, then stores the new event and trims the front. Open text is newer than
 * everything in the deque, so readers put it last. Nothing here locks, so callers sharing a log
 * must serialize their access.
 */
#include "runtime/invocation_event_log.hpp"

#include <limits>

namespace wexo::runtime {
namespace {

// The string of a JSON string delta, else null.
const std::string* json_text(const InvocationData& data) {
  const auto* json = data.get_if<InvocationData::Json>();
  return json != nullptr && json->value.is_string() ? &json->value.get_ref<const std::string&>() : nullptr;
}

// Appends `tail` to `head` when the sum fits.
bool append_text(std::string& head, const std::string& tail) {
  // A head of 65530 bytes takes a tail of 6 but refuses one of 7. On refusal the head is
  // unchanged, so the caller can start a new event with the whole tail.
  if (head.size() + tail.size() > MAX_OUTPUT_DELTA_BYTES) return false;
  head += tail;
  return true;
}

// Appends `next` to `last` when both are bytes or both JSON strings and the sum fits.
bool merge_into(InvocationData& last, const InvocationData& next) {
  if (auto* bytes = last.get_if<InvocationData::Binary>()) {
    const auto* more = next.get_if<InvocationData::Binary>();
    if (more == nullptr || bytes->bytes.size() + more->bytes.size() > MAX_OUTPUT_DELTA_BYTES) return false;
    bytes->bytes.insert(bytes->bytes.end(), more->bytes.begin(), more->bytes.end());
    return true;
  }
  auto& text = last.get_if<InvocationData::Json>()->value;
  const std::string* tail = json_text(next);
  if (!text.is_string() || tail == nullptr) return false;
  return append_text(text.get_ref<std::string&>(), *tail);
}

InvocationEvent text_event(OpenOutputText open) {
  return {InvocationData::Json{Json(std::move(open.text))}, std::nullopt, InvocationEventKind::output_delta,
          open.sequence};
}

}  // namespace

std::vector<InvocationEvent> DrainedEvents::take() {
  std::vector<InvocationEvent> out;
  out.reserve(events_.size() + (open_ ? 1 : 0));
  for (InvocationEvent& event : events_) out.push_back(std::move(event));
  events_.clear();
  if (open_) out.push_back(text_event(std::move(*open_)));
  // A moved-from optional still holds a value, so without this reset a second take() would return
  // a spurious text event.
  open_.reset();
  return out;
}

bool InvocationEventLog::merged(InvocationEventKind kind, const InvocationData& data) {
  if (kind != InvocationEventKind::output_delta) return false;
  // While text is open it is the newest event, so a delta that cannot join it must not be tried
  // against the older events_.back().
  if (open_) {
    const std::string* tail = json_text(data);
    return tail != nullptr && append_text(open_->text, *tail);
  }
  if (events_.empty()) return false;
  InvocationEvent& last = events_.back();
  return last.kind == InvocationEventKind::output_delta && last.data && merge_into(*last.data, data);
}

void InvocationEventLog::close_open() {
  if (!open_) return;
  events_.push_back(text_event(std::move(*open_)));
  open_.reset();
}

// Closing the open text first keeps events_ in sequence order. At the largest value the counter
// stays put, so later events share that number.
std::uint64_t InvocationEventLog::take_sequence() {
  close_open();
  const std::uint64_t sequence = next_sequence_;
  if (next_sequence_ != std::numeric_limits<std::uint64_t>::max()) ++next_sequence_;
  return sequence;
}

// The open text counts towards the limit but is never dropped: with 256 events in the deque and
// text just opened, the total is 257 and the deque loses its front.
void InvocationEventLog::drop_oldest() {
  while (events_.size() + (open_ ? 1 : 0) > MAX_INVOCATION_EVENTS) events_.pop_front();
}

void InvocationEventLog::push(InvocationEventKind kind, std::optional<InvocationData> data,
                              std::optional<std::string> error) {
  // An event with an error cannot be kept open, because OpenOutputText has no place for the error.
  if (kind == InvocationEventKind::output_delta && data && !error) {
    if (auto* json = data->get_if<InvocationData::Json>(); json != nullptr && json->value.is_string()) {
      push_text(std::move(json->value.get_ref<std::string&>()));
      return;
    }
  }
  const std::uint64_t sequence = take_sequence();
  events_.push_back({std::move(data), std::move(error), kind, sequence});
  drop_oldest();
}

void InvocationEventLog::push_text(std::string text) {
  const std::uint64_t sequence = take_sequence();
  open_.emplace(OpenOutputText{sequence, std::move(text)});
  drop_oldest();
}

void InvocationEventLog::append(InvocationEventKind kind, std::optional<InvocationData> data,
                                std::optional<std::string> error) {
  if (data && merged(kind, *data)) return;
  push(kind, std::move(data), std::move(error));
}

void InvocationEventLog::append_copy(InvocationEventKind kind, const InvocationData& data) {
  if (merged(kind, data)) return;
  if (const std::string* text = json_text(data); text != nullptr && kind == InvocationEventKind::output_delta) {
    push_text(*text);  // copies the text only, not a JSON value
    return;
  }
  push(kind, data, std::nullopt);
}

std::vector<InvocationEvent> InvocationEventLog::drain() {
  DrainedEvents drained;
  drain_into(drained);
  return drained.take();
}

void InvocationEventLog::drain_into(DrainedEvents& out) {
  // Anything left in `out` must go before the swap, or it would re-enter the log as if newly
  // appended.
  out.events_.clear();
  if (!events_.empty()) out.events_.swap(events_);  // left alone, a drain of only text writes nothing there
  out.open_ = std::move(open_);
  // Without this the log would still hold an open text, and later deltas would join a number
  // already drained.
  open_.reset();
}

std::vector<InvocationEvent> InvocationEventLog::events() const {
  std::vector<InvocationEvent> out(events_.begin(), events_.end());
  if (open_) out.push_back(text_event(*open_));
  return out;
}

}  // namespace wexo::runtime
