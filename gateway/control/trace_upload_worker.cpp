#include "gateway/control/trace_upload_worker.hpp"

#include <algorithm>

namespace wexo::control {

namespace {

asio::awaitable<void> upload_until_empty(const ControlClient& client, const TraceUploadQueueRef& queue,
                                         const TraceUploadPermitsRef& permits,
                                         const gateway::StatusObserverRef& observer) {
  std::chrono::milliseconds pause = TRACE_UPLOAD_FIRST_PAUSE;
  while (true) {
    auto permit = co_await permits->acquire();
    if (!permit) {
      queue->end_flush();
      co_return;
    }
    auto entry = queue->take_front_or_stop();
    if (!entry) co_return;
    auto upload = client.upload_runtime_trace_observations(entry->record);
    const ObservationUploadResult result = co_await std::move(upload);
    permit->release();
    if (queue->settle_upload(observer, std::move(*entry), result)) {
      pause = TRACE_UPLOAD_FIRST_PAUSE;
      continue;
    }
    auto pausing = queue->back_off(pause);
    co_await std::move(pausing);
    pause = std::min(pause * 2, TRACE_UPLOAD_LONGEST_PAUSE);
  }
}

}  // namespace

asio::awaitable<void> run_trace_upload_worker(ControlClient client, TraceUploadQueueRef queue,
                                              TraceUploadPermitsRef permits, gateway::StatusObserverRef observer) {
  try {
    co_await upload_until_empty(client, queue, permits, observer);
  } catch (...) {
    queue->end_flush();  // stopped from outside: a later schedule starts a new worker
  }
}

}  // namespace wexo::control
