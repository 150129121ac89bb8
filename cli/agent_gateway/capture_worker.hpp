#pragma once
// The capture worker of one connection attempt of the Agent Gateway: it drains the relay's
// capture queue, shows the captured input and output summaries on the terminal UI and hands every
// capture to the capture corpus of the optimization panel.
//
//   gateway::CaptureQueue captures(kCaptureQueueCapacity);
//   auto worker = TaskHandle::spawn(executor, run_capture_worker(shared.capture_corpus, captures, events));
//   captures.close();   // the worker ends once it has taken what is queued

#include <cstddef>
#include <memory>
#include <optional>

#include "cli/monitor/capture_corpus.hpp"
#include "cli/monitor/monitor_event_queue.hpp"
#include "common/async/awaitable.hpp"
#include "gateway/relay/capture_queue.hpp"

namespace wexo::cli {

inline constexpr std::size_t kCaptureQueueCapacity = 4;

// The corpus's message for one capture record: a start as Begin (the binding as the agent
// attributes, the input as the request, the time-out as the replay's), an end as Complete (failed
// unless the invocation completed), a cancellation as Cancel.
CaptureMessage capture_message_of(const gateway::CaptureRecord& record);

// The root summaries event of one capture record: a start gives the input's bounded summary as
// input, an end with an output its bounded summary as output; an end without output and a
// cancellation give none.
std::optional<MonitorEvent> capture_summary_event(const gateway::CaptureRecord& record);

// Until the queue is closed and empty: for each record its summary event (when `events` is given
// and there is one), then the corpus's admit_completed, whatever the record.
asio::awaitable<void> run_capture_worker(std::shared_ptr<CaptureCorpus> corpus, gateway::CaptureQueue captures,
                                         std::optional<MonitorEventQueue::Sender> events);

}  // namespace wexo::cli
