// The trace upload queue's bound on the wait for room: a record waits at most a second, then takes
// the room of the oldest queued record, which is dropped and counted; the queue then drops without
// waiting, reports Degraded with the count (not once per record), and stops dropping once an upload
// went through. Waits are timed on a manual clock.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "common/async/clock.hpp"
#include "gateway/control/trace_upload_queue.hpp"
#include "tests/gateway/relay/invocation_test_support.hpp"

namespace wexo::control {
namespace trace_upload_queue_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using wexo::testing::TestIo;

TraceObservationRecord record() {
  TraceObservationRecord out;
  out.request_id = Uuid::new_v4();
  out.events.assign(1, telemetry::TraceTelemetry(telemetry::TraceInvocationStarted{"local", "chat", std::nullopt}));
  return out;
}

struct Reports {
  std::mutex mutex;
  std::vector<gateway::RelayStatusEvent> events;
  gateway::StatusObserverRef observer() {
    return std::make_shared<const gateway::GatewayStatusObserver>([this](const gateway::GatewayStatusEvent& e) {
      std::lock_guard lock(mutex);
      events.push_back(std::get<gateway::RelayStatusEvent>(e));
    });
  }
  std::vector<gateway::RelayStatusEvent> taken() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Whether the record got room.
struct Reserved {
  bool room = false;
};

// As an invocation does: room for a new record, then the record queued in it (without room: queued
// if there is some by then, else dropped).
asio::awaitable<Reserved> reserve_one(TraceUploadQueueRef queue, gateway::StatusObserverRef observer) {
  auto room = co_await queue->reserve(observer);
  const bool got = room.has_value() && static_cast<bool>(*room);
  if (got) {
    queue->push_back(TraceUploadEntry{record(), std::move(*room)});
  } else {
    (void)queue->push_back(record(), observer);
  }
  co_return Reserved{got};
}

struct TraceUploadRoom : ::testing::Test {
  TestIo io;
  async::ManualClock clock;
  TraceUploadQueueRef queue = std::make_shared<TraceUploadQueue>(io.executor(), clock);
  Reports reports;
  gateway::StatusObserverRef observer = reports.observer();
  std::vector<TraceObservationRecord> queued;

  void fill() {
    for (std::size_t i = 0; i < TRACE_UPLOAD_QUEUE_CAPACITY; ++i) {
      queued.push_back(record());
      ASSERT_TRUE(queue->push_back(queued.back()));
    }
  }
  // A reservation that is still waiting after the io threads had time to run it.
  std::future<Reserved> waiting_reservation() {
    std::future<Reserved> out = io.spawn(reserve_one(queue, observer));
    EXPECT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(out.wait_for(20ms), std::future_status::timeout);
    return out;
  }
  Reserved at_once() {
    std::future<Reserved> out = io.spawn(reserve_one(queue, observer));
    EXPECT_EQ(out.wait_for(10s), std::future_status::ready);
    return out.get();
  }
};

// What happens to a record that finds the queue full, by what happens while it waits.
TEST_F(TraceUploadRoom, AFullQueueIsWaitedForAtMostTheBound) {
  struct Case {
    const char* name;
    std::chrono::milliseconds waited;  // manual time passed while it waits
    bool settle_one;                   // an upload is accepted meanwhile
    std::uint64_t dropped;
  };
  const Case cases[] = {
      {"room given back within the bound", 999ms, true, 0},
      {"nothing given back: the oldest is dropped at the bound", 1000ms, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestIo case_io;
    async::ManualClock case_clock;
    auto q = std::make_shared<TraceUploadQueue>(case_io.executor(), case_clock);
    std::vector<Uuid> ids;
    for (std::size_t i = 0; i < TRACE_UPLOAD_QUEUE_CAPACITY; ++i) {
      auto r = record();
      ids.push_back(r.request_id);
      ASSERT_TRUE(q->push_back(r));
    }
    std::future<Reserved> waiting = case_io.spawn(reserve_one(q, observer));
    ASSERT_TRUE(case_clock.wait_for_sleepers(1));
    case_clock.advance(c.waited - 1ms);
    EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
    std::optional<TraceUploadEntry> taken;
    if (c.settle_one) {
      taken = q->take_front_or_stop();
      EXPECT_TRUE(q->settle_upload(nullptr, std::move(*taken), ObservationUploadResult::accepted()));
    }
    case_clock.advance(1ms);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiting.get().room);
    EXPECT_EQ(q->dropped(), c.dropped);
    EXPECT_EQ(q->dropping(), c.dropped > 0);
    EXPECT_EQ(q->size(), TRACE_UPLOAD_QUEUE_CAPACITY);
    // Whichever way the oldest left, the record at the front is the second oldest.
    EXPECT_EQ(q->take_front_or_stop()->record.request_id, ids[1]);
  }
}

TEST_F(TraceUploadRoom, WhileDroppingNoRecordWaitsAndTheCountIsReportedNotEveryRecord) {
  ASSERT_NO_FATAL_FAILURE(fill());
  std::future<Reserved> first = waiting_reservation();
  clock.advance(TRACE_UPLOAD_ROOM_WAIT);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get().room);
  std::vector<gateway::RelayStatusEvent> events = reports.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].state, gateway::RelayStatus::degraded);
  EXPECT_EQ(events[0].message, "Trace uploads are failing: 1 trace record dropped from the full upload queue");

  // No time passes: each later record takes the room of the oldest at once.
  for (int i = 0; i < 99; ++i) EXPECT_TRUE(at_once().room);
  EXPECT_EQ(queue->dropped(), 100u);
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(reports.taken().size(), 1u);
  EXPECT_EQ(queue->degraded_text(), trace_records_dropped_text(100));
  EXPECT_EQ(trace_records_dropped_text(100),
            "Trace uploads are failing: 100 trace records dropped from the full upload queue");

  // A second on, the next drop reports the count again.
  clock.advance(TRACE_UPLOAD_DROP_REPORT_INTERVAL);
  EXPECT_TRUE(at_once().room);
  events = reports.taken();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].state, gateway::RelayStatus::degraded);
  EXPECT_EQ(events[1].message, trace_records_dropped_text(101));
  // The oldest went first: the front is the 102nd record queued.
  auto retried = queue->take_front_or_stop();
  EXPECT_EQ(retried->record.request_id, queued[101].request_id);

  // Once the records stop coming, the worker's next retry brings the count up to date, and only
  // when it changed.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(at_once().room);
  clock.advance(TRACE_UPLOAD_DROP_REPORT_INTERVAL);
  EXPECT_FALSE(queue->settle_upload(observer, std::move(*retried), ObservationUploadResult::transient("later")));
  clock.advance(TRACE_UPLOAD_DROP_REPORT_INTERVAL);
  EXPECT_FALSE(
      queue->settle_upload(observer, *queue->take_front_or_stop(), ObservationUploadResult::transient("later")));
  events = reports.taken();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].state, gateway::RelayStatus::degraded);
  EXPECT_EQ(events[2].message, trace_records_dropped_text(106));
}

TEST_F(TraceUploadRoom, AnAcceptedUploadEndsDroppingAndRecordsWaitAgain) {
  ASSERT_NO_FATAL_FAILURE(fill());
  std::future<Reserved> first = waiting_reservation();
  clock.advance(TRACE_UPLOAD_ROOM_WAIT);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(queue->dropping());

  auto uploaded = queue->take_front_or_stop();
  EXPECT_TRUE(queue->settle_upload(observer, std::move(*uploaded), ObservationUploadResult::accepted()));
  EXPECT_FALSE(queue->dropping());
  EXPECT_FALSE(queue->degraded_text());
  const auto events = reports.taken();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].state, gateway::RelayStatus::connected);
  EXPECT_EQ(events[1].message, "");
  EXPECT_EQ(queue->dropped(), 1u);  // the count stays

  EXPECT_TRUE(at_once().room);  // the room the accepted upload gave back
  std::future<Reserved> next = waiting_reservation();
  clock.advance(TRACE_UPLOAD_ROOM_WAIT);
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(next.get().room);
  EXPECT_EQ(queue->dropped(), 2u);
  EXPECT_TRUE(queue->dropping());
}

// However many records come while the Server takes none, the queue keeps its 512 and nothing
// waits: the rooms of the records dropped are handed on.
TEST_F(TraceUploadRoom, TheQueueStaysBoundedWhileRecordsKeepComing) {
  ASSERT_NO_FATAL_FAILURE(fill());
  std::future<Reserved> first = waiting_reservation();
  clock.advance(TRACE_UPLOAD_ROOM_WAIT);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get().room);
  EXPECT_FALSE(queue->try_reserve());  // the room was handed on, not given back
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(io.run(reserve_one(queue, observer)).room);
  EXPECT_EQ(queue->size(), TRACE_UPLOAD_QUEUE_CAPACITY);
  EXPECT_EQ(queue->dropped(), 2001u);
  EXPECT_EQ(clock.sleepers(), 0u);
}

// Every room held by records outside the queue (uploads in flight, answers under way): nothing can
// be dropped to make room, the wait still ends at the bound, and the new record is dropped instead.
TEST_F(TraceUploadRoom, WithNothingQueuedToDropTheWaitEndsAndTheNewRecordIsDropped) {
  std::vector<TraceUploadSlot> held;
  while (auto room = queue->try_reserve()) held.push_back(std::move(*room));
  ASSERT_EQ(held.size(), TRACE_UPLOAD_QUEUE_CAPACITY);
  std::future<Reserved> waiting = waiting_reservation();
  clock.advance(TRACE_UPLOAD_ROOM_WAIT);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get().room);
  EXPECT_EQ(queue->dropped(), 1u);
  EXPECT_TRUE(queue->dropping());
  // Dropping: the next does not wait.
  EXPECT_FALSE(at_once().room);
  EXPECT_FALSE(queue->push_back(record(), observer));
  EXPECT_EQ(queue->dropped(), 3u);
  EXPECT_EQ(queue->size(), 0u);
  const auto events = reports.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, trace_records_dropped_text(1));
}

TEST_F(TraceUploadRoom, TheSessionsConnectedReportSaysDegradedWhileDropping) {
  report_connected_unless_dropping(observer, queue.get());
  ASSERT_NO_FATAL_FAILURE(fill());
  EXPECT_FALSE(queue->push_back(record(), observer));
  report_connected_unless_dropping(observer, queue.get());
  report_connected_unless_dropping(observer, nullptr);
  const auto events = reports.taken();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].state, gateway::RelayStatus::connected);
  EXPECT_EQ(events[2].state, gateway::RelayStatus::degraded);
  EXPECT_EQ(events[2].message, trace_records_dropped_text(1));
  EXPECT_EQ(events[3].state, gateway::RelayStatus::connected);
}

}  // namespace trace_upload_queue_test
}  // namespace wexo::control
