/*
 * Covers a bounded queue of output events: when a new event is joined to the last one, how
 * sequence numbers are given out and which events drop off. The tests append in a fixed order,
 * then read events() and next_sequence(). In the merge tests sizes() reduces the queue to one
 * number per event, so a merge shows up as a shorter list with a larger entry.
 */
#include "runtime/output_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wexo::runtime {
namespace {

InvocationData text(std::size_t bytes, char fill = 'x') { return InvocationData::Json{Json(std::string(bytes, fill))}; }
InvocationData binary(std::size_t bytes) { return InvocationData::Binary{Bytes(bytes, 7)}; }

// An event without data counts as 0 and JSON other than a string as 1, so a 1 can stand for a
// one-letter string as well as for an object.
std::vector<std::size_t> sizes(const OutputEventQueue& queue) {
  std::vector<std::size_t> out;
  for (const OutputEvent& event : queue.events()) {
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

TEST(OutputEventQueue, MergeRules) {
  struct Case {
    const char* what;
    InvocationData first;
    InvocationData second;
    std::vector<std::size_t> expected;
  };
  // Two strings or two byte blocks merge while their joint size is at most 65536: 32768 + 32768
  // just fits, 40000 + 40000 = 80000 does not.
  const Case cases[] = {
      {"strings of 30000 + 30000 merge", text(30000), text(30000), {60000}},
      {"strings of 40000 + 40000 stay apart", text(40000), text(40000), {40000, 40000}},
      {"strings of 32768 + 32768 merge at the limit", text(32768), text(32768), {65536}},
      {"bytes merge", binary(10), binary(20), {30}},
      {"bytes over the limit stay apart", binary(65536), binary(1), {65536, 1}},
      {"string and bytes stay apart", text(3), binary(3), {3, 3}},
      {"objects never merge", InvocationData::Json{Json::object({{"a", 1}})},
       InvocationData::Json{Json::object({{"b", 2}})}, {1, 1}},
      {"numbers never merge", InvocationData::Json{json::json_unsigned(1)}, InvocationData::Json{json::json_unsigned(2)},
       {1, 1}},
  };
  for (const Case& c : cases) {
    OutputEventQueue queue;
    queue.append(std::nullopt, c.first, true);
    queue.append(std::string("dropped label"), c.second, true);
    EXPECT_EQ(sizes(queue), c.expected) << c.what;
    // A merged append uses up no sequence number, so the next number equals the count of events
    // held.
    EXPECT_EQ(queue.next_sequence(), c.expected.size()) << c.what;
  }
}

TEST(OutputEventQueue, MergedTextIsJoinedInOrder) {
  OutputEventQueue queue;
  queue.append(std::string("first"), InvocationData::Json{Json("Hel")}, true);
  queue.append(std::string("second"), InvocationData::Json{Json("lo")}, true);
  ASSERT_EQ(queue.events().size(), 1u);
  EXPECT_EQ(queue.events()[0].label, "first");
  EXPECT_EQ(queue.events()[0].data, InvocationData(InvocationData::Json{Json("Hello")}));
  EXPECT_EQ(queue.events()[0].sequence, 0u);
}

TEST(OutputEventQueue, OnlyMergeableEntriesWithDataMerge) {
  OutputEventQueue queue;
  queue.append(std::nullopt, text(1), false);
  queue.append(std::nullopt, text(1), true);   // the last one is not mergeable
  queue.append(std::nullopt, std::nullopt, true);  // no data: never merges
  queue.append(std::nullopt, text(1), true);   // the last one has no data
  queue.append(std::nullopt, text(1), false);  // not mergeable itself
  EXPECT_EQ(sizes(queue), (std::vector<std::size_t>{1, 1, 0, 1, 1}));
}

TEST(OutputEventQueue, KeepsTheLast256InOrder) {
  OutputEventQueue queue(10);
  // Passing false keeps the one-letter strings from merging. Of 300 events numbered from 10, the
  // first 44 drop off; e44 keeps its number, 10 + 44 = 54, and the last one has 10 + 299 = 309.
  for (int i = 0; i < 300; ++i) queue.append("e" + std::to_string(i), text(1), false);
  ASSERT_EQ(queue.events().size(), MAX_OUTPUT_EVENTS);
  EXPECT_EQ(queue.events().front().label, "e44");
  EXPECT_EQ(queue.events().front().sequence, 54u);
  EXPECT_EQ(queue.events().back().label, "e299");
  EXPECT_EQ(queue.events().back().sequence, 309u);
  EXPECT_EQ(queue.next_sequence(), 310u);
}

TEST(OutputEventQueue, SequenceIsHeldAtItsLargestValue) {
  OutputEventQueue queue(UINT64_MAX - 1);
  for (int i = 0; i < 3; ++i) queue.append(std::nullopt, text(1), false);
  // The counter stops at its largest value instead of wrapping to 0, so from then on events share
  // that number.
  EXPECT_EQ(queue.events()[0].sequence, UINT64_MAX - 1);
  EXPECT_EQ(queue.events()[1].sequence, UINT64_MAX);
  EXPECT_EQ(queue.events()[2].sequence, UINT64_MAX);
}

}  // namespace
}  // namespace wexo::runtime
