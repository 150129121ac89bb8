#include "common/async/io_runtime.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <future>
#include <stdexcept>

#include "common/async/without_strands.hpp"
#include "common/platform/usable_cpus.hpp"

namespace wexo::async {

namespace {

// Kept in each context of a context-per-thread runtime: the executors of all of them.
class IoThreadSiblings final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit IoThreadSiblings(asio::execution_context& owner) : asio::execution_context::service(owner) {}
  IoThreadSiblings(asio::execution_context& owner, std::vector<asio::any_io_executor> all)
      : asio::execution_context::service(owner), executors(std::move(all)) {}

  std::vector<asio::any_io_executor> executors;

 private:
  void shutdown() override { executors.clear(); }
};

}  // namespace

struct IoRuntime::OwnedContext : asio::io_context {
  using asio::io_context::io_context;
  using asio::io_context::shutdown;  // destroys every handler still queued; the context stays allocated
};

IoRuntime::IoRuntime(std::size_t threads, IoModel model) : model_(model), threads_(std::max<std::size_t>(threads, 1)) {
  if (model_ == IoModel::shared) {
    contexts_.push_back(std::make_unique<OwnedContext>(static_cast<int>(threads_)));
    return;
  }
  for (std::size_t i = 0; i < threads_; ++i) contexts_.push_back(std::make_unique<OwnedContext>(1));
  const std::vector<asio::any_io_executor> all = executors();
  for (auto& context : contexts_) asio::make_service<IoThreadSiblings>(*context, all);
}

IoRuntime::~IoRuntime() {
  stop();
  join();
  // A handler destroyed with its context can end a coroutine frame whose destructors wake a waiter
  // of another context (a pool closing its queue). Every context is shut down before any is freed,
  // and again while such wakes may have queued more: a wake then lands in a context that is shut
  // down but still there (a strand's is dropped on the spot), never in freed memory.
  for (int round = 0; round < 3; ++round) {
    for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) (*it)->shutdown();
  }
  while (!contexts_.empty()) contexts_.pop_back();
}

asio::io_context& IoRuntime::context() noexcept { return *contexts_.front(); }

asio::any_io_executor IoRuntime::executor() { return contexts_.front()->get_executor(); }

std::size_t IoRuntime::default_threads() { return std::clamp<std::size_t>(usable_cpus() / 4, 2, 8); }

std::size_t IoRuntime::default_threads_per_context() { return std::clamp<std::size_t>(usable_cpus(), 2, 16); }

std::vector<asio::any_io_executor> IoRuntime::executors() const {
  std::vector<asio::any_io_executor> all;
  all.reserve(contexts_.size());
  for (const auto& context : contexts_) all.emplace_back(context->get_executor());
  return all;
}

void IoRuntime::start() {
  std::lock_guard lock(mutex_);
  if (!workers_.empty()) return;
  for (auto& context : contexts_) {
    context->restart();
    work_.emplace_back(context->get_executor());
  }
  for (std::size_t i = 0; i < threads_; ++i) {
    asio::io_context& context = *contexts_[model_ == IoModel::shared ? 0 : i];
    workers_.emplace_back([&context] { context.run(); });
  }
}

void IoRuntime::stop() {
  std::lock_guard lock(mutex_);
  work_.clear();
  for (auto& context : contexts_) context->stop();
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
  return !workers_.empty() && !contexts_.front()->stopped();
}

bool IoRuntime::on_io_thread() const {
  return std::any_of(contexts_.begin(), contexts_.end(),
                     [](const auto& context) { return context->get_executor().running_in_this_thread(); });
}

void IoRuntime::run_to_end(asio::awaitable<void> task) {
  if (on_io_thread()) throw std::logic_error("IoRuntime::block_on called on one of its own threads");
  if (!running()) throw std::logic_error("IoRuntime::block_on called before start()");
  // Shared: the io thread may still be inside set_value() when this thread wakes and returns.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::co_spawn(*contexts_.front(), std::move(task), [done](std::exception_ptr error) {
    if (error)
      done->set_exception(error);
    else
      done->set_value();
  });
  finished.get();
}

std::vector<asio::any_io_executor> io_thread_executors(const asio::any_io_executor& executor) {
  const asio::any_io_executor base = without_strands(executor);
  asio::execution_context& context = asio::query(base, asio::execution::context);
  if (asio::has_service<IoThreadSiblings>(context)) {
    std::vector<asio::any_io_executor> all = asio::use_service<IoThreadSiblings>(context).executors;
    if (!all.empty()) return all;
  }
  return {base};
}

}  // namespace wexo::async
