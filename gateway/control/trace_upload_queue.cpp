#include "gateway/control/trace_upload_queue.hpp"

#include "gateway/control/trace_upload_worker.hpp"
#include "gateway/relay/console_output.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <limits>

namespace wexo::control {
namespace {

void count(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

}  // namespace

TraceUploadQueue::TraceUploadQueue(asio::any_io_executor executor, async::Clock& clock)
    : executor_(std::move(executor)),
      clock_(clock),
      room_(std::make_shared<async::Semaphore>(TRACE_UPLOAD_QUEUE_CAPACITY)) {}

std::optional<TraceUploadSlot> TraceUploadQueue::try_reserve() { return room_->try_acquire(); }

asio::awaitable<std::optional<TraceUploadSlot>> TraceUploadQueue::reserve() { return room_->acquire(); }

void TraceUploadQueue::push_back(TraceUploadEntry entry) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(entry));
}

bool TraceUploadQueue::push_back(TraceObservationRecord record) {
  std::optional<TraceUploadSlot> slot = room_->try_acquire();
  if (!slot) {
    std::lock_guard lock(mutex_);
    count(dropped_);
    return false;
  }
  push_back(TraceUploadEntry{std::move(record), std::move(*slot)});
  return true;
}

bool TraceUploadQueue::settle_upload(const gateway::StatusObserverRef& observer, TraceUploadEntry entry,
                                     const ObservationUploadResult& result) {
  switch (result.kind) {
    case ObservationUploadResult::Kind::accepted: return true;
    case ObservationUploadResult::Kind::permanent:
      note_rejected_trace_observation(*this, observer, entry.record.request_id, result.message);
      return true;
    case ObservationUploadResult::Kind::transient: break;
  }
  std::lock_guard lock(mutex_);
  records_.push_front(std::move(entry));
  return false;
}

std::optional<TraceUploadEntry> TraceUploadQueue::take_front_or_stop() {
  std::lock_guard lock(mutex_);
  if (records_.empty()) {
    flushing_ = false;
    return std::nullopt;
  }
  TraceUploadEntry entry = std::move(records_.front());
  records_.pop_front();
  return entry;
}

bool TraceUploadQueue::begin_flush() {
  std::lock_guard lock(mutex_);
  if (flushing_ || records_.empty()) return false;
  flushing_ = true;
  return true;
}

void TraceUploadQueue::end_flush() {
  std::lock_guard lock(mutex_);
  flushing_ = false;
}

void TraceUploadQueue::count_rejected() {
  std::lock_guard lock(mutex_);
  count(rejected_);
}

std::uint64_t TraceUploadQueue::rejected() const {
  std::lock_guard lock(mutex_);
  return rejected_;
}

std::uint64_t TraceUploadQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::size_t TraceUploadQueue::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

bool TraceUploadQueue::flushing() const {
  std::lock_guard lock(mutex_);
  return flushing_;
}

void note_rejected_trace_observation(TraceUploadQueue& queue, const gateway::StatusObserverRef& observer,
                                     const Uuid& request_id, std::string_view error) {
  queue.count_rejected();
  if (!observer) return;
  gateway::report_gateway_status(observer, gateway::RelayStatus::degraded,
                                 "Trace telemetry for invocation " + request_id.to_string() +
                                     " was rejected and dropped: " + std::string(error));
}

void note_dropped_trace_observation(const gateway::StatusObserverRef& observer, const Uuid& request_id) {
  if (!observer) return;
  gateway::report_gateway_status(observer, gateway::RelayStatus::degraded,
                                 "Trace telemetry for invocation " + request_id.to_string() +
                                     " was dropped: the trace upload queue is full");
}

asio::awaitable<void> hand_off_trace_observations(TraceUploadEntry entry, const ControlClient& client,
                                                  const TraceUploadQueueRef& queue,
                                                  const TraceUploadPermitsRef& permits,
                                                  const gateway::StatusObserverRef& observer) {
  auto permit = permits->try_acquire();
  if (!permit) {
    queue->push_back(std::move(entry));
    co_return;
  }
  auto upload = client.upload_runtime_trace_observations(entry.record);
  const ObservationUploadResult result = co_await std::move(upload);
  switch (result.kind) {
    case ObservationUploadResult::Kind::accepted: break;
    case ObservationUploadResult::Kind::transient: queue->push_back(std::move(entry)); break;
    case ObservationUploadResult::Kind::permanent:
      note_rejected_trace_observation(*queue, observer, entry.record.request_id, result.message);
      break;
  }
}

void schedule_trace_flush(const ControlClient& client, const TraceUploadQueueRef& queue,
                          const TraceUploadPermitsRef& permits, const gateway::StatusObserverRef& observer) {
  if (!queue->begin_flush()) return;
  asio::co_spawn(queue->executor(), run_trace_upload_worker(client, queue, permits, observer), asio::detached);
}

}  // namespace wexo::control
