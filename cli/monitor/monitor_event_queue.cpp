#include "cli/monitor/monitor_event_queue.hpp"

#include <mutex>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "common/async/wait_queue.hpp"

namespace wexo::cli {

struct MonitorEventQueue::State {
  // One place of the ring. The key and the protection are worked out by the producer before it
  // locks, so that a scan of a full ring only compares keys.
  struct Slot {
    MonitorEvent event;
    CoalesceKey key;
    bool is_protected = false;
  };

  State() : slots(kCapacity) {}

  // The ring, oldest first; all of these need `mutex`.
  Slot& at(std::size_t i) { return slots[(head + i) % kCapacity]; }
  void append(Slot&& slot) {
    at(count) = std::move(slot);
    ++count;
  }
  MonitorEvent pop() {
    MonitorEvent out = std::move(slots[head].event);
    head = (head + 1) % kCapacity;
    --count;
    return out;
  }
  // Drops the event at `i`: the ones before it move up by one place.
  void remove(std::size_t i) {
    for (; i > 0; --i) at(i) = std::move(at(i - 1));
    at(0).event = MonitorEvent();
    head = (head + 1) % kCapacity;
    --count;
  }
  // Under `mutex`: a wait for recv is over.
  bool recv_ready() const {
    return count != 0 || dropped.load(std::memory_order_acquire) != 0 ||
           senders.load(std::memory_order_acquire) == 0;
  }
  void wake() {
    std::lock_guard lock(mutex);
    waiters.notify_all();
  }

  std::mutex mutex;
  async::detail::WaitQueue waiters{mutex};
  std::vector<Slot> slots;
  std::size_t head = 0;
  std::size_t count = 0;
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> senders{1};
  std::atomic<bool> receiver_present{true};
};

std::pair<MonitorEventQueue::Sender, MonitorEventQueue::Receiver> MonitorEventQueue::create() {
  auto state = std::make_shared<State>();
  return {Sender(state), Receiver(state)};
}

// --- Sender ---

MonitorEventQueue::Sender::Sender(const Sender& other) : state_(other.state_) {
  if (state_) state_->senders.fetch_add(1, std::memory_order_relaxed);
}

MonitorEventQueue::Sender& MonitorEventQueue::Sender::operator=(const Sender& other) {
  if (this != &other) *this = Sender(other);
  return *this;
}

MonitorEventQueue::Sender& MonitorEventQueue::Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

MonitorEventQueue::Sender::~Sender() { release(); }

void MonitorEventQueue::Sender::release() noexcept {
  if (!state_) return;
  if (state_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) state_->wake();
  state_.reset();
}

Result<void, MonitorEvent> MonitorEventQueue::Sender::push(MonitorEvent event) const {
  State& s = *state_;
  if (!s.receiver_present.load(std::memory_order_acquire)) return unexpected(std::move(event));
  const bool is_stage = event.is<MonitorEvent::Stage>();
  const CoalesceKey key = event.coalesce_key();
  const bool is_protected = event.is_protected();
  State::Slot incoming{std::move(event), key, is_protected};
  std::lock_guard lock(s.mutex);
  if (s.count < kCapacity) {
    s.append(std::move(incoming));
    s.waiters.notify_all();
    return {};
  }
  // Full. A queued event with the same key gives up its place; nothing is lost that a newer event
  // does not carry.
  for (std::size_t i = 0; i < s.count; ++i) {
    if (s.at(i).key == incoming.key) {
      s.at(i) = std::move(incoming);
      s.waiters.notify_all();
      return {};
    }
  }
  s.dropped.fetch_add(1, std::memory_order_acq_rel);
  s.waiters.notify_all();
  if (is_stage) return {};  // stage progress is never worth an eviction
  for (std::size_t i = 0; i < s.count; ++i) {
    if (!s.at(i).is_protected) {
      s.remove(i);
      s.append(std::move(incoming));
      return {};
    }
  }
  if (incoming.is_protected) return unexpected(std::move(incoming.event));
  return {};
}

std::uint64_t MonitorEventQueue::Sender::pending_drops() const {
  return state_->dropped.load(std::memory_order_acquire);
}

// --- Receiver ---

MonitorEventQueue::Receiver& MonitorEventQueue::Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

MonitorEventQueue::Receiver::~Receiver() { release(); }

void MonitorEventQueue::Receiver::release() noexcept {
  if (!state_) return;
  state_->receiver_present.store(false, std::memory_order_release);
  state_->wake();
  state_.reset();
}

asio::awaitable<std::optional<MonitorEvent>> MonitorEventQueue::Receiver::recv() {
  const std::shared_ptr<State> s = state_;
  auto ready = [&] { return s->recv_ready(); };
  async::detail::Waiter waiter;
  for (;;) {
    // Nothing is taken once cancellation was asked for: what is pending stays for the next call.
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) async::detail::throw_aborted();
    if (const std::uint64_t lost = s->dropped.exchange(0, std::memory_order_acq_rel); lost != 0) {
      co_return MonitorEvent(MonitorEvent::Dropped{lost});
    }
    {
      std::lock_guard lock(s->mutex);
      if (s->count != 0) co_return s->pop();
      if (s->senders.load(std::memory_order_acquire) == 0) co_return std::nullopt;
    }
    const auto wake = co_await s->waiters.wait(waiter, async::detail::ReadyCheck(ready));
    if (wake == async::detail::Wake::cancelled || wake == async::detail::Wake::notified_cancelled) {
      async::detail::throw_aborted();
    }
  }
}

MonitorEventQueue::Receiver::TryRecv MonitorEventQueue::Receiver::try_recv() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.count != 0) return {s.pop(), false};
  }
  if (const std::uint64_t lost = s.dropped.exchange(0, std::memory_order_acq_rel); lost != 0) {
    return {MonitorEvent(MonitorEvent::Dropped{lost}), false};
  }
  return {std::nullopt, s.senders.load(std::memory_order_acquire) == 0};
}

std::size_t MonitorEventQueue::Receiver::queued() const {
  std::lock_guard lock(state_->mutex);
  return state_->count;
}

}  // namespace wexo::cli
