#pragma once
// The activity counter of one provider call: a single-value broadcast of an unsigned 64-bit count,
// with the time of the latest bump. The per-call observer owns the sending side and bumps it on
// every event the provider reports; the invocation keeps the receiving side and measures its idle
// limit from the latest bump, without being woken by each one. When the sender is dropped (with the
// last copy of the per-call observer) the counter is closed, which the receiver sees as the end of
// all activity for the call.
//
//   auto [sender, receiver] = make_activity_counter(clock);
//   sender.bump();                                   // from any thread; stamped with clock's time
//   bool active = co_await receiver.changed();       // true: bumped since last seen; false: closed
//   std::optional<async::Clock::steady_time> at = receiver.last_bump();
//
// A bump takes no lock unless a receiver waits in changed().

#include <boost/asio/awaitable.hpp>

#include "common/async/clock.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace wexo::runtime {

namespace detail {
struct ActivityState;
}

class ActivityReceiver;

class ActivitySender {
 public:
  ActivitySender(ActivitySender&&) noexcept = default;
  ActivitySender& operator=(ActivitySender&& other) noexcept;
  ActivitySender(const ActivitySender&) = delete;
  ActivitySender& operator=(const ActivitySender&) = delete;
  ~ActivitySender();  // closes the counter

  // Adds one (held at the largest value once reached), notes the clock's steady time as the
  // latest bump and wakes the receiver when it waits.
  void bump() const;

 private:
  friend std::pair<ActivitySender, ActivityReceiver> make_activity_counter(async::Clock& clock);
  explicit ActivitySender(std::shared_ptr<detail::ActivityState> state) : state_(std::move(state)) {}
  void close();

  std::shared_ptr<detail::ActivityState> state_;
};

class ActivityReceiver {
 public:
  // The count now.
  std::uint64_t value() const;
  // True once the sender is gone.
  bool closed() const;
  // The steady time of the latest bump; none before the first.
  std::optional<async::Clock::steady_time> last_bump() const;
  // Waits until the count differs from the one this receiver saw last (true, and that count is now
  // the one seen) or the counter is closed (false). Several bumps between two waits count as one.
  // The receiver must outlive the wait; cancelling the waiting coroutine ends the wait with
  // boost::system::system_error (operation_aborted).
  boost::asio::awaitable<bool> changed();
  // The same, except that a cancelled wait ends with nullopt instead of an exception.
  boost::asio::awaitable<std::optional<bool>> changed_quietly();

 private:
  friend std::pair<ActivitySender, ActivityReceiver> make_activity_counter(async::Clock& clock);
  explicit ActivityReceiver(std::shared_ptr<detail::ActivityState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ActivityState> state_;
  std::uint64_t seen_ = 0;
};

// A new counter at 0, whose bumps are stamped with `clock`'s steady time (the clock must outlive it).
std::pair<ActivitySender, ActivityReceiver> make_activity_counter(async::Clock& clock = async::SystemClock::instance());

}  // namespace wexo::runtime
