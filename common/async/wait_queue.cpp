/*
 * Parks coroutines in a linked list and wakes them through type-erased completion handlers. wait()
 * suspends the coroutine and hands its handler to park(), which runs the check and links the
 * waiter under one hold of the guard, so a state change made under that guard cannot slip in
 * between. After that notify(), cancel() and the destructor compete for the waiter: the first to
 * unlink it takes the handler, and the waiter's state tells a resumed coroutine how its wait
 * ended.
 */
#include "common/async/wait_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <tuple>
#include <utility>

namespace wexo::async::detail {

void throw_aborted() { throw boost::system::system_error(asio::error::operation_aborted); }

// The completion handler of a parked coroutine, type-erased.
struct Parked {
  virtual ~Parked() = default;
  virtual asio::cancellation_slot slot() = 0;
  // Schedules the coroutine on its own executor and frees this object.
  virtual void resume(boost::system::error_code ec) = 0;
};

namespace {

template <class Handler>
struct ParkedHandler final : Parked {
  explicit ParkedHandler(Handler h) : handler(std::move(h)) {}
  asio::cancellation_slot slot() override { return asio::get_associated_cancellation_slot(handler); }
  void resume(boost::system::error_code ec) override {
    // Moved out first, since `delete this` destroys the member. Posting, unlike dispatching, keeps
    // the coroutine from running inside a notifier that still holds the guard.
    Handler h = std::move(handler);
    delete this;
    auto ex = asio::get_associated_executor(h);
    asio::post(ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
  }
  Handler handler;
};

struct CancelRequest {
  WaitQueue* queue;
  Waiter* waiter;
  void operator()(asio::cancellation_type type) const {
    if (type != asio::cancellation_type::none) queue->cancel(*waiter);
  }
};

struct Initiate {
  WaitQueue* queue;
  Waiter* waiter;
  ReadyCheck check;
  std::int64_t order;
  template <class Handler>
  void operator()(Handler&& handler) const {
    queue->park(*waiter, check, order, new ParkedHandler<std::decay_t<Handler>>(std::forward<Handler>(handler)));
  }
};

}  // namespace

WaitQueue::~WaitQueue() {
  while (Waiter* w = head_) {
    // Detached before the delete: destroying the handler also destroys the suspended coroutine's
    // frame, and `w` lives in that frame.
    unlink(*w);
    w->state_ = Waiter::State::cancelled;
    delete std::exchange(w->parked_, nullptr);
  }
}

asio::awaitable<Wake> WaitQueue::wait(Waiter& w, ReadyCheck check, std::int64_t order) {
  // wait_until() reuses one Waiter for repeated waits, so the state left by the last one is
  // cleared.
  w.state_ = Waiter::State::idle;
  boost::system::error_code ec;
  auto token = asio::as_tuple(asio::use_awaitable);
  try {
    std::tie(ec) = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        Initiate{this, &w, check, order}, token);
  } catch (const boost::system::system_error& e) {
    // Cancellation was already requested, so Asio refused to start the wait: nothing was parked.
    if (e.code() != asio::error::operation_aborted) throw;
    ec = e.code();
  }
  if (ec) co_return Wake::cancelled;
  // The waker wrote the state under the guard before scheduling us, so it is visible here.
  if (w.state_ == Waiter::State::ready) {
    if (w.check_error_) std::rethrow_exception(std::exchange(w.check_error_, nullptr));
    co_return Wake::ready;
  }
  // A cancellation that arrives after notify() but before this coroutine runs finds the waiter no
  // longer queued, so cancel() does nothing and the request shows only here. The caller then
  // decides what becomes of the wake.
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() == asio::cancellation_type::none ? Wake::notified : Wake::notified_cancelled;
}

asio::awaitable<void> WaitQueue::wait_until(ReadyCheck check, bool pass_on) {
  Waiter w;
  for (;;) {
    // A check may take what it finds, so once it gave true it is not run again. A waiter that
    // loops goes back in line behind those of equal order.
    switch (co_await wait(w, check)) {
      case Wake::ready: co_return;
      case Wake::notified: {
        std::lock_guard lock(guard_);
        if (check()) co_return;
        break;  // someone else came first: wait again
      }
      case Wake::notified_cancelled:
        if (pass_on) {
          std::lock_guard lock(guard_);
          notify_one();
        }
        throw_aborted();
      case Wake::cancelled: throw_aborted();
    }
  }
}

asio::awaitable<bool> WaitQueue::wait_until_quietly(ReadyCheck check, bool pass_on) {
  Waiter w;
  for (;;) {
    switch (co_await wait(w, check)) {
      case Wake::ready: co_return true;
      case Wake::notified: {
        std::lock_guard lock(guard_);
        if (check()) co_return true;
        break;
      }
      case Wake::notified_cancelled:
        if (pass_on) {
          std::lock_guard lock(guard_);
          notify_one();
        }
        co_return false;
      case Wake::cancelled: co_return false;
    }
  }
}

void WaitQueue::park(Waiter& w, ReadyCheck check, std::int64_t order, Parked* handler) {
  std::unique_lock lock(guard_);
  bool ready = false;
  try {
    ready = check();
  } catch (...) {
    w.check_error_ = std::current_exception();  // rethrown by wait() in the coroutine
    ready = true;
  }
  if (ready) {
    // Written before the handler is resumed: from then on the coroutine may run on another thread,
    // and its frame, with `w` in it, may be gone.
    w.state_ = Waiter::State::ready;
    lock.unlock();
    handler->resume({});
    return;
  }
  w.parked_ = handler;
  link(w, order);
  w.state_ = Waiter::State::queued;
  // Still under the guard: otherwise a wake on another thread could free `handler` while its slot
  // is read.
  if (auto slot = handler->slot(); slot.is_connected()) slot.assign(CancelRequest{this, &w});
}

void WaitQueue::cancel(Waiter& w) {
  std::unique_lock lock(guard_);
  if (w.state_ != Waiter::State::queued) return;  // already woken: the wake stands
  unlink(w);
  w.state_ = Waiter::State::cancelled;
  Parked* handler = std::exchange(w.parked_, nullptr);
  // Unlocked first, because resuming on a context that has shut down may destroy the frame right
  // here, and its destructors may lock the guard.
  lock.unlock();
  handler->resume(asio::error::operation_aborted);
}

namespace {
thread_local const std::mutex* notifying_guard = nullptr;
}  // namespace

bool notifying_under(const std::mutex& guard) noexcept { return notifying_guard == &guard; }

void WaitQueue::notify(Waiter& w) {
  unlink(w);
  w.state_ = Waiter::State::notified;
  const std::mutex* outer = std::exchange(notifying_guard, &guard_);
  std::exchange(w.parked_, nullptr)->resume({});
  notifying_guard = outer;
}

bool WaitQueue::notify_one() {
  if (head_ == nullptr) return false;
  notify(*head_);
  return true;
}

std::size_t WaitQueue::notify_all() {
  std::size_t woken = 0;
  for (; head_ != nullptr; ++woken) notify(*head_);
  return woken;
}

std::size_t WaitQueue::notify_through(std::int64_t order) {
  std::size_t woken = 0;
  // The list is sorted, so the first greater order ends the loop: with orders 1, 3, 5 and a limit
  // of 3, two waiters are woken.
  for (; head_ != nullptr && head_->order_ <= order; ++woken) notify(*head_);
  return woken;
}

// Searches from the tail, so a waiter whose order is not below the last one's is appended at once.
// Adding 3 to 1, 3, 5 passes over 5 and stops at 3, giving 1, 3, 3, 5 with the new one third.
void WaitQueue::link(Waiter& w, std::int64_t order) {
  w.order_ = order;
  Waiter* after = tail_;  // the new waiter goes behind every waiter with order <= its own
  while (after != nullptr && after->order_ > order) after = after->prev_;
  w.prev_ = after;
  w.next_ = after != nullptr ? after->next_ : head_;
  (w.prev_ != nullptr ? w.prev_->next_ : head_) = &w;
  (w.next_ != nullptr ? w.next_->prev_ : tail_) = &w;
  ++size_;
}

void WaitQueue::unlink(Waiter& w) noexcept {
  (w.prev_ != nullptr ? w.prev_->next_ : head_) = w.next_;
  (w.next_ != nullptr ? w.next_->prev_ : tail_) = w.prev_;
  w.prev_ = w.next_ = nullptr;
  --size_;
}

}  // namespace wexo::async::detail
