/*
 * Implements a one-way cancellation flag that reaches both coroutines and plain callbacks. Every
 * handle and registration points to one shared State: cancel() sets the flag, runs the stored
 * callbacks on its own thread, then notifies the waiters, which test the flag again. The flag is
 * atomic, while the callback list has a mutex that is never held while a callback runs.
 */
#include "runtime/cancellation.hpp"

#include "common/async/notify.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace wexo::runtime {

struct InvocationCancellation::State {
  std::atomic<bool> cancelled{false};
  async::Notify waiters;
  // The callbacks of on_cancel(), taken out by the first cancel(); a flag set and read under the
  // mutex decides between running a callback at its registration and keeping it.
  std::mutex mutex;
  // Set when cancel() takes the list. A callback registered after the flag is set but before that
  // point is still stored and run by cancel(); after it, on_cancel() runs the callback itself.
  bool callbacks_taken = false;
  std::uint64_t next_id = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};

InvocationCancellation::InvocationCancellation() : state_(std::make_shared<State>()) {}

bool InvocationCancellation::is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

void InvocationCancellation::cancel() const {
  // The exchange lets exactly one caller past, so the callbacks run once even when several threads
  // cancel together.
  if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    state_->callbacks_taken = true;
    callbacks.swap(state_->callbacks);
  }
  // Runs without the lock, since a callback may register another or drop a registration, and both
  // take the same mutex.
  for (auto& [id, callback] : callbacks) callback();
  state_->waiters.notify();
}

InvocationCancellation::Registration InvocationCancellation::on_cancel(std::function<void()> callback) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->callbacks_taken) {
      // Ids start at 1, so the 0 of an empty registration matches no callback.
      const std::uint64_t id = ++state_->next_id;
      state_->callbacks.emplace_back(id, std::move(callback));
      return Registration(state_, id);
    }
  }
  callback();
  return Registration();
}

InvocationCancellation::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

InvocationCancellation::Registration& InvocationCancellation::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Gives up the callback held so far before taking over the other; the self-check keeps a
    // self-move from dropping its own.
    release();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

InvocationCancellation::Registration::~Registration() { release(); }

void InvocationCancellation::Registration::release() {
  if (!state_) return;
  std::function<void()> dropped;  // destroyed outside the lock
  {
    std::lock_guard lock(state_->mutex);
    auto& callbacks = state_->callbacks;
    // Finds nothing once cancel() has taken the list; releasing then only lets go of the state.
    for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
      if (it->first == id_) {
        dropped = std::move(it->second);
        callbacks.erase(it);
        break;
      }
    }
  }
  state_.reset();
  id_ = 0;
}

boost::asio::awaitable<void> InvocationCancellation::cancelled() const { return wait(state_); }

boost::asio::awaitable<bool> InvocationCancellation::cancelled_quietly() const {
  auto ready = [state = state_] { return state->cancelled.load(std::memory_order_acquire); };
  return state_->waiters.wait_until_quietly(std::move(ready));
}

boost::asio::awaitable<bool> InvocationCancellation::cancelled_or(std::function<bool()> also) const {
  auto ready = [state = state_, also = std::move(also)] {
    return state->cancelled.load(std::memory_order_acquire) || also();
  };
  return state_->waiters.wait_until_quietly(std::move(ready));
}

void InvocationCancellation::wake() const { state_->waiters.notify(); }

// Static with `state` by value, so the coroutine frame owns the state and does not depend on the
// handle's `this`.
boost::asio::awaitable<void> InvocationCancellation::wait(std::shared_ptr<State> state) {
  // The awaitable is built in a statement of its own: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto ready = [state] { return state->cancelled.load(std::memory_order_acquire); };
  boost::asio::awaitable<void> waiting = state->waiters.wait_until(std::move(ready));
  co_await std::move(waiting);
}

}  // namespace wexo::runtime
