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
#include "common/async/notify.hpp"
#include "common/async/oneshot.hpp"
#include "runtime/cancellation.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace wexo::gateway {

template <class T>
class SpawnedCall {
 public:
  // Starts `task` on a new strand of `executor`; `keep_alive` is held until the task has ended.
  static SpawnedCall start(const asio::any_io_executor& executor, asio::awaitable<T> task,
                           std::shared_ptr<const void> keep_alive = nullptr) {
    auto strand = asio::make_strand(executor);
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto progress = std::make_shared<Progress>();
    auto [sender, receiver] = async::OneShot<T>::make();
    asio::co_spawn(strand, run(std::move(task), std::move(sender), std::move(keep_alive)),
                   // The signal lives as long as the task it is bound to.
                   asio::bind_cancellation_slot(signal->slot(), [progress, signal](std::exception_ptr) {
                     progress->ended.store(true, std::memory_order_release);
                     progress->changed.notify();
                   }));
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
  // `cancellation` (false). Neither throws: the wait for the cancellation runs beside this one on
  // the task's strand and is ended quietly once the task ended first.
  asio::awaitable<bool> ended_or(runtime::InvocationCancellation cancellation) {
    auto progress = progress_;
    auto done = [&progress, &cancellation] {
      return progress->ended.load(std::memory_order_acquire) || cancellation.is_cancelled();
    };
    if (done()) co_return progress->ended.load(std::memory_order_acquire);
    auto watch = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(strand_, watch_cancellation(cancellation, progress->changed),
                   asio::bind_cancellation_slot(watch->slot(), [watch](std::exception_ptr) {}));
    auto waiting = progress->changed.wait_until(done);
    co_await std::move(waiting);
    asio::dispatch(strand_, [watch] { watch->emit(asio::cancellation_type::terminal); });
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
    std::atomic<bool> ended{false};
    async::Notify changed;
  };

  static asio::awaitable<void> run(asio::awaitable<T> task, typename async::OneShot<T>::Sender sender,
                                   std::shared_ptr<const void> keep_alive) {
    // The sender is dropped unsent when the task throws or is dropped.
    T value = co_await std::move(task);
    sender.send(std::move(value));
    (void)keep_alive;  // released with the task
  }

  static asio::awaitable<void> watch_cancellation(runtime::InvocationCancellation cancellation, async::Notify changed) {
    auto waiting = cancellation.cancelled_quietly();
    if (co_await std::move(waiting)) changed.notify();
  }

  SpawnedCall(asio::strand<asio::any_io_executor> strand, std::shared_ptr<asio::cancellation_signal> signal,
              std::shared_ptr<Progress> progress, typename async::OneShot<T>::Receiver receiver)
      : strand_(std::move(strand)),
        signal_(std::move(signal)),
        progress_(std::move(progress)),
        receiver_(std::move(receiver)) {}

  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<asio::cancellation_signal> signal_;
  std::shared_ptr<Progress> progress_;
  typename async::OneShot<T>::Receiver receiver_;
};

}  // namespace wexo::gateway
