#pragma once
// TraceUploadQueue: the trace observation records waiting for upload, shared by every relay
// session, invocation and the one upload worker of a gateway run, oldest first. It has room for 512
// records: a record takes its room (a TraceUploadSlot) before its invocation answers, keeps it while
// queued, uploaded or put back after a retryable failure, and gives it back once the Server took it
// or refused it for good. With no room left, an invocation waits for some before it answers: the
// calls slow down to the pace of the uploads instead of losing records. Only a record that cannot
// wait (a rejection delivered on the spot) is dropped when there is no room, counted and reported.
// Uploads, whoever makes them, hold one of the run's four trace upload permits.
//
//   auto room = co_await queue->reserve();                                  // before answering
//   co_await hand_off_trace_observations({record, std::move(*room)}, client, queue, permits, observer);
//   schedule_trace_flush(client, queue, permits, observer);                 // worker if needed
//
// The queue's mutex is held only for list and counter steps, never across an upload or a call to
// the observer. The queue also holds the executor and the clock its workers run on.

#include "common/async/clock.hpp"
#include "common/async/semaphore.hpp"
#include "gateway/control/control_client.hpp"
#include "gateway/control/upload_records.hpp"
#include "gateway/relay/status_observer.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace wexo::control {

using TraceObservationRecord = UploadRuntimeTraceObservations;

inline constexpr std::size_t TRACE_UPLOAD_QUEUE_CAPACITY = 512;
inline constexpr std::size_t TRACE_UPLOAD_PERMITS = 4;

using TraceUploadPermits = async::Semaphore;
using TraceUploadPermitsRef = std::shared_ptr<TraceUploadPermits>;
// The room of one record in the queue, given back when destroyed.
using TraceUploadSlot = async::Semaphore::Permit;

// A record and its room.
struct TraceUploadEntry {
  TraceObservationRecord record;
  TraceUploadSlot slot;
};

class TraceUploadQueue {
 public:
  explicit TraceUploadQueue(asio::any_io_executor executor, async::Clock& clock = async::SystemClock::instance());

  // Room for one record: at once when there is some, else waits until a record leaves.
  std::optional<TraceUploadSlot> try_reserve();
  asio::awaitable<std::optional<TraceUploadSlot>> reserve();

  // Appended at the back, in the room it holds.
  void push_back(TraceUploadEntry entry);
  // A record without room of its own: appended when there is room, else dropped and counted (false).
  bool push_back(TraceObservationRecord record);
  // Applies one upload result: accepted (dropped, true), permanent (reported as rejected, dropped,
  // true), transient (back at the front in its own room; false).
  bool settle_upload(const gateway::StatusObserverRef& observer, TraceUploadEntry entry,
                     const ObservationUploadResult& result);

  // For the worker: the front record; none when the queue is empty, and then the flushing flag is
  // cleared in the same step.
  std::optional<TraceUploadEntry> take_front_or_stop();
  // Sets the flushing flag when it is clear and records are queued; true when it did.
  bool begin_flush();
  void end_flush();

  void count_rejected();
  std::uint64_t rejected() const;
  std::uint64_t dropped() const;
  std::size_t size() const;
  bool flushing() const;

  const asio::any_io_executor& executor() const { return executor_; }
  async::Clock& clock() const { return clock_; }

 private:
  asio::any_io_executor executor_;
  async::Clock& clock_;
  std::shared_ptr<async::Semaphore> room_;
  mutable std::mutex mutex_;
  std::deque<TraceUploadEntry> records_;
  std::uint64_t rejected_ = 0;
  std::uint64_t dropped_ = 0;
  bool flushing_ = false;
};

using TraceUploadQueueRef = std::shared_ptr<TraceUploadQueue>;

// Counts the record as rejected and reports Degraded "Trace telemetry for invocation <id> was
// rejected and dropped: <error>".
void note_rejected_trace_observation(TraceUploadQueue& queue, const gateway::StatusObserverRef& observer,
                                     const Uuid& request_id, std::string_view error);

// For a record push_back dropped: reports Degraded "Trace telemetry for invocation <id> was dropped:
// the trace upload queue is full".
void note_dropped_trace_observation(const gateway::StatusObserverRef& observer, const Uuid& request_id);

// Uploads at once when a permit is free (a transient failure queues the record, a permanent one
// reports it); queues it otherwise.
asio::awaitable<void> hand_off_trace_observations(TraceUploadEntry entry, const ControlClient& client,
                                                  const TraceUploadQueueRef& queue,
                                                  const TraceUploadPermitsRef& permits,
                                                  const gateway::StatusObserverRef& observer);

// Starts the upload worker on the queue's executor when none runs and records are queued. Never
// waits.
void schedule_trace_flush(const ControlClient& client, const TraceUploadQueueRef& queue,
                          const TraceUploadPermitsRef& permits, const gateway::StatusObserverRef& observer);

}  // namespace wexo::control
