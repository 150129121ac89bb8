/*
 * Builds the context an invocation task runs in and lets the test see what the task leaves behind.
 * A test takes a context from the harness, starts its task with it, answers outbound messages
 * through write_next, and then reads the status events and trace records. Waiting uses real time,
 * while the context's start time comes from the manual clock.
 */
#pragma once
// A relay session's surroundings for invocation task tests: the outbound queue with a writer the
// test drives, a status observer that records, a capture queue, a trace upload queue whose permits
// are closed (so every record stays queued for inspection), and a manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "gateway/relay/invocation_context.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::gateway::testing {

using namespace std::chrono_literals;

struct StatusLog {
  std::mutex mutex;
  std::vector<GatewayStatusEvent> events;

  // The observer holds a plain pointer to this log, so the log must outlive each observer it gave
  // out. Events are added under the mutex, since they may come from another thread.
  StatusObserverRef observer() {
    return std::make_shared<const GatewayStatusObserver>([this](const GatewayStatusEvent& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    });
  }
  template <class T>
  std::vector<T> all() {
    // Copies the matching events while holding the lock, so the caller can go through them while
    // more arrive.
    std::lock_guard lock(mutex);
    std::vector<T> out;
    for (const auto& e : events) {
      if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
  }
};

template <class Done>
inline bool eventually(Done done, std::chrono::milliseconds limit = 10s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds even with a limit
  // of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Members are built in the order they are declared: the trace queue and the client need io, and
// the observer needs status.
struct InvocationHarness {
  wexo::testing::TestIo io;
  async::ManualClock clock;
  OutboundQueue output{OUTBOUND_QUEUE_CAPACITY};
  control::TraceUploadQueueRef trace_queue = std::make_shared<control::TraceUploadQueue>(io.executor(), clock);
  control::TraceUploadPermitsRef trace_permits = std::make_shared<control::TraceUploadPermits>(4);
  StatusLog status;
  StatusObserverRef observer = status.observer();
  CaptureQueue capture{8};
  control::ControlClient client =
      control::ControlClient::create(io.executor(), "http://127.0.0.1:9", "device-token", std::nullopt).value();

  InvocationHarness() { trace_permits->close(); }

  // The context points at the harness's clock, so it must not outlive the harness. Each call makes
  // a new recorder and binding id, and a new request id unless one is given.
  InvocationContext context(Uuid request_id = Uuid::new_v4()) {
    InvocationContext c{.capability = "chat",
                        .provider_key = "local",
                        .control_client = client,
                        .clock = &clock,
                        .started = clock.steady_now(),
                        .output = output,
                        .recorder = std::make_shared<telemetry::InvocationTelemetryRecorder>(
                            telemetry::TraceInvocationStarted{"local", "chat", "m"}),
                        .trace_queue = trace_queue,
                        .trace_permits = trace_permits,
                        .observer = observer,
                        .capture = CaptureSink{capture, 77},
                        .request_id = request_id,
                        .binding_id = Uuid::new_v4(),
                        .permit = std::nullopt};
    return c;
  }

  // The writer: the next queued item, waited for in real time; acknowledged as `written`.
  std::optional<protocol::AgentGatewayMessage> write_next(bool written = true) {
    std::optional<OutboundItem> item;
    // The condition itself takes the item, so the one that ends the wait is the one returned.
    // Nothing within 10 seconds gives nullopt.
    if (!eventually([&] { return (item = output.try_receive()).has_value(); })) return std::nullopt;
    if (item->acknowledgement) item->acknowledgement->send(written);
    return std::move(item->message);
  }

  // The trace records left for upload.
  std::vector<control::TraceObservationRecord> records() {
    // Empties the queue, copies each record and puts the entries back in the same order, so a
    // second call sees the same records.
    std::vector<control::TraceUploadEntry> entries;
    while (auto r = trace_queue->take_front_or_stop()) entries.push_back(std::move(*r));
    std::vector<control::TraceObservationRecord> out;
    for (auto& entry : entries) {
      out.push_back(entry.record);
      trace_queue->push_back(std::move(entry));
    }
    return out;
  }
};

}  // namespace wexo::gateway::testing
