#pragma once
// A call started as a task of its own, so that its caller can stop waiting for it and drop it: the
// caller waits for its result (or for anything else beside it) and, when it gives up, drops the
// task with an Asio terminal cancellation on the task's own strand.
//
//   auto call = SpawnedCall<Reply>::start(executor, fetch(), keep_alive);
//   std::optional<Reply> reply = co_await call.result();   // none: the task failed or was dropped
//   call.drop();                                          // also done by the destructor

#include "common/async/awaitable.hpp"
#include "common/async/oneshot.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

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
    auto [sender, receiver] = async::OneShot<T>::make();
    asio::co_spawn(
        strand,
        [task = std::move(task), sender = std::move(sender), signal,
         keep_alive = std::move(keep_alive)]() mutable -> asio::awaitable<void> {
          // The sender is dropped unsent when the task throws or is dropped.
          T value = co_await std::move(task);
          sender.send(std::move(value));
        },
        asio::bind_cancellation_slot(signal->slot(), asio::detached));
    return SpawnedCall(std::move(strand), std::move(signal), std::move(receiver));
  }

  SpawnedCall(SpawnedCall&&) noexcept = default;
  SpawnedCall& operator=(SpawnedCall&&) = delete;
  ~SpawnedCall() { drop(); }

  // The task's value once it ended; none when it threw or was dropped. Honours Asio cancellation
  // (a value that arrives meanwhile stays for the next call).
  asio::awaitable<std::optional<T>> result() { return receiver_.receive(); }
  // The value if the task has ended with one.
  std::optional<T> try_result() { return receiver_.try_receive(); }

  // Stops the task if it still runs. Idempotent.
  void drop() {
    if (!signal_) return;
    asio::dispatch(strand_, [signal = std::move(signal_)] { signal->emit(asio::cancellation_type::terminal); });
    signal_.reset();
  }

 private:
  SpawnedCall(asio::strand<asio::any_io_executor> strand, std::shared_ptr<asio::cancellation_signal> signal,
              typename async::OneShot<T>::Receiver receiver)
      : strand_(std::move(strand)), signal_(std::move(signal)), receiver_(std::move(receiver)) {}

  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<asio::cancellation_signal> signal_;
  typename async::OneShot<T>::Receiver receiver_;
};

}  // namespace wexo::gateway
