#pragma once
// A single value sent once from one place to one waiting coroutine.
//
//   auto [reply_tx, reply_rx] = OneShot<Reply>::make();
//   co_spawn(ex, handle(request, std::move(reply_tx)), detached);
//   std::optional<Reply> reply = co_await reply_rx.receive();   // nullopt: sender dropped unsent
//
// Sender and Receiver are move-only. Destroying the Sender without sending wakes the receiver
// with nullopt; is_closed() tells the sender the receiver is gone. receive() honours Asio
// cancellation; a value that arrives as the receive is cancelled stays for the next receive().

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/async/awaitable.hpp"
#include "common/async/wait_queue.hpp"

namespace wexo::async {

template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_done = false;  // sent, or dropped without sending
    bool receiver_gone = false;
    detail::WaitQueue waiters{mutex};
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        finish();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { finish(); }

    // Delivers `value`; false (and the value dropped) when the receiver is gone or this sender
    // already sent. The sender is spent afterwards.
    bool send(T value) {
      const auto s = std::move(state_);  // spent from here on
      if (!s) return false;
      std::lock_guard lock(s->mutex);
      const bool delivered = !s->receiver_gone;
      if (delivered) s->value.emplace(std::move(value));
      s->sender_done = true;
      s->waiters.notify_all();
      return delivered;
    }
    // True when the receiver was dropped: a value sent now would be lost.
    bool is_closed() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return state_->receiver_gone;
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void finish() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->sender_done = true;
      state_->waiters.notify_all();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        leave();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Receiver() { leave(); }

    // The value once sent; nullopt when the sender is gone without sending (or it was taken).
    asio::awaitable<std::optional<T>> receive() {
      auto s = state_;
      if (!s) co_return std::nullopt;
      std::optional<T> out;
      auto ready = [&] { return take_if_sent(*s, out); };
      {
        std::lock_guard lock(s->mutex);
        if (ready()) co_return out;
      }
      co_await s->waiters.wait_until(detail::ReadyCheck(ready));  // if cancelled, the value stays
      co_return out;
    }
    // receive(), except that a cancelled wait gives none instead of an exception (the value, if
    // any, stays); inside, what receive() gives.
    asio::awaitable<std::optional<std::optional<T>>> receive_quietly() {
      auto s = state_;
      if (!s) co_return std::optional<std::optional<T>>(std::in_place);
      std::optional<T> out;
      auto ready = [&] { return take_if_sent(*s, out); };
      {
        std::lock_guard lock(s->mutex);
        if (ready()) co_return std::optional<std::optional<T>>(std::move(out));
      }
      if (!co_await s->waiters.wait_until_quietly(detail::ReadyCheck(ready))) co_return std::nullopt;
      co_return std::optional<std::optional<T>>(std::move(out));
    }
    // The value if it has been sent; never waits.
    std::optional<T> try_receive() {
      if (!state_) return std::nullopt;
      std::lock_guard lock(state_->mutex);
      std::optional<T> out = std::move(state_->value);
      state_->value.reset();
      return out;
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    // Under the state's lock: moves a sent value into `out`; true when there was one or the sender
    // is gone.
    static bool take_if_sent(State& s, std::optional<T>& out) {
      if (s.value) {
        out = std::move(s.value);
        s.value.reset();
        return true;
      }
      return s.sender_done;
    }
    void leave() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace wexo::async
