#include "runtime/detail/wait_queue.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <tuple>

namespace asio = boost::asio;

namespace wexo::runtime::detail {

using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

struct WaitQueue::Waiter {
  std::uint64_t id = 0;
  asio::any_io_executor executor;  // the waiting coroutine's
  Handler handler;
};

namespace {

// Resumes the waiter on its own executor, never inline in the thread that wakes it.
void complete(asio::any_io_executor executor, Handler handler, boost::system::error_code error) {
  asio::post(executor, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
}

}  // namespace

WaitQueue::WaitQueue() = default;
WaitQueue::~WaitQueue() = default;

void WaitQueue::wake_all() {
  std::vector<std::unique_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    woken.swap(waiters_);
    waiting_.store(0, std::memory_order_seq_cst);
  }
  for (auto& waiter : woken) complete(std::move(waiter->executor), std::move(waiter->handler), {});
}

void WaitQueue::wake_waiting() {
  if (waiting_.load(std::memory_order_seq_cst) != 0) wake_all();
}

asio::awaitable<void> wait_until(std::shared_ptr<WaitQueue> queue, std::function<bool()> ready) {
  asio::awaitable<bool> waiting = wait_until_quietly(std::move(queue), std::move(ready));
  if (!co_await std::move(waiting)) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

asio::awaitable<bool> wait_until_quietly(std::shared_ptr<WaitQueue> queue, std::function<bool()> ready) {
  auto initiate = [&](auto awaiting) {
    asio::any_io_executor executor = asio::get_associated_executor(awaiting);
    // Erasing the handler's type puts a cancellation state of its own in the handler's slot; the
    // waiter listens on that state's slot.
    Handler handler(std::move(awaiting));
    auto slot = handler.get_cancellation_slot();
    std::unique_lock lock(queue->mutex_);
    // Counted before the test, so that a wake_waiting after a change the test misses sees it.
    queue->waiting_.fetch_add(1, std::memory_order_seq_cst);
    if (ready()) {
      queue->waiting_.fetch_sub(1, std::memory_order_seq_cst);
      lock.unlock();
      complete(std::move(executor), std::move(handler), {});
      return;
    }
    const std::uint64_t id = queue->next_id_++;
    if (slot.is_connected()) {
      // Found under the lock, a waiter is removed by whichever comes first: wake_all or this.
      slot.assign([weak = std::weak_ptr<WaitQueue>(queue), id](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        auto queue = weak.lock();
        if (!queue) return;
        std::unique_ptr<WaitQueue::Waiter> removed;
        {
          std::lock_guard lock(queue->mutex_);
          auto it = std::find_if(queue->waiters_.begin(), queue->waiters_.end(),
                                 [id](const auto& waiter) { return waiter->id == id; });
          if (it == queue->waiters_.end()) return;
          removed = std::move(*it);
          queue->waiters_.erase(it);
          queue->waiting_.fetch_sub(1, std::memory_order_seq_cst);
        }
        complete(std::move(removed->executor), std::move(removed->handler), asio::error::operation_aborted);
      });
    }
    queue->waiters_.push_back(
        std::make_unique<WaitQueue::Waiter>(WaitQueue::Waiter{id, std::move(executor), std::move(handler)}));
  };
  constexpr auto quiet = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    asio::awaitable<std::tuple<boost::system::error_code>> waiting =
        asio::async_initiate<decltype(quiet), void(boost::system::error_code)>(initiate, quiet);
    auto [error] = co_await std::move(waiting);
    if (error) co_return false;
    // A wake_waiting that counted this waiter may have been meant for a change it had already seen
    // (the waker read the count after this waiter had taken its turn and queued again): such a
    // wake leaves the condition false, and the waiter waits again.
    if (ready()) co_return true;
    asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return false;
  }
}

}  // namespace wexo::runtime::detail
