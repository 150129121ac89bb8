// The trace upload queue, the hand-off of a finished invocation's record and the upload worker,
// against a local Server whose answers are scripted; pauses are timed on a manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "common/async/clock.hpp"
#include "common/json/reader.hpp"
#include "gateway/control/trace_upload_queue.hpp"
#include "gateway/control/trace_upload_worker.hpp"
#include "gateway/telemetry/telemetry_validation.hpp"
#include "tests/gateway/relay/invocation_test_support.hpp"
#include "tests/support/running_server.hpp"

namespace wexo::control {
namespace trace_upload_worker_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using wexo::testing::TestIo;

TraceObservationRecord record_with_events(std::size_t events) {
  TraceObservationRecord record;
  record.request_id = Uuid::new_v4();
  const telemetry::TraceTelemetry started = telemetry::TraceInvocationStarted{"local", "chat", std::nullopt};
  record.events.assign(events, started);
  return record;
}
TraceObservationRecord record() { return record_with_events(1); }

// The observation endpoint: answers with the scripted statuses in turn, then 200; a 200 echoes the
// request id. Records the request ids it was sent, in order.
class ObservationServer {
 public:
  explicit ObservationServer(TestIo& io)
      : running_(
            wexo::testing::start_server(io, [this](net::HttpRequest request) -> asio::awaitable<net::HttpResponse> {
              const Json body = json::read_json(request.body).value();
              const std::string id = body.at("requestId").get<std::string>();
              int status = 200;
              {
                std::lock_guard lock(mutex_);
                seen_.push_back(id);
                if (!script_.empty()) {
                  status = script_.front();
                  script_.pop_front();
                }
              }
              if (status != 200) co_return net::HttpResponse::text(status, "no");
              co_return net::HttpResponse::json(200, "{\"acceptedRequestId\":\"" + id + "\"}");
            })) {}

  void script(std::initializer_list<int> statuses) {
    std::lock_guard lock(mutex_);
    script_.insert(script_.end(), statuses);
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(running_.port()); }

 private:
  mutable std::mutex mutex_;
  std::deque<int> script_;
  std::vector<std::string> seen_;
  wexo::testing::RunningServer running_;
};

ControlClient make_client(TestIo& io, const std::string& address) {
  return ControlClient::create(io.executor(), address, "device-token-1", std::nullopt).value();
}

using gateway::testing::eventually;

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

std::string rejection(const TraceObservationRecord& r, std::string_view error) {
  return "Trace telemetry for invocation " + r.request_id.to_string() +
         " was rejected and dropped: " + std::string(error);
}

TEST(TraceUploadQueue, WithoutRoomARecordThatCannotWaitIsDroppedAndCountedAndTheQueuedOnesStay) {
  TestIo io;
  TraceUploadQueue queue(io.executor());
  const auto first = record();
  EXPECT_TRUE(queue.push_back(first));
  for (int i = 1; i < 512; ++i) EXPECT_TRUE(queue.push_back(record()));
  EXPECT_FALSE(queue.try_reserve());
  EXPECT_FALSE(queue.push_back(record()));
  EXPECT_EQ(queue.size(), 512u);
  EXPECT_EQ(queue.dropped(), 1u);
  EXPECT_EQ(queue.take_front_or_stop()->record.request_id, first.request_id);
}

asio::awaitable<bool> room_reserved(TraceUploadQueueRef queue) {
  auto room = co_await queue->reserve(nullptr);
  co_return room.has_value();
}

// A full queue makes the next record wait for room, which the first settled record gives back; a
// record put back after a retryable failure keeps its room.
TEST(TraceUploadQueue, AFullQueueMakesTheNextRecordWaitUntilOneIsSettled) {
  TestIo io;
  auto queue = std::make_shared<TraceUploadQueue>(io.executor());
  for (int i = 0; i < 512; ++i) queue->push_back(record());
  std::future<bool> waiting = io.spawn(room_reserved(queue));
  auto retried = queue->take_front_or_stop();
  EXPECT_FALSE(queue->settle_upload(nullptr, std::move(*retried), ObservationUploadResult::transient("later")));
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(queue->size(), 512u);
  EXPECT_TRUE(queue->settle_upload(nullptr, *queue->take_front_or_stop(), ObservationUploadResult::accepted()));
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(queue->dropped(), 0u);
}

TEST(TraceUploadQueue, SettlingResults) {
  TestIo io;
  Reports reports;
  TraceUploadQueue queue(io.executor());
  for (int i = 0; i < 511; ++i) queue.push_back(record());
  const auto retried = record();
  EXPECT_FALSE(
      queue.settle_upload(nullptr, {retried, *queue.try_reserve()}, ObservationUploadResult::transient("later")));
  EXPECT_EQ(queue.size(), 512u);
  EXPECT_EQ(queue.take_front_or_stop()->record.request_id, retried.request_id);  // back at the front

  EXPECT_TRUE(queue.settle_upload(reports.observer(), {retried, {}}, ObservationUploadResult::permanent("refused")));
  EXPECT_EQ(queue.rejected(), 1u);
  const auto events = reports.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].state, gateway::RelayStatus::degraded);
  EXPECT_EQ(events[0].message, rejection(retried, "refused"));
  EXPECT_TRUE(queue.settle_upload(nullptr, *queue.take_front_or_stop(), ObservationUploadResult::accepted()));
  EXPECT_EQ(queue.size(), 510u);
  EXPECT_TRUE(queue.try_reserve());
}

TEST(TraceUploadQueue, OneWorkerAtATimeAndNoneForAnEmptyQueue) {
  TestIo io;
  auto queue = std::make_shared<TraceUploadQueue>(io.executor());
  EXPECT_FALSE(queue->begin_flush());
  EXPECT_FALSE(queue->flushing());
  queue->push_back(record());
  std::atomic<int> started{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 64; ++i) callers.emplace_back([&] { started += queue->begin_flush() ? 1 : 0; });
  for (auto& t : callers) t.join();
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(queue->flushing());
  EXPECT_TRUE(queue->take_front_or_stop());
  EXPECT_FALSE(queue->take_front_or_stop());  // empty: the worker stops here
  EXPECT_FALSE(queue->flushing());
}

struct UploadFixture : ::testing::Test {
  TestIo io;
  ObservationServer server{io};
  async::ManualClock clock;
  TraceUploadQueueRef queue = std::make_shared<TraceUploadQueue>(io.executor(), clock);
  TraceUploadPermitsRef permits = std::make_shared<TraceUploadPermits>(TRACE_UPLOAD_PERMITS);
  Reports reports;
  gateway::StatusObserverRef observer = reports.observer();

  ~UploadFixture() override {
    permits->close();
    clock.advance(1h);
    eventually([&] { return !queue->flushing(); });
  }

  ControlClient client() { return make_client(io, server.address()); }

  // Waits for the worker's pause and returns its length; then lets it pass.
  std::chrono::milliseconds next_pause() {
    if (!clock.wait_for_sleepers(1)) return -1ms;
    const auto pause =
        std::chrono::duration_cast<std::chrono::milliseconds>(*clock.next_deadline() - clock.steady_now());
    clock.advance(pause);
    return pause;
  }
};

TEST_F(UploadFixture, HandOffUploadsAtOnceWhenAPermitIsFree) {
  const auto r = record();
  io.run(hand_off_trace_observations({r, *queue->try_reserve()}, client(), queue, permits, observer));
  EXPECT_EQ(server.seen(), std::vector<std::string>{r.request_id.to_string()});
  EXPECT_EQ(queue->size(), 0u);
  server.script({503});
  io.run(hand_off_trace_observations({record(), *queue->try_reserve()}, client(), queue, permits, observer));
  EXPECT_EQ(queue->size(), 1u);  // transient: left for the worker
}

TEST_F(UploadFixture, WithAllPermitsTakenTheRecordIsQueuedAndOneWorkerStarts) {
  std::vector<async::Semaphore::Permit> taken;
  for (std::size_t i = 0; i < TRACE_UPLOAD_PERMITS; ++i) taken.push_back(*permits->try_acquire());
  const auto r = record();
  io.run(hand_off_trace_observations({r, *queue->try_reserve()}, client(), queue, permits, observer));
  EXPECT_TRUE(server.seen().empty());
  EXPECT_EQ(queue->size(), 1u);
  schedule_trace_flush(client(), queue, permits, observer);
  schedule_trace_flush(client(), queue, permits, observer);
  EXPECT_TRUE(queue->flushing());
  taken.clear();
  ASSERT_TRUE(eventually([&] { return !queue->flushing(); }));
  EXPECT_EQ(server.seen(), std::vector<std::string>{r.request_id.to_string()});
}

TEST_F(UploadFixture, RetryableFailuresBackOffAndThePauseResets) {
  server.script({503, 503, 503, 200, 503});
  const auto a = record();
  const auto b = record();
  queue->push_back(a);
  queue->push_back(b);
  schedule_trace_flush(client(), queue, permits, observer);
  EXPECT_EQ(next_pause(), 250ms);
  EXPECT_EQ(next_pause(), 500ms);
  EXPECT_EQ(next_pause(), 1000ms);
  EXPECT_EQ(next_pause(), 250ms);  // a accepted, b refused once: the pause started over
  ASSERT_TRUE(eventually([&] { return !queue->flushing(); }));
  const auto ida = a.request_id.to_string();
  const auto idb = b.request_id.to_string();
  EXPECT_EQ(server.seen(), (std::vector<std::string>{ida, ida, ida, ida, idb, idb}));
  EXPECT_TRUE(reports.taken().empty());
}

TEST_F(UploadFixture, AnUnreachableServerIsRetriedEvery5SecondsAtMost) {
  std::string address;
  {
    ObservationServer gone(io);
    address = gone.address();
  }
  queue->push_back(record());
  schedule_trace_flush(make_client(io, address), queue, permits, observer);
  for (auto expected : {250ms, 500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms}) EXPECT_EQ(next_pause(), expected);
  EXPECT_TRUE(queue->flushing());
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(queue->size(), 1u);  // put back before each pause
}

// An upload that went through meanwhile (an invocation's own) ends the worker's pause: the Server
// takes them again, and the queue is emptied now rather than after up to 5 s.
TEST_F(UploadFixture, AnAcceptedUploadEndsTheWorkersPause) {
  server.script({503, 503, 503, 503, 503});
  queue->push_back(record());
  schedule_trace_flush(client(), queue, permits, observer);
  for (auto expected : {250ms, 500ms, 1000ms, 2000ms}) EXPECT_EQ(next_pause(), expected);
  ASSERT_TRUE(clock.wait_for_sleepers(1));  // the 4 s pause after the fifth refusal
  EXPECT_EQ(server.seen().size(), 5u);
  io.run(hand_off_trace_observations({record(), *queue->try_reserve()}, client(), queue, permits, observer));
  ASSERT_TRUE(eventually([&] { return !queue->flushing(); }));
  EXPECT_EQ(server.seen().size(), 7u);
  EXPECT_EQ(queue->size(), 0u);
}

TEST_F(UploadFixture, RefusedAndInvalidRecordsAreReportedAndTheNextFollowsAtOnce) {
  server.script({400});
  const auto refused = record();
  const auto empty = record_with_events(0);
  const auto oversized = record_with_events(33);
  const auto last = record();
  for (const auto& r : {refused, empty, oversized, last}) queue->push_back(r);
  schedule_trace_flush(client(), queue, permits, observer);
  ASSERT_TRUE(eventually([&] { return !queue->flushing(); }));
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(server.seen(), (std::vector<std::string>{refused.request_id.to_string(), last.request_id.to_string()}));
  const auto events = reports.taken();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message, rejection(refused, "server rejected runtime trace observation upload (HTTP 400)"));
  for (const auto& [event, r] : {std::pair{events[1], empty}, std::pair{events[2], oversized}}) {
    const auto invalid = telemetry::validate_trace_telemetry_upload(r.events, 0, std::nullopt, std::nullopt);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(event.state, gateway::RelayStatus::degraded);
    EXPECT_EQ(event.message, rejection(r, invalid.error()));
  }
  EXPECT_EQ(queue->rejected(), 3u);
}

TEST_F(UploadFixture, ARecordPutBackIsTheNextTried) {
  server.script({503});
  std::vector<TraceObservationRecord> records{record(), record(), record()};
  for (const auto& r : records) queue->push_back(r);
  schedule_trace_flush(client(), queue, permits, observer);
  EXPECT_EQ(next_pause(), 250ms);
  ASSERT_TRUE(eventually([&] { return !queue->flushing(); }));
  std::vector<std::string> expected{records[0].request_id.to_string()};
  for (const auto& r : records) expected.push_back(r.request_id.to_string());
  EXPECT_EQ(server.seen(), expected);
}

}  // namespace trace_upload_worker_test
}  // namespace wexo::control
