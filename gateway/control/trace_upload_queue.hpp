#pragma once
// TraceUploadQueue: the trace observation records waiting for upload, shared by every relay
// session, invocation and the one upload worker of a gateway run (at most 512 records, oldest
// first; the oldest is evicted when full). Uploads, whoever makes them, hold one of the run's four
// trace upload permits.
//
//   co_await hand_off_trace_observations(record, client, queue, permits, observer);  // try at once
//   schedule_trace_flush(client, queue, permits, observer);                          // worker if needed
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

class TraceUploadQueue {
 public:
  explicit TraceUploadQueue(asio::any_io_executor executor, async::Clock& clock = async::SystemClock::instance());

  // Appended at the back; with 512 queued the oldest is evicted first (counted as dropped).
  void push_back(TraceObservationRecord record);
  // Applies one upload result: accepted (dropped, true), permanent (reported as rejected, dropped,
  // true), transient (back at the front, or dropped and counted when 512 are queued; false).
  bool settle_upload(const gateway::StatusObserverRef& observer, TraceObservationRecord record,
                     const ObservationUploadResult& result);

  // For the worker: the front record; none when the queue is empty, and then the flushing flag is
  // cleared in the same step.
  std::optional<TraceObservationRecord> take_front_or_stop();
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
  mutable std::mutex mutex_;
  std::deque<TraceObservationRecord> records_;
  std::uint64_t rejected_ = 0;
  std::uint64_t dropped_ = 0;
  bool flushing_ = false;
};

using TraceUploadQueueRef = std::shared_ptr<TraceUploadQueue>;

// Counts the record as rejected and reports Degraded "Trace telemetry for invocation <id> was
// rejected and dropped: <error>".
void note_rejected_trace_observation(TraceUploadQueue& queue, const gateway::StatusObserverRef& observer,
                                     const Uuid& request_id, std::string_view error);

// Uploads at once when a permit is free (a transient failure queues the record, a permanent one
// reports it); queues it otherwise.
asio::awaitable<void> hand_off_trace_observations(TraceObservationRecord record, const ControlClient& client,
                                                  const TraceUploadQueueRef& queue,
                                                  const TraceUploadPermitsRef& permits,
                                                  const gateway::StatusObserverRef& observer);

// Starts the upload worker on the queue's executor when none runs and records are queued. Never
// waits.
void schedule_trace_flush(const ControlClient& client, const TraceUploadQueueRef& queue,
                          const TraceUploadPermitsRef& permits, const gateway::StatusObserverRef& observer);

}  // namespace wexo::control
