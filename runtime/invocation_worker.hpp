#pragma once
// InvocationWorker: the one thread on which a runtime runs the invocations its embedding host
// starts (RuntimeApplication::start_invocation). Shared (std::shared_ptr) by the host's runtime
// object and the in-app gateway; no thread exists until the first invocation is started.
//
// The thread, named "wexo-runtime-" + the project id (Linux keeps the first 15 bytes), runs a
// single-threaded io_context: it takes the jobs from a queue of INVOCATION_QUEUE_CAPACITY and
// starts each as a task of its own, so the invocations of one runtime run interleaved at their
// waits. A job whose run ends by an exception leaves its record Failed with "runtime internal
// error". When the last holder drops the worker, the queue is closed: the jobs still queued are
// started, every running invocation is cancelled, and the thread is joined once they have ended.
// A worker whose thread has ended keeps its closed queue: every later submission fails.

#include "common/async/channel.hpp"
#include "common/poisonable.hpp"
#include "common/result.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/errors.hpp"
#include "runtime/invocation.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace wexo::runtime {

class RuntimeApplication;

inline constexpr std::size_t INVOCATION_QUEUE_CAPACITY = 64;

// One queued invocation.
struct InvocationJob {
  std::string handle;
  InvocationInput input;
  InvocationCancellation cancellation;  // the record's
};

class InvocationWorker {
 public:
  // A running worker thread and the sending end of its queue. Destroying it closes the queue and
  // joins the thread.
  class Running {
   public:
    // Starts the thread for `runtime`; throws what std::thread throws when it cannot start one.
    explicit Running(const RuntimeApplication& runtime);
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running();

    // Queues the job without waiting: RuntimeError::Busy "invocation queue is full", or
    // RuntimeError::Internal once the queue is closed.
    Result<void, RuntimeError> submit(InvocationJob job);

   private:
    async::Channel<InvocationJob> queue_{INVOCATION_QUEUE_CAPACITY};
    std::thread thread_;
  };

  static std::shared_ptr<InvocationWorker> create() { return std::make_shared<InvocationWorker>(); }

  // None until the first invocation; start_invocation holds this lock while it starts the thread,
  // registers the record and queues the job.
  Poisonable<std::optional<Running>, std::mutex> slot;
};

// The thread name of a project's worker: "wexo-runtime-" + project id, cut to 15 bytes.
std::string invocation_worker_thread_name(std::string_view project_id);

}  // namespace wexo::runtime
