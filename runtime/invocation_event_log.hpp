#pragma once
// The event log of an invocation that the runtime tracks for its embedding host: numbered events
// (started, output deltas, the end), kept until the host drains them.
//
// Appending (kind, data, error):
//   1. An OutputDelta with data joins the newest event when that one is an OutputDelta with data
//      too, both are bytes or both are JSON strings, and together they hold at most
//      MAX_OUTPUT_DELTA_BYTES (bytes, or UTF-8 bytes of the strings): the new bytes or text are
//      appended to the newest event's data, which keeps its number; no number is used up. JSON of
//      any other kind never merges.
//   2. Otherwise a new event is pushed with the next sequence number (from 1), which then grows
//      by one (held at its largest value once reached); while more than MAX_INVOCATION_EVENTS are
//      kept the oldest is dropped, leaving a gap in the numbers.
// Draining moves every event out; the numbering goes on where it was.
//
// The newest event, when it is an OutputDelta of a JSON string, is kept as its bare text while it
// may still grow, and becomes an InvocationEvent when another event follows it or the log is read:
// so a stream of small text deltas appends to one string and builds no JSON value per event.
//
// JSON form of an event (written): data (left out when none), error (left out when none), kind
// ("started", "outputDelta", "completed", "failed", "cancelled"), sequence.

#include "common/json/codec.hpp"
#include "runtime/invocation_data.hpp"
#include "runtime/invocation_json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace wexo::runtime {

inline constexpr std::size_t MAX_INVOCATION_EVENTS = 256;
inline constexpr std::size_t MAX_OUTPUT_DELTA_BYTES = 65536;

enum class InvocationEventKind : std::uint8_t { started, output_delta, completed, failed, cancelled };

struct InvocationEvent {
  std::optional<InvocationData> data;
  std::optional<std::string> error;
  InvocationEventKind kind = InvocationEventKind::started;
  std::uint64_t sequence = 0;

  bool operator==(const InvocationEvent&) const = default;
};

// The text of an OutputDelta event that may still grow (see above).
struct OpenOutputText {
  std::uint64_t sequence = 0;
  std::string text;
};

// What InvocationEventLog::drain_into took out, in a form that is cheap to take under a lock: the
// newest output text may still be bare, and becomes an event in take(), after the lock.
class DrainedEvents {
 public:
  // The events, oldest first; nothing is left afterwards.
  std::vector<InvocationEvent> take();

 private:
  friend class InvocationEventLog;
  std::deque<InvocationEvent> events_;
  std::optional<OpenOutputText> open_;
};

class InvocationEventLog {
 public:
  InvocationEventLog() = default;
  explicit InvocationEventLog(std::uint64_t first_sequence) : next_sequence_(first_sequence) {}

  void append(InvocationEventKind kind, std::optional<InvocationData> data, std::optional<std::string> error);
  // The same for an event with data and no error, copying the data only when it does not merge.
  void append_copy(InvocationEventKind kind, const InvocationData& data);
  // Every event, oldest first; the log is empty afterwards.
  std::vector<InvocationEvent> drain();
  // The same in constant time: the events are swapped into `out`, a new DrainedEvents whose storage
  // the log takes over (so a caller under a lock can make `out` before locking and take its events
  // after unlocking).
  void drain_into(DrainedEvents& out);

  // A copy of the events, oldest first.
  std::vector<InvocationEvent> events() const;
  std::uint64_t next_sequence() const { return next_sequence_; }

 private:
  // Step 1 of appending: true when the data joined the newest event.
  bool merged(InvocationEventKind kind, const InvocationData& data);
  // The other steps: a new event with the next sequence, the oldest dropped past the limit.
  void push(InvocationEventKind kind, std::optional<InvocationData> data, std::optional<std::string> error);
  // The same for an OutputDelta of a JSON string with this text, kept open.
  void push_text(std::string text);
  // The sequence of a new event, after the newest is made an event.
  std::uint64_t take_sequence();
  void drop_oldest();
  void close_open();

  // What a stream of text deltas touches comes first, to share a cache line with a lock before it.
  std::optional<OpenOutputText> open_;  // the newest event, after those in events_
  std::uint64_t next_sequence_ = 1;
  std::deque<InvocationEvent> events_;
};

}  // namespace wexo::runtime

namespace wexo::json {

template <>
struct EnumTraits<runtime::InvocationEventKind> {
  using E = runtime::InvocationEventKind;
  static constexpr std::array words = {word("started", E::started), word("outputDelta", E::output_delta),
                                       word("completed", E::completed), word("failed", E::failed),
                                       word("cancelled", E::cancelled)};
};

template <>
struct RecordTraits<runtime::InvocationEvent> {
  using T = runtime::InvocationEvent;
  static constexpr std::string_view name = "InvocationEvent";
  static constexpr auto fields = std::tuple{optional("data", &T::data), optional("error", &T::error),
                                            field("kind", &T::kind), field("sequence", &T::sequence)};
};

}  // namespace wexo::json
