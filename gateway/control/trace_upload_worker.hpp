#pragma once
// The trace upload worker: empties a TraceUploadQueue one record at a time, each upload holding one
// trace upload permit; after a retryable failure it pauses 250 ms, then twice as long each time up
// to 5 s; any other result sets the pause back to 250 ms. A pause ends early when an upload (an
// invocation's own) went through meanwhile: the Server takes them again. It ends (clearing the queue's flushing
// flag) once the queue is empty, or when the permits are closed. Started by schedule_trace_flush.

#include "gateway/control/trace_upload_queue.hpp"

#include <chrono>

namespace wexo::control {

inline constexpr std::chrono::milliseconds TRACE_UPLOAD_FIRST_PAUSE{250};
inline constexpr std::chrono::milliseconds TRACE_UPLOAD_LONGEST_PAUSE{5000};

asio::awaitable<void> run_trace_upload_worker(ControlClient client, TraceUploadQueueRef queue,
                                              TraceUploadPermitsRef permits, gateway::StatusObserverRef observer);

}  // namespace wexo::control
