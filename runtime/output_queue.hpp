#pragma once
// The output event queue of an invocation that the runtime tracks for its embedding host, and the
// tracked invocation record that holds it.
//
// Appending (label, data, mergeable):
//   1. A mergeable entry whose data is present joins the last entry when that one is mergeable too,
//      its data is present, both are bytes or both are JSON strings, and together they hold at most
//      MAX_MERGED_OUTPUT_BYTES (bytes, or UTF-8 bytes of the strings): the new bytes or text are
//      appended to the last entry's data and nothing else changes (the new label is dropped). JSON
//      of any other kind never merges.
//   2. Otherwise a new entry is pushed with the next sequence number, which then grows by one (held
//      at its largest value once reached); while more than MAX_OUTPUT_EVENTS are queued the oldest
//      is dropped.

#include "runtime/invocation_data.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace wexo::runtime {

inline constexpr std::size_t MAX_OUTPUT_EVENTS = 256;
inline constexpr std::size_t MAX_MERGED_OUTPUT_BYTES = 65536;

struct OutputEvent {
  std::optional<std::string> label;
  std::optional<InvocationData> data;
  std::uint64_t sequence = 0;
  bool mergeable = false;
  bool operator==(const OutputEvent&) const = default;
};

class OutputEventQueue {
 public:
  OutputEventQueue() = default;
  explicit OutputEventQueue(std::uint64_t first_sequence) : next_sequence_(first_sequence) {}

  void append(std::optional<std::string> label, std::optional<InvocationData> data, bool mergeable);

  const std::deque<OutputEvent>& events() const { return events_; }
  std::uint64_t next_sequence() const { return next_sequence_; }

 private:
  std::deque<OutputEvent> events_;
  std::uint64_t next_sequence_ = 0;
};

// An invocation the embedding host follows by its id: while `capture_output` is on, the output
// deltas its provider reports are appended to `output` (mergeable, without a label).
struct TrackedInvocation {
  bool capture_output = false;
  OutputEventQueue output;
};

}  // namespace wexo::runtime
