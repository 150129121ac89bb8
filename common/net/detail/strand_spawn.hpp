#pragma once
// Runs an operation as a coroutine of its own on a strand and waits for it, passing the caller's
// cancellation on safely.
//
//   co_return co_await detail::spawn_on_strand(impl->strand, impl->write(kind, std::move(data)));
//
// Asio 1.81's co_spawn forwards a cancellation by dispatching a raw pointer to the spawned
// coroutine's signal onto its executor; when the coroutine finishes first, that signal is freed
// and the late emit reads freed memory. Here the caller's cancellation reaches the strand through a
// signal of our own, held alive by both sides and emitted only on the strand and only while the
// operation runs: the forwarding dispatch then runs inline, into a signal that is still there.

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wexo::net::detail {

struct StrandCancellation {
  boost::asio::cancellation_signal signal;  // emitted on the strand only
  bool done = false;                        // set on the strand when the operation ended
};

// The operation, marking its end on the strand before the spawn completes.
template <class T>
boost::asio::awaitable<T> run_marking_end(boost::asio::awaitable<T> operation,
                                          std::shared_ptr<StrandCancellation> shared) {
  struct MarkEnd {
    StrandCancellation* shared;
    ~MarkEnd() { shared->done = true; }
  } mark_end{shared.get()};
  co_return co_await std::move(operation);
}

template <class Strand, class T>
boost::asio::awaitable<T> spawn_on_strand(Strand strand, boost::asio::awaitable<T> operation) {
  namespace asio = boost::asio;
  auto shared = std::make_shared<StrandCancellation>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller = state.slot();
  if (caller.is_connected()) {
    caller.assign([shared, strand](asio::cancellation_type type) {
      asio::dispatch(strand, [shared, type] {
        if (!shared->done) shared->signal.emit(type);
      });
    });
  }
  auto marked = run_marking_end(std::move(operation), shared);
  auto spawned = asio::co_spawn(strand, std::move(marked),
                                asio::bind_cancellation_slot(shared->signal.slot(), asio::use_awaitable));
  // The caller's slot keeps only `shared` alive from here on; it is cleared once the operation ended.
  struct ClearOnExit {
    asio::cancellation_slot slot;
    ~ClearOnExit() {
      if (slot.is_connected()) slot.clear();
    }
  } clear_on_exit{caller};
  co_return co_await std::move(spawned);
}

}  // namespace wexo::net::detail
