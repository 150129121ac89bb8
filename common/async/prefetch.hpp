#pragma once
// One source of a loop that waits on several: a task of its own fetches the source's next value
// and keeps it until the loop takes it, then fetches the one after. The loop waits for any of its
// sources on one Notify instead of starting (and cancelling) a wait per source on every turn.
//
//   async::Notify ready;
//   async::Prefetch<Message> inbound(executor, [socket]() mutable { return read(socket); }, ready);
//   co_await ready.wait_until([&] { return inbound.ready() || queued.ready(); });
//   if (auto message = inbound.take()) ...;
//
// At most one value waits; the next fetch starts only after it was taken, so the source's own
// backpressure holds. The task runs on `executor`; run the loop on the same strand, since stop()
// cancels the task through it. The fetch must honour Asio cancellation. Whatever a fetch returned
// after stop() stays in the slot: take it after stopped() to see what was fetched but not used.
//
// A source that can also be read without waiting (a channel's try_receive) may give that read as
// `try_fetch`: take() then refills the slot on the spot when the source already holds its next
// value, so a loop working through a backlog takes value after value without the task waking for
// each one and waking the loop in turn. The task fetches only once the source has nothing ready.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>

#include "common/async/awaitable.hpp"
#include "common/async/notify.hpp"
#include "common/async/wait_queue.hpp"

namespace wexo::async {

template <class T>
class Prefetch {
 public:
  using Fetch = std::function<asio::awaitable<T>()>;
  using TryFetch = std::function<std::optional<T>()>;

  // Starts fetching at once; `ready` is notified each time a value is there to take.
  Prefetch(asio::any_io_executor executor, Fetch fetch, Notify ready, TryFetch try_fetch = nullptr)
      : state_(std::make_shared<State>(std::move(executor), std::move(fetch), std::move(ready), std::move(try_fetch))) {
    auto state = state_;
    asio::co_spawn(state->executor, run(state),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
                     {
                       std::lock_guard lock(state->mutex);
                       state->ended = true;
                     }
                     state->ready.notify();
                   }));
  }
  Prefetch(const Prefetch&) = delete;
  Prefetch& operator=(const Prefetch&) = delete;
  ~Prefetch() { stop(); }

  // A value waits to be taken.
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }

  // The waiting value, if any; the next one is read on the spot when the source holds it already,
  // else the task fetches it. Once stopping, nothing more is read from the source.
  std::optional<T> take() {
    std::lock_guard lock(state_->mutex);
    if (!state_->value) return std::nullopt;
    std::optional<T> out = std::move(state_->value);
    state_->value.reset();
    // The task waits for room while the slot is full, so it is not fetching now.
    if (state_->try_fetch && !stopping_ && !state_->ended) state_->value = state_->try_fetch();
    if (!state_->value) state_->room.notify_all();
    return out;
  }

  // Cancels the task (through its executor) if it still runs. Idempotent.
  void stop() {
    if (stopping_) return;
    stopping_ = true;
    asio::dispatch(state_->executor, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
  }

  // Completes once the task has ended.
  asio::awaitable<void> stopped() const {
    auto state = state_;
    auto ended = [&state] {
      std::lock_guard lock(state->mutex);
      return state->ended;
    };
    auto waiting = state->ready.wait_until(ended);
    co_await std::move(waiting);
  }

 private:
  struct State {
    State(asio::any_io_executor e, Fetch f, Notify r, TryFetch t)
        : executor(std::move(e)), fetch(std::move(f)), try_fetch(std::move(t)), ready(std::move(r)) {}
    asio::any_io_executor executor;
    Fetch fetch;
    TryFetch try_fetch;
    Notify ready;
    asio::cancellation_signal signal;  // emitted on `executor` only
    std::mutex mutex;
    std::optional<T> value;
    bool ended = false;
    detail::WaitQueue room{mutex};  // woken when the value is taken
  };

  static asio::awaitable<void> run(std::shared_ptr<State> state) {
    auto empty = [&state] { return !state->value.has_value(); };
    for (;;) {
      auto fetching = state->fetch();
      T value = co_await std::move(fetching);
      {
        std::lock_guard lock(state->mutex);
        state->value.emplace(std::move(value));
      }
      state->ready.notify();
      co_await state->room.wait_until(detail::ReadyCheck(empty));
    }
  }

  std::shared_ptr<State> state_;
  bool stopping_ = false;
};

// The try_fetch of a Prefetch whose fetch is `source.receive()` on a channel-like source (receive()
// gives none once the source is closed and drained): the value try_receive() finds now, as that
// fetch would give it.
template <class Source>
auto try_receive_of(Source source) {
  using Value = typename decltype(source.try_receive())::value_type;
  return [source]() mutable -> std::optional<std::optional<Value>> {
    auto value = source.try_receive();
    if (!value) return std::nullopt;
    return std::optional<Value>(std::move(*value));
  };
}

// A batch of a loop that writes what a channel holds (its source a Prefetch of the channel's
// receive, none once closed): `first`, then the values the channel holds already, in order, up to
// `limit` in all, without waiting. The batch ends after a value that `last` accepts; a close met
// on the way sets `closed`, for the loop to act on once the batch is written.
template <class T, class Last>
std::vector<T> take_batch(Prefetch<std::optional<T>>& source, T first, std::size_t limit, Last last, bool& closed) {
  std::vector<T> batch;
  batch.push_back(std::move(first));
  while (batch.size() < limit && !last(batch.back())) {
    auto next = source.take();
    if (!next) break;
    if (!*next) {
      closed = true;
      break;
    }
    batch.push_back(std::move(**next));
  }
  return batch;
}

// A wait that gives nothing, as a fetch: true once it completed (for a Prefetch<bool> of it).
inline asio::awaitable<bool> completes(asio::awaitable<void> wait) {
  co_await std::move(wait);
  co_return true;
}

// Stops every source (a Prefetch, or anything else with stop() and stopped(), such as a WakeTimer)
// and waits until each one's task has ended.
template <class... Sources>
asio::awaitable<void> stop_sources(Sources&... sources) {
  (sources.stop(), ...);
  std::array<asio::awaitable<void>, sizeof...(Sources)> endings{sources.stopped()...};
  for (auto& ending : endings) co_await std::move(ending);
}

}  // namespace wexo::async
