#pragma once
// The latest value of something that changes (a configuration, a connection state), observed by
// any number of coroutines that care only about the newest value, not every step.
//
//   Watch<State> state(State::starting);               // the publishing side, move-only
//   auto rx = state.subscribe();                       // copyable; the current value counts as seen
//   state.set(State::ready);                           // never waits; wakes every receiver
//   while (auto s = co_await rx.changed()) apply(*s);  // newest unseen value; nullopt once closed
//
// Destroying the Watch (or close()) closes it: receivers get what they have not seen yet, then
// nullopt. changed() honours Asio cancellation; a cancelled wait leaves the value unseen.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/async/awaitable.hpp"
#include "common/async/wait_queue.hpp"

namespace wexo::async {

template <class T>
class Watch {
  struct State : detail::Closable {
    explicit State(T v) : value(std::move(v)) {}
    T value;
    std::uint64_t version = 0;
  };

 public:
  class Receiver {
   public:
    // The latest value (seen or not).
    T get() const {
      std::lock_guard lock(state_->mutex);
      return state_->value;
    }
    // A value newer than the last one seen is there.
    bool has_changed() const {
      std::lock_guard lock(state_->mutex);
      return state_->version != seen_;
    }
    // Waits for a value newer than the last one seen, marks it seen and returns it; nullopt once
    // the watch is closed and nothing newer is left.
    asio::awaitable<std::optional<T>> changed() {
      auto s = state_;
      std::optional<T> out;
      auto ready = [&] { return take_if_newer(*s, out); };
      {
        std::lock_guard lock(s->mutex);
        if (ready()) co_return out;
      }
      co_await s->waiters.wait_until(detail::ReadyCheck(ready));
      co_return out;
    }

    // changed(), except that a cancelled wait gives none instead of an exception (the value stays
    // unseen); inside, what changed() gives.
    asio::awaitable<std::optional<std::optional<T>>> changed_quietly() {
      auto s = state_;
      std::optional<T> out;
      auto ready = [&] { return take_if_newer(*s, out); };
      {
        std::lock_guard lock(s->mutex);
        if (ready()) co_return std::optional<std::optional<T>>(std::move(out));
      }
      if (!co_await s->waiters.wait_until_quietly(detail::ReadyCheck(ready))) co_return std::nullopt;
      co_return std::optional<std::optional<T>>(std::move(out));
    }

   private:
    friend class Watch;
    Receiver(std::shared_ptr<State> s, std::uint64_t seen) : state_(std::move(s)), seen_(seen) {}
    // Under the state's lock: takes a value newer than the last one seen into `out`; true when
    // there was one or the watch is closed.
    bool take_if_newer(State& s, std::optional<T>& out) {
      if (s.version != seen_) {
        seen_ = s.version;
        out.emplace(s.value);
        return true;
      }
      return s.closed;
    }
    std::shared_ptr<State> state_;
    std::uint64_t seen_;
  };

  explicit Watch(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Watch() { close(); }

  // Publishes `value` and wakes every receiver. Ignored once closed.
  void set(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->value = std::move(value);
    ++state_->version;
    state_->waiters.notify_all();
  }
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // Counts the values published since construction.
  std::uint64_t version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
  }
  Receiver subscribe() const {
    std::lock_guard lock(state_->mutex);
    return Receiver(state_, state_->version);
  }
  void close() {
    if (state_) state_->close();
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace wexo::async
