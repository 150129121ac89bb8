#pragma once
// Internal to common/net: a write lock and a bounded queue for coroutines that all run on one
// strand (no mutex needed). Waiters park on a timer that the waker cancels.

#include <algorithm>
#include <deque>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wexo::net::detail {

class WaitList {
 public:
  explicit WaitList(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  boost::asio::awaitable<void> wait() {
    boost::asio::steady_timer timer(executor_, boost::asio::steady_timer::time_point::max());
    waiters_.push_back(&timer);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    std::erase(waiters_, &timer);
  }
  void wake_one() {
    if (waiters_.empty()) return;
    waiters_.front()->cancel();
    waiters_.pop_front();
  }
  void wake_all() {
    for (auto* timer : waiters_) timer->cancel();
    waiters_.clear();
  }

 private:
  boost::asio::any_io_executor executor_;
  std::deque<boost::asio::steady_timer*> waiters_;
};

class StrandLock {
 public:
  explicit StrandLock(boost::asio::any_io_executor executor) : waiters_(std::move(executor)) {}
  boost::asio::awaitable<void> lock() {
    while (held_) co_await waiters_.wait();
    held_ = true;
  }
  void unlock() {
    held_ = false;
    waiters_.wake_one();
  }

 private:
  bool held_ = false;
  WaitList waiters_;
};

// Bounded: send() waits while full. After close(), sends fail and receive() still returns what
// was queued before it gives nothing.
template <class T>
class StrandQueue {
 public:
  StrandQueue(boost::asio::any_io_executor executor, std::size_t capacity)
      : capacity_(std::max<std::size_t>(capacity, 1)), senders_(executor), receivers_(executor) {}

  boost::asio::awaitable<bool> send(T item) {
    while (!closed_ && items_.size() >= capacity_) co_await senders_.wait();
    co_return push(std::move(item));
  }
  bool try_send(T item) { return items_.size() < capacity_ && push(std::move(item)); }
  // Queues even when full: for the one last item a producer leaves before it closes.
  bool force_send(T item) { return push(std::move(item)); }

  boost::asio::awaitable<std::optional<T>> receive() {
    while (!closed_ && items_.empty()) co_await receivers_.wait();
    if (items_.empty()) co_return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    senders_.wake_one();
    co_return item;
  }
  void close() {
    closed_ = true;
    senders_.wake_all();
    receivers_.wake_all();
  }

 private:
  bool push(T item) {
    if (closed_) return false;
    items_.push_back(std::move(item));
    receivers_.wake_one();
    return true;
  }

  std::size_t capacity_;
  bool closed_ = false;
  std::deque<T> items_;
  WaitList senders_;
  WaitList receivers_;
};

}  // namespace wexo::net::detail
