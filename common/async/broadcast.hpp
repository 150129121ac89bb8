#pragma once
// Every event to every receiver, through a bounded ring: sending never waits, and a receiver
// that falls more than `capacity` events behind loses the oldest ones and is told how many.
//
//   Broadcast<Event> events(64);                    // the sending side, move-only
//   auto rx = events.subscribe();                   // sees events sent from now on
//   events.send(e);                                 // returns how many receivers there are
//   for (;;) {
//     auto r = co_await rx.receive();
//     if (r) handle(*r);
//     else if (r.error().kind == BroadcastError::Kind::lagged) note_missed(r.error().missed);
//     else break;                                   // closed, everything received
//   }
//
// A receiver 100 events behind at capacity 64 gets lagged{missed = 36}, then the oldest event
// still kept. Destroying the Broadcast (or close()) lets receivers drain, then reports closed.
// receive() honours Asio cancellation; a cancelled wait loses nothing. Values are copied out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/async/wait_queue.hpp"
#include "common/result.hpp"

namespace wexo::async {

struct BroadcastError {
  enum class Kind { lagged, closed, empty };  // empty: try_receive() found nothing new
  Kind kind;
  std::uint64_t missed = 0;  // for lagged: how many events were overwritten unseen
  friend bool operator==(const BroadcastError&, const BroadcastError&) = default;
};

template <class T>
class Broadcast {
  struct State : detail::Closable {
    explicit State(std::size_t capacity) : ring(capacity) {}
    // The oldest sequence number still in the ring.
    std::uint64_t oldest() const { return next > ring.size() ? next - ring.size() : 0; }

    std::vector<std::optional<T>> ring;
    std::uint64_t next = 0;  // sequence number of the next event sent
    std::size_t receivers = 0;
  };

 public:
  using Received = Result<T, BroadcastError>;

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), cursor_(other.cursor_) {}
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        leave();
        state_ = std::move(other.state_);
        cursor_ = other.cursor_;
      }
      return *this;
    }
    ~Receiver() { leave(); }

    // The next event; lagged when events were lost since the last call; closed at the end.
    asio::awaitable<Received> receive() {
      auto s = state_;
      std::optional<Received> out;
      auto ready = [&] {
        out = take(*s);
        return out->has_value() || out->error().kind != BroadcastError::Kind::empty;
      };
      {
        std::lock_guard lock(s->mutex);
        if (ready()) co_return std::move(*out);
      }
      co_await s->waiters.wait_until(detail::ReadyCheck(ready));
      co_return std::move(*out);
    }
    // Like receive(), but reports empty instead of waiting.
    Received try_receive() {
      std::lock_guard lock(state_->mutex);
      return take(*state_);
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<State> s, std::uint64_t cursor) : state_(std::move(s)), cursor_(cursor) {}
    // Needs the mutex held.
    Received take(State& s) {
      if (cursor_ < s.oldest()) {
        const std::uint64_t missed = s.oldest() - cursor_;
        cursor_ = s.oldest();
        return unexpected(BroadcastError{BroadcastError::Kind::lagged, missed});
      }
      if (cursor_ < s.next) return *s.ring[cursor_++ % s.ring.size()];
      return unexpected(BroadcastError{s.closed ? BroadcastError::Kind::closed : BroadcastError::Kind::empty});
    }
    void leave() {
      if (!state_) return;
      // Dropped by a wake of this broadcast's own waiters on this thread, which holds the mutex.
      if (detail::notifying_under(state_->mutex)) {
        --state_->receivers;
        return;
      }
      std::lock_guard lock(state_->mutex);
      --state_->receivers;
    }

    std::shared_ptr<State> state_;
    std::uint64_t cursor_;
  };

  // `capacity` >= 1: how many events are kept for receivers that are behind.
  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {
    if (capacity == 0) throw std::invalid_argument("Broadcast capacity must be at least 1");
  }
  Broadcast(Broadcast&&) noexcept = default;
  Broadcast& operator=(Broadcast&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Broadcast() { close(); }

  // Adds an event, overwriting the oldest when the ring is full; never waits. Returns how many
  // receivers exist (0: nobody listens). Ignored once closed.
  std::size_t send(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return 0;
    state_->ring[state_->next++ % state_->ring.size()] = std::move(value);
    state_->waiters.notify_all();
    return state_->receivers;
  }
  // A receiver of the events sent from now on.
  Receiver subscribe() {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return Receiver(state_, state_->next);
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }
  void close() {
    if (state_) state_->close();
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace wexo::async
