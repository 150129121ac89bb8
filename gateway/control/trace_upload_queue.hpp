#pragma once
// TraceUploadQueue: the trace observation records waiting for upload, shared by every relay
// session, invocation and the one upload worker of a gateway run, oldest first. It has room for 512
// records: a record takes its room (a TraceUploadSlot) before its invocation answers, keeps it while
// queued, uploaded or put back after a retryable failure, and gives it back once the Server took it
// or refused it for good. With no room left, an invocation waits for some, at most
// TRACE_UPLOAD_ROOM_WAIT: while the Server takes uploads more slowly than the calls come, the calls
// slow down to the pace of the uploads instead of losing records. When no room came in that time
// the uploads are failing: the oldest queued record is dropped (counted) and its room handed on, and
// the queue is *dropping*: from then on no invocation waits, each new record takes the room of the
// oldest one, until the Server takes an upload again. Starting and ending to drop are logged once
// each and reported to the status observer (Degraded with the count, given again with the new count
// at most once a second, then Connected); the worker's
// back-off ends early when an upload went through. A record that cannot wait at all (a rejection
// delivered on the spot) is dropped and counted when there is no room.
// Uploads, whoever makes them, hold one of the run's four trace upload permits.
//
//   auto room = co_await queue->reserve(observer);                           // before answering
//   co_await hand_off_trace_observations({record, std::move(*room)}, client, queue, permits, observer);
//   schedule_trace_flush(client, queue, permits, observer);                 // worker if needed
//
// The queue's mutex is held only for list and counter steps, never across an upload or a call to
// the observer. The queue also holds the executor and the clock its workers run on.

#include "common/async/clock.hpp"
#include "common/async/notify.hpp"
#include "common/async/semaphore.hpp"
#include "gateway/control/control_client.hpp"
#include "gateway/control/upload_records.hpp"
#include "gateway/relay/status_observer.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::control {

using TraceObservationRecord = UploadRuntimeTraceObservations;

inline constexpr std::size_t TRACE_UPLOAD_QUEUE_CAPACITY = 512;
inline constexpr std::size_t TRACE_UPLOAD_PERMITS = 4;
// The longest an invocation waits for room. A Server that takes uploads frees some far sooner: four
// uploads are in flight, each bounded at 2 s, and one takes milliseconds when all is well. A second
// without any is a Server that does not take them, and stays short against a caller's deadline.
inline constexpr std::chrono::milliseconds TRACE_UPLOAD_ROOM_WAIT{1000};
// While dropping, the Degraded report with the count is given again at most this often: on a drop,
// or on a retry of the worker once the drops have stopped.
inline constexpr std::chrono::milliseconds TRACE_UPLOAD_DROP_REPORT_INTERVAL{1000};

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

  // Room for one record, at once when there is some. reserve() otherwise waits for a record to leave,
  // at most TRACE_UPLOAD_ROOM_WAIT and not at all while dropping; then the oldest queued record is
  // dropped and its room taken. None only when no record is queued to give its room (all of it is
  // held by uploads in flight or answers under way).
  std::optional<TraceUploadSlot> try_reserve();
  asio::awaitable<std::optional<TraceUploadSlot>> reserve(const gateway::StatusObserverRef& observer);

  // Appended at the back, in the room it holds.
  void push_back(TraceUploadEntry entry);
  // A record without room of its own: appended when there is room, else dropped and counted (false;
  // the queue is dropping from then on).
  bool push_back(TraceObservationRecord record, const gateway::StatusObserverRef& observer = nullptr);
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

  // An upload the Server took: ends dropping (logged, reported Connected) and ends the worker's
  // back-off.
  void note_accepted(const gateway::StatusObserverRef& observer);
  // The worker's back-off after a retryable failure: `pause`, or less once an upload was accepted.
  asio::awaitable<void> back_off(std::chrono::milliseconds pause);

  void count_rejected();
  std::uint64_t rejected() const;
  std::uint64_t dropped() const;
  std::size_t size() const;
  bool flushing() const;
  bool dropping() const;
  // While dropping: the Degraded text with the count so far.
  std::optional<std::string> degraded_text() const;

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
  bool dropping_ = false;
  async::Clock::steady_time last_drop_report_{};
  std::uint64_t reported_dropped_ = 0;
  std::atomic<std::uint64_t> accepted_{0};
  async::Notify accepted_changed_;

  // Counts one dropped record and enters dropping; the report to give, if one is due.
  std::optional<std::string> count_dropped_locked();
  // While dropping, the Degraded text when the count changed since the last report and that was at
  // least TRACE_UPLOAD_DROP_REPORT_INTERVAL ago (`first`: at once).
  std::optional<std::string> drop_report_locked(bool first);
  // Drops the oldest queued record and hands its room on; none when nothing is queued.
  std::optional<TraceUploadSlot> drop_oldest(const gateway::StatusObserverRef& observer);
};

using TraceUploadQueueRef = std::shared_ptr<TraceUploadQueue>;

// Counts the record as rejected and reports Degraded "Trace telemetry for invocation <id> was
// rejected and dropped: <error>".
void note_rejected_trace_observation(TraceUploadQueue& queue, const gateway::StatusObserverRef& observer,
                                     const Uuid& request_id, std::string_view error);

// The Degraded text while dropping: "Trace uploads are failing: <n> trace record(s) dropped from the
// full upload queue".
std::string trace_records_dropped_text(std::uint64_t dropped);

// The status the session reports when all else is well: Degraded with the dropping text while the
// queue drops records, else Connected.
void report_connected_unless_dropping(const gateway::StatusObserverRef& observer, const TraceUploadQueue* queue);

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
