#include "runtime/invocation_worker.hpp"

#include "runtime/application.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <pthread.h>

#include <cstdint>
#include <exception>
#include <map>

namespace wexo::runtime {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kThreadNameBytes = 15;

// The cancellations of the jobs that have started and not yet ended; touched only on the worker's
// thread.
using RunningJobs = std::map<std::uint64_t, InvocationCancellation>;

asio::awaitable<void> worker_loop(async::Channel<InvocationJob> queue, RuntimeApplication runtime) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto running = std::make_shared<RunningJobs>();
  std::uint64_t next_job = 0;
  for (;;) {
    asio::awaitable<std::optional<InvocationJob>> receiving = queue.receive();
    std::optional<InvocationJob> job = co_await std::move(receiving);
    if (!job) break;
    const std::uint64_t id = next_job++;
    running->emplace(id, job->cancellation);
    std::string handle = job->handle;
    asio::co_spawn(executor, runtime.run_invocation_job(std::move(*job)),
                   [runtime, running, id, handle = std::move(handle)](std::exception_ptr failure) {
                     running->erase(id);
                     if (failure) {
                       runtime.update_invocation(handle, InvocationState::failed, std::nullopt,
                                                 RuntimeError(RuntimeError::Internal()).public_message());
                     }
                   });
  }
  // The worker was dropped: the invocations still running are stopped, so that the thread ends.
  for (const auto& [id, cancellation] : *running) cancellation.cancel();
}

void invocation_worker_main(async::Channel<InvocationJob> queue, RuntimeApplication runtime) {
  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (...) {
    queue.close();  // the queued jobs are discarded, later submissions fail
    return;
  }
  asio::co_spawn(*io, worker_loop(queue, std::move(runtime)), [queue](std::exception_ptr) mutable { queue.close(); });
  io->run();
}

}  // namespace

std::string invocation_worker_thread_name(std::string_view project_id) {
  std::string name = "wexo-runtime-";
  name += project_id;
  if (name.size() > kThreadNameBytes) name.resize(kThreadNameBytes);
  return name;
}

InvocationWorker::Running::Running(const RuntimeApplication& runtime)
    // `runtime = runtime`: a plain capture of the const reference would be a const copy, which the
    // move below would copy again.
    : thread_(
          [queue = queue_, runtime = runtime, name = invocation_worker_thread_name(runtime.project_id())]() mutable {
            pthread_setname_np(pthread_self(), name.c_str());
            invocation_worker_main(std::move(queue), std::move(runtime));
          }) {}

InvocationWorker::Running::~Running() {
  queue_.close();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // dropped by its own thread: it ends after this call returns
  } else {
    thread_.join();
  }
}

Result<void, RuntimeError> InvocationWorker::Running::submit(InvocationJob job) {
  switch (queue_.try_send(std::move(job))) {
    case async::SendStatus::sent: return {};
    case async::SendStatus::full: return unexpected(RuntimeError::Busy("invocation queue is full"));
    case async::SendStatus::closed: break;
  }
  return unexpected(RuntimeError::Internal());
}

}  // namespace wexo::runtime
