/*
 * Checks a log that numbers the events of an invocation and joins neighbouring output deltas to
 * keep their count down. Appending either extends the newest event or adds one with the next
 * number. Reading with events() leaves the log as it is, while draining empties it and lets the
 * numbers run on. The log holds a limited number of the newest events, so a reader that falls
 * behind sees a gap in the sequence.
 */
#include "runtime/invocation_event_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wexo::runtime {
namespace invocation_event_log_test {

using Kind = InvocationEventKind;

InvocationData text(std::size_t bytes, char fill = 'x') { return InvocationData::Json{Json(std::string(bytes, fill))}; }
InvocationData binary(std::size_t bytes) { return InvocationData::Binary{Bytes(bytes, 7)}; }

// Reduces a log to one number per event: 0 without data, the byte count for binary, the length of
// a JSON string, and 1 for other JSON values. The table below can then tell a merge from two
// separate events at a glance.
std::vector<std::size_t> sizes(const InvocationEventLog& log) {
  std::vector<std::size_t> out;
  for (const InvocationEvent& event : log.events()) {
    if (!event.data) {
      out.push_back(0);
    } else if (const auto* bytes = event.data->get_if<InvocationData::Binary>()) {
      out.push_back(bytes->bytes.size());
    } else {
      const Json& value = event.data->get_if<InvocationData::Json>()->value;
      out.push_back(value.is_string() ? value.get_ref<const std::string&>().size() : 1);
    }
  }
  return out;
}

TEST(InvocationEventLog, MergeRules) {
  struct Case {
    const char* what;
    InvocationData first;
    InvocationData second;
    std::vector<std::size_t> expected;
  };
  // The limit of 65536 applies to the joined size and is inclusive: 32768 + 32768 = 65536 merges,
  // 32768 + 32769 = 65537 does not. Both sides must also be of the same kind, strings or bytes.
  const Case cases[] = {
      {"strings of 30000 + 30000 merge", text(30000), text(30000), {60000}},
      {"strings of 40000 + 40000 stay apart", text(40000), text(40000), {40000, 40000}},
      {"strings of 32768 + 32768 merge at the limit", text(32768), text(32768), {65536}},
      {"strings of 32768 + 32769 pass the limit", text(32768), text(32769), {32768, 32769}},
      {"bytes merge", binary(10), binary(20), {30}},
      {"bytes over the limit stay apart", binary(65536), binary(1), {65536, 1}},
      {"string and bytes stay apart", text(3), binary(3), {3, 3}},
      {"bytes and string stay apart", binary(3), text(3), {3, 3}},
      {"objects never merge",
       InvocationData::Json{Json::object({{"a", 1}})},
       InvocationData::Json{Json::object({{"b", 2}})},
       {1, 1}},
      {"numbers never merge",
       InvocationData::Json{json::json_unsigned(1)},
       InvocationData::Json{json::json_unsigned(2)},
       {1, 1}},
  };
  for (const Case& c : cases) {
    InvocationEventLog log;
    log.append(Kind::output_delta, c.first, std::nullopt);
    log.append(Kind::output_delta, c.second, std::nullopt);
    EXPECT_EQ(sizes(log), c.expected) << c.what;
    // A merge uses up no number: two appends that merge leave 2 as the next one, two that stay
    // apart leave 3.
    EXPECT_EQ(log.next_sequence(), c.expected.size() + 1) << c.what;
  }
}

TEST(InvocationEventLog, MergedTextIsJoinedInOrderAndKeepsItsNumber) {
  InvocationEventLog log;
  log.append(Kind::started, std::nullopt, std::nullopt);
  log.append(Kind::output_delta, InvocationData::Json{Json("Hel")}, std::nullopt);
  log.append(Kind::output_delta, InvocationData::Json{Json("lo")}, std::nullopt);
  ASSERT_EQ(log.events().size(), 2u);
  EXPECT_EQ(log.events()[0].sequence, 1u);
  // The fields are data, error, kind and sequence. The joined text keeps number 2, given when
  // "Hel" arrived.
  EXPECT_EQ(log.events()[1],
            (InvocationEvent{InvocationData::Json{Json("Hello")}, std::nullopt, Kind::output_delta, 2}));
  EXPECT_EQ(log.next_sequence(), 3u);
}

TEST(InvocationEventLog, OnlyOutputDeltasWithDataMerge) {
  InvocationEventLog log;
  log.append(Kind::completed, text(1), std::nullopt);
  log.append(Kind::output_delta, text(1), std::nullopt);       // the newest is not a delta
  log.append(Kind::output_delta, std::nullopt, std::nullopt);  // no data: never merges
  log.append(Kind::output_delta, text(1), std::nullopt);       // the newest has no data
  log.append(Kind::completed, text(1), std::nullopt);          // not a delta itself
  EXPECT_EQ(sizes(log), (std::vector<std::size_t>{1, 1, 0, 1, 1}));
}

TEST(InvocationEventLog, KeepsTheNewest256AndDrainingContinuesTheNumbers) {
  InvocationEventLog log;
  // Numbers do not merge, so these are 300 separate events. The log keeps 256 of them, dropping
  // the first 44, hence 45 to 300 below.
  for (int i = 0; i < 300; ++i) log.append(Kind::output_delta, InvocationData::Json{Json(i)}, std::nullopt);
  const std::vector<InvocationEvent> drained = log.drain();
  ASSERT_EQ(drained.size(), MAX_INVOCATION_EVENTS);
  EXPECT_EQ(drained.front().sequence, 45u);
  EXPECT_EQ(drained.back().sequence, 300u);
  EXPECT_TRUE(log.events().empty());
  // Numbered 301 although the log is empty: draining must not restart the sequence, or a reader
  // could not tell new events from old ones.
  log.append(Kind::completed, std::nullopt, std::nullopt);
  EXPECT_EQ(log.events().front().sequence, 301u);
}

// The newest text delta is kept as bare text while it may grow: whatever comes after it, and
// however the log is read, the events are the ones of plain merging.
TEST(InvocationEventLog, TheNewestTextDeltaReadsAsAnEventEveryWay) {
  InvocationEventLog log;
  log.append(Kind::started, std::nullopt, std::nullopt);
  // append_copy and append are mixed on purpose: both have to extend the same open text.
  log.append_copy(Kind::output_delta, InvocationData::Json{Json("Hel")});
  log.append(Kind::output_delta, InvocationData::Json{Json("lo")}, std::nullopt);
  const InvocationEvent hello{InvocationData::Json{Json("Hello")}, std::nullopt, Kind::output_delta, 2};
  EXPECT_EQ(log.events().back(), hello) << "read while open";
  // The read just before must not have closed the text: "!" still joins event 2.
  log.append_copy(Kind::output_delta, InvocationData::Json{Json("!")});
  log.append_copy(Kind::output_delta, binary(2));                                        // closes the text
  // The newest event holds bytes, so this text starts event 4. Its error stays on the event while
  // "b" and "c" are joined to it.
  log.append(Kind::output_delta, InvocationData::Json{Json("a")}, std::string("late"));  // with an error
  log.append_copy(Kind::output_delta, InvocationData::Json{Json("b")});                  // joins the one with the error
  log.append(Kind::output_delta, InvocationData::Json{Json("c")}, std::nullopt);
  // An object does not merge, so it ends "abc" and the text after it has to start event 6.
  log.append(Kind::output_delta, InvocationData::Json{Json::object({{"k", 1}})}, std::nullopt);
  log.append_copy(Kind::output_delta, text(3));
  log.append(Kind::completed, text(1), std::nullopt);

  const std::vector<InvocationEvent> expected{
      {std::nullopt, std::nullopt, Kind::started, 1},
      {InvocationData::Json{Json("Hello!")}, std::nullopt, Kind::output_delta, 2},
      {binary(2), std::nullopt, Kind::output_delta, 3},
      {InvocationData::Json{Json("abc")}, std::string("late"), Kind::output_delta, 4},
      {InvocationData::Json{Json::object({{"k", 1}})}, std::nullopt, Kind::output_delta, 5},
      {text(3), std::nullopt, Kind::output_delta, 6},
      {text(1), std::nullopt, Kind::completed, 7},
  };
  EXPECT_EQ(log.events(), expected);
  DrainedEvents drained;
  // The same events must come out through the drain buffer as through events(), in the same order
  // and with the same numbers.
  log.drain_into(drained);
  EXPECT_EQ(drained.take(), expected);
  EXPECT_TRUE(log.events().empty());

  // After a drain the next text starts a new event, numbered on.
  log.append_copy(Kind::output_delta, InvocationData::Json{Json("x")});
  // "x" took number 8 after the seven drained events, and "y" joins it.
  log.append_copy(Kind::output_delta, InvocationData::Json{Json("y")});
  EXPECT_EQ(log.drain(),
            (std::vector<InvocationEvent>{{InvocationData::Json{Json("xy")}, std::nullopt, Kind::output_delta, 8}}));
}

TEST(InvocationEventLog, AnOpenTextCountsAmongTheNewest256) {
  InvocationEventLog log;
  for (int i = 0; i < 300; ++i) {
    // Text and bytes alternate, so no two neighbours can merge and each append makes an event.
    if (i % 2 == 0) {
      log.append_copy(Kind::output_delta, text(1));
    } else {
      log.append_copy(Kind::output_delta, binary(1));
    }
  }
  log.append_copy(Kind::output_delta, text(1));  // the 301st event, open
  const std::vector<InvocationEvent> events = log.events();
  ASSERT_EQ(events.size(), MAX_INVOCATION_EVENTS);
  // The open text is counted like a finished event: 301 - 256 = 45 are dropped and 46 is the first
  // kept. Leaving it out of the count would keep one event too many.
  EXPECT_EQ(events.front().sequence, 46u);
  EXPECT_EQ(events.back(), (InvocationEvent{text(1), std::nullopt, Kind::output_delta, 301}));
  // Draining gives what the read above gave, open text included.
  EXPECT_EQ(log.drain(), events);
}

TEST(InvocationEventLog, SequenceIsHeldAtItsLargestValue) {
  // The constructor argument is the first number to be given. The sequence stops at the maximum
  // instead of wrapping to 0, so from there on events share a number.
  InvocationEventLog log(UINT64_MAX - 1);
  for (int i = 0; i < 3; ++i) log.append(Kind::completed, text(1), std::nullopt);
  EXPECT_EQ(log.events()[0].sequence, UINT64_MAX - 1);
  EXPECT_EQ(log.events()[1].sequence, UINT64_MAX);
  EXPECT_EQ(log.events()[2].sequence, UINT64_MAX);
}

}  // namespace invocation_event_log_test
}  // namespace wexo::runtime
