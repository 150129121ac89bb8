#pragma once
// A bounded multi-producer, multi-consumer queue between coroutines, safe across io threads.
// Copies of a Channel are handles to the same queue.
//
//   Channel<Event> events(64);
//   co_await events.send(e);                  // waits while 64 events are queued; false once closed
//   if (events.try_send(e) != SendStatus::sent) ...;   // never waits: full or closed
//   while (auto e = co_await events.receive()) handle(*e);  // nullopt once closed and drained
//   events.close();
//
// Waiting senders are served first come, first served; their values enter the queue in that
// order. Closing wakes everyone: queued values can still be received, waiting senders get false.
// send() and receive() honour Asio cancellation. A receive cancelled while a value was being
// handed to it leaves the value queued; a send whose value was already queued reports true.
// To bound a receive in time use with_timeout(), which returns a value that arrived as the timer
// fired; a raw `receive() || other` discards the result of whichever side finishes second.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/async/awaitable.hpp"
#include "common/async/wait_queue.hpp"

namespace wexo::async {

enum class SendStatus { sent, full, closed };

template <class T>
class Channel {
 public:
  // `capacity` >= 1: how many values may wait in the queue.
  explicit Channel(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {
    if (capacity == 0) throw std::invalid_argument("Channel capacity must be at least 1");
  }

  // Queues `value`, waiting while the queue is full. False when the channel is (or gets) closed
  // before the value was queued.
  asio::awaitable<bool> send(T value) {
    auto s = state_;
    SendWaiter waiter;
    waiter.value = &value;
    auto ready = [&] {
      if (s->closed) return true;
      if (s->buffer.size() >= s->capacity) return false;
      s->push(std::move(value));
      waiter.sent = true;
      return true;
    };
    {
      std::lock_guard lock(s->mutex);
      if (ready()) co_return waiter.sent;
    }
    // A receiver that frees a slot moves our value in and sets `sent` before waking us.
    if (co_await s->senders.wait(waiter, detail::ReadyCheck(ready)) == detail::Wake::cancelled) detail::throw_aborted();
    co_return waiter.sent;
  }

  // Queues `value` only if there is room now. The value is moved from only when sent.
  SendStatus try_send(T&& value) { return try_push(value); }
  SendStatus try_send(const T& value) {
    T copy(value);
    return try_push(copy);
  }

  // The oldest value, waiting while the queue is empty; nullopt once closed and drained.
  asio::awaitable<std::optional<T>> receive() {
    auto s = state_;
    std::optional<T> out;
    auto ready = [&] {
      if (!s->buffer.empty()) {
        out.emplace(s->pop());
        return true;
      }
      return s->closed;
    };
    {
      std::lock_guard lock(s->mutex);
      if (ready()) co_return out;
    }
    co_await s->receivers.wait_until(detail::ReadyCheck(ready), /*pass_on=*/true);
    co_return out;
  }

  // The oldest value if one is queued now.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (state_->buffer.empty()) return std::nullopt;
    return state_->pop();
  }

  // Refuses further values and wakes every waiter. Idempotent.
  void close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->receivers.notify_all();
    state_->senders.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->buffer.size();
  }
  std::size_t capacity() const noexcept { return state_->capacity; }

 private:
  struct SendWaiter : detail::Waiter {
    T* value = nullptr;
    bool sent = false;
  };

  struct State {
    explicit State(std::size_t cap) : capacity(cap) {}
    // Both need the mutex held.
    void push(T&& value) {
      buffer.push_back(std::move(value));
      receivers.notify_one();
    }
    T pop() {
      T value = std::move(buffer.front());
      buffer.pop_front();
      if (!senders.empty()) {  // the freed slot goes to the longest-waiting sender
        auto& sender = static_cast<SendWaiter&>(*senders.front());
        push(std::move(*sender.value));  // announced: another receiver may be parked
        sender.sent = true;
        senders.notify(sender);
      }
      return value;
    }

    std::mutex mutex;
    std::deque<T> buffer;
    const std::size_t capacity;
    bool closed = false;
    detail::WaitQueue receivers{mutex};
    detail::WaitQueue senders{mutex};
  };

  SendStatus try_push(T& value) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return SendStatus::closed;
    if (state_->buffer.size() >= state_->capacity) return SendStatus::full;
    state_->push(std::move(value));
    return SendStatus::sent;
  }

  std::shared_ptr<State> state_;
};

}  // namespace wexo::async
