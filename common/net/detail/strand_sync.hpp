#pragma once
// Internal to common/net: a write lock for coroutines that all run on one strand (no mutex
// needed). Waiters park on a timer that the waker cancels.

#include <algorithm>
#include <deque>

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

}  // namespace wexo::net::detail
