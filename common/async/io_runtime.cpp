#include "common/async/io_runtime.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <future>
#include <stdexcept>

#include "common/platform/usable_cpus.hpp"

namespace wexo::async {

IoRuntime::IoRuntime(std::size_t threads)
    : context_(static_cast<int>(std::max<std::size_t>(threads, 1))), threads_(std::max<std::size_t>(threads, 1)) {}

IoRuntime::~IoRuntime() {
  stop();
  join();
}

std::size_t IoRuntime::default_threads() { return std::clamp<std::size_t>(usable_cpus() / 4, 2, 8); }

void IoRuntime::start() {
  std::lock_guard lock(mutex_);
  if (!workers_.empty()) return;
  context_.restart();
  work_.emplace(context_.get_executor());
  for (std::size_t i = 0; i < threads_; ++i) workers_.emplace_back([this] { context_.run(); });
}

void IoRuntime::stop() {
  std::lock_guard lock(mutex_);
  work_.reset();
  context_.stop();
}

void IoRuntime::join() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) {
    if (worker.get_id() != std::this_thread::get_id())
      worker.join();
    else
      worker.detach();  // join() from an io thread: that thread returns on its own after stop()
  }
}

bool IoRuntime::running() const {
  std::lock_guard lock(mutex_);
  return !workers_.empty() && !context_.stopped();
}

void IoRuntime::run_to_end(asio::awaitable<void> task) {
  if (context_.get_executor().running_in_this_thread())
    throw std::logic_error("IoRuntime::block_on called on one of its own threads");
  if (!running()) throw std::logic_error("IoRuntime::block_on called before start()");
  // Shared: the io thread may still be inside set_value() when this thread wakes and returns.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::co_spawn(context_, std::move(task), [done](std::exception_ptr error) {
    if (error)
      done->set_exception(error);
    else
      done->set_value();
  });
  finished.get();
}

}  // namespace wexo::async
