#pragma once
// A call started as a task of its own, so that its caller can stop waiting for it and drop it: the
// caller waits for its result (or for anything else beside it) and, when it gives up, drops the
// task with an Asio terminal cancellation on the task's own strand.
//
//   auto call = SpawnedCall<Reply>::start(executor, fetch(), keep_alive);
//   std::optional<Reply> reply = co_await call.result();   // none: the task failed or was dropped
//   if (!co_await call.ended_or(cancellation)) ...;        // cancelled before the task ended
//   call.drop();                                          // also done by the destructor

#include "common/async/awaitable.hpp"
#include "common/async/oneshot.hpp"
#include "common/async/own_strand.hpp"
#include "runtime/cancellation.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace wexo::gateway {

template <class T>
class SpawnedCall {
 public:
  // Starts `task` on a strand: `executor` itself when it is one (a strand nested in it would add a
  // hop to every step and serialize nothing more), else a new strand of it. `keep_alive` is held
  // until the task has ended.
  static SpawnedCall start(const asio::any_io_executor& executor, asio::awaitable<T> task,
                           std::shared_ptr<const void> keep_alive = nullptr) {
    asio::any_io_executor strand = async::strand_for(executor);
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto progress = std::make_shared<Progress>();
    auto [sender, receiver] = async::OneShot<T>::make();
    asio::co_spawn(strand, run(std::move(task), std::move(sender), progress, std::move(keep_alive)),
                   // The signal lives as long as the task it is bound to.
                   asio::bind_cancellation_slot(signal->slot(),
                                                [progress, signal](std::exception_ptr) { mark_ended(*progress); }));
    return SpawnedCall(std::move(strand), std::move(signal), std::move(progress), std::move(receiver));
  }

  SpawnedCall(SpawnedCall&&) noexcept = default;
  SpawnedCall& operator=(SpawnedCall&&) = delete;
  ~SpawnedCall() { drop(); }

  // The task's value once it ended; none when it threw or was dropped. Honours Asio cancellation
  // (a value that arrives meanwhile stays for the next call).
  asio::awaitable<std::optional<T>> result() { return receiver_.receive(); }
  // The value if the task has ended with one.
  std::optional<T> try_result() { return receiver_.try_receive(); }

  // Waits for the first of the task's end (true; its value, if any, is then in try_result()) and
  // `cancellation` (false). One wait, on the cancellation, which the task's end wakes too; neither
  // throws.
  asio::awaitable<bool> ended_or(runtime::InvocationCancellation cancellation) {
    auto progress = progress_;
    {
      std::lock_guard lock(progress->mutex);
      if (!progress->ended.load(std::memory_order_acquire)) progress->waiting.emplace(cancellation);
    }
    auto waiting = cancellation.cancelled_or([progress] { return progress->ended.load(std::memory_order_acquire); });
    (void)co_await std::move(waiting);
    {
      std::lock_guard lock(progress->mutex);
      progress->waiting.reset();
    }
    co_return progress->ended.load(std::memory_order_acquire);
  }

  // Stops the task if it still runs. Idempotent.
  void drop() {
    if (!signal_) return;
    asio::dispatch(strand_, [signal = std::move(signal_)] { signal->emit(asio::cancellation_type::terminal); });
    signal_.reset();
  }

 private:
  struct Progress {
    std::mutex mutex;
    std::atomic<bool> ended{false};
    std::optional<runtime::InvocationCancellation> waiting;  // the cancellation ended_or() waits on
  };

  // Marks the task ended and wakes the wait of ended_or(), if any. Idempotent.
  static void mark_ended(Progress& progress) {
    std::optional<runtime::InvocationCancellation> waiting;
    {
      std::lock_guard lock(progress.mutex);
      progress.ended.store(true, std::memory_order_release);
      waiting = progress.waiting;
    }
    if (waiting) waiting->wake();
  }

  static asio::awaitable<void> run(asio::awaitable<T> task, typename async::OneShot<T>::Sender sender,
                                   std::shared_ptr<Progress> progress, std::shared_ptr<const void> keep_alive) {
    // The sender is dropped unsent when the task throws or is dropped.
    T value = co_await std::move(task);
    sender.send(std::move(value));
    // Ended as soon as the value is there: a task that finished without waiting would otherwise
    // be seen to end only after the spawn's completion hop. The completion marks it again.
    mark_ended(*progress);
    (void)keep_alive;  // released with the task
  }

  SpawnedCall(asio::any_io_executor strand, std::shared_ptr<asio::cancellation_signal> signal,
              std::shared_ptr<Progress> progress, typename async::OneShot<T>::Receiver receiver)
      : strand_(std::move(strand)),
        signal_(std::move(signal)),
        progress_(std::move(progress)),
        receiver_(std::move(receiver)) {}

  asio::any_io_executor strand_;
  std::shared_ptr<asio::cancellation_signal> signal_;
  std::shared_ptr<Progress> progress_;
  typename async::OneShot<T>::Receiver receiver_;
};

}  // namespace wexo::gateway
