#include "gateway/control/trace_upload_queue.hpp"

#include "common/async/timeout.hpp"
#include "common/log/log.hpp"
#include "gateway/control/trace_upload_worker.hpp"
#include "gateway/relay/console_output.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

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

asio::awaitable<std::optional<TraceUploadSlot>> TraceUploadQueue::reserve(const gateway::StatusObserverRef& observer) {
  if (auto room = room_->try_acquire()) co_return std::move(room);
  if (!dropping()) {
    auto waiting = async::with_timeout(clock_, TRACE_UPLOAD_ROOM_WAIT, room_->acquire());
    auto room = co_await std::move(waiting);
    if (room && *room) co_return std::move(*room);
  }
  co_return drop_oldest(observer);
}

std::optional<std::string> TraceUploadQueue::count_dropped_locked() {
  count(dropped_);
  if (!dropping_) {
    dropping_ = true;
    log::gateway().warn(
        "Trace uploads are failing: the trace upload queue is full ({} records); its oldest records are dropped "
        "until the Server takes uploads again",
        TRACE_UPLOAD_QUEUE_CAPACITY);
    return drop_report_locked(true);
  }
  return drop_report_locked(false);
}

std::optional<std::string> TraceUploadQueue::drop_report_locked(bool first) {
  const auto now = clock_.steady_now();
  if (!first &&
      (!dropping_ || reported_dropped_ == dropped_ || now - last_drop_report_ < TRACE_UPLOAD_DROP_REPORT_INTERVAL)) {
    return std::nullopt;
  }
  last_drop_report_ = now;
  reported_dropped_ = dropped_;
  return trace_records_dropped_text(dropped_);
}

std::optional<TraceUploadSlot> TraceUploadQueue::drop_oldest(const gateway::StatusObserverRef& observer) {
  std::optional<TraceUploadEntry> oldest;
  std::optional<std::string> report;
  {
    std::lock_guard lock(mutex_);
    if (records_.empty()) return std::nullopt;
    oldest.emplace(std::move(records_.front()));
    records_.pop_front();
    report = count_dropped_locked();
  }
  if (report) gateway::report_gateway_status(observer, gateway::RelayStatus::degraded, std::move(*report));
  return std::move(oldest->slot);
}

void TraceUploadQueue::push_back(TraceUploadEntry entry) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(entry));
}

bool TraceUploadQueue::push_back(TraceObservationRecord record, const gateway::StatusObserverRef& observer) {
  std::optional<TraceUploadSlot> slot = room_->try_acquire();
  if (!slot) {
    std::optional<std::string> report;
    {
      std::lock_guard lock(mutex_);
      report = count_dropped_locked();
    }
    if (report) gateway::report_gateway_status(observer, gateway::RelayStatus::degraded, std::move(*report));
    return false;
  }
  push_back(TraceUploadEntry{std::move(record), std::move(*slot)});
  return true;
}

void TraceUploadQueue::note_accepted(const gateway::StatusObserverRef& observer) {
  std::uint64_t dropped = 0;
  bool recovered = false;
  {
    std::lock_guard lock(mutex_);
    recovered = std::exchange(dropping_, false);
    dropped = dropped_;
  }
  accepted_.fetch_add(1, std::memory_order_release);
  accepted_changed_.notify();
  if (!recovered) return;
  log::gateway().info("Trace uploads work again; {} trace records were dropped while they failed", dropped);
  gateway::report_gateway_status(observer, gateway::RelayStatus::connected, {});
}

asio::awaitable<void> TraceUploadQueue::back_off(std::chrono::milliseconds pause) {
  const std::uint64_t seen = accepted_.load(std::memory_order_acquire);
  auto waiting = async::with_timeout(clock_, pause, accepted_changed_.wait_until([this, seen] {
    return accepted_.load(std::memory_order_acquire) != seen;
  }));
  (void)co_await std::move(waiting);
}

bool TraceUploadQueue::settle_upload(const gateway::StatusObserverRef& observer, TraceUploadEntry entry,
                                     const ObservationUploadResult& result) {
  switch (result.kind) {
    case ObservationUploadResult::Kind::accepted: note_accepted(observer); return true;
    case ObservationUploadResult::Kind::permanent:
      note_rejected_trace_observation(*this, observer, entry.record.request_id, result.message);
      return true;
    case ObservationUploadResult::Kind::transient: break;
  }
  std::optional<std::string> report;
  {
    std::lock_guard lock(mutex_);
    records_.push_front(std::move(entry));
    // The worker's retries bring the count up to date once the records have stopped coming.
    report = drop_report_locked(false);
  }
  if (report) gateway::report_gateway_status(observer, gateway::RelayStatus::degraded, std::move(*report));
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

bool TraceUploadQueue::dropping() const {
  std::lock_guard lock(mutex_);
  return dropping_;
}

std::optional<std::string> TraceUploadQueue::degraded_text() const {
  std::lock_guard lock(mutex_);
  if (!dropping_) return std::nullopt;
  return trace_records_dropped_text(dropped_);
}

std::string trace_records_dropped_text(std::uint64_t dropped) {
  return fmt::format("Trace uploads are failing: {} trace record{} dropped from the full upload queue", dropped,
                     dropped == 1 ? "" : "s");
}

void report_connected_unless_dropping(const gateway::StatusObserverRef& observer, const TraceUploadQueue* queue) {
  if (queue) {
    if (auto text = queue->degraded_text()) {
      gateway::report_gateway_status(observer, gateway::RelayStatus::degraded, std::move(*text));
      return;
    }
  }
  gateway::report_gateway_status(observer, gateway::RelayStatus::connected, {});
}

void note_rejected_trace_observation(TraceUploadQueue& queue, const gateway::StatusObserverRef& observer,
                                     const Uuid& request_id, std::string_view error) {
  queue.count_rejected();
  if (!observer) return;
  gateway::report_gateway_status(observer, gateway::RelayStatus::degraded,
                                 "Trace telemetry for invocation " + request_id.to_string() +
                                     " was rejected and dropped: " + std::string(error));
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
    case ObservationUploadResult::Kind::accepted: queue->note_accepted(observer); break;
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
