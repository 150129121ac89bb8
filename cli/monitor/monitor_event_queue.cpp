#include "cli/monitor/monitor_event_queue.hpp"

#include <cassert>
#include <cstring>
#include <mutex>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "common/async/wait_queue.hpp"

namespace wexo::cli {

namespace {

// 64-bit finaliser of MurmurHash3: every input bit reaches every output bit.
std::uint64_t murmur_mix(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

std::uint64_t half(const Uuid& id, std::size_t at) noexcept {
  std::uint64_t out = 0;
  std::memcpy(&out, id.bytes().data() + at, sizeof out);
  return out;
}

std::uint32_t hash_of(const CoalesceKey& key) noexcept {
  std::uint64_t h = murmur_mix(static_cast<std::uint64_t>(key.shape) << 8 | key.kind);
  h = murmur_mix(h ^ half(key.first, 0));
  h = murmur_mix(h ^ half(key.first, 8));
  h = murmur_mix(h ^ half(key.second, 0));
  h = murmur_mix(h ^ half(key.second, 8));
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

// Every operation on a full ring is O(1) under the lock: the events sit in fixed slots linked in
// queue order, the unprotected ones also in a list of their own (the oldest is the one to evict),
// and a hash table finds the oldest queued event of a key. Events of one key are chained oldest
// first; since a key fixes whether its events are protected, the oldest unprotected event and the
// oldest event of the queue are each the oldest of their key, so a chain only ever loses its head.
struct MonitorEventQueue::State {
  using Index = std::uint16_t;
  static constexpr Index kNone = 0xffff;
  static constexpr std::size_t kBuckets = 2 * kCapacity;  // at most half full
  static_assert(kCapacity < kNone && (kBuckets & (kBuckets - 1)) == 0);

  // What a producer works out before it locks.
  struct Keyed {
    CoalesceKey key;
    std::uint32_t hash = 0;
    bool is_protected = false;
  };

  struct Slot {
    MonitorEvent event;
    Keyed keyed;
    Index older = kNone;  // queue order
    Index newer = kNone;  // queue order; the next free slot while free
    Index newer_unprotected = kNone;
    Index newer_same_key = kNone;
  };

  // The queued events of one key: the oldest and the newest.
  struct Bucket {
    Index oldest = kNone;
    Index newest = kNone;
    std::uint32_t hash = 0;
  };

  State() : slots(kCapacity), buckets(kBuckets) {
    for (std::size_t i = 0; i + 1 < kCapacity; ++i) slots[i].newer = static_cast<Index>(i + 1);
    free = 0;
  }

  // The calls below need `mutex`.

  // The bucket of `keyed`'s key, or the empty bucket where it would go.
  std::size_t bucket_of(const Keyed& keyed) const noexcept {
    std::size_t at = keyed.hash & (kBuckets - 1);
    while (buckets[at].oldest != kNone) {
      if (buckets[at].hash == keyed.hash && slots[buckets[at].oldest].keyed.key == keyed.key) return at;
      at = (at + 1) & (kBuckets - 1);
    }
    return at;
  }
  // The oldest queued event with `keyed`'s key, or kNone.
  Index oldest_with(const Keyed& keyed) const noexcept { return buckets[bucket_of(keyed)].oldest; }

  // Queues the event at the back; there must be room.
  void append(MonitorEvent&& event, const Keyed& keyed) noexcept {
    const Index at = free;
    Slot& slot = slots[at];
    free = slot.newer;
    slot.event = std::move(event);
    slot.keyed = keyed;
    slot.older = newest;
    slot.newer = kNone;
    slot.newer_unprotected = kNone;
    slot.newer_same_key = kNone;
    (newest == kNone ? oldest : slots[newest].newer) = at;
    newest = at;
    if (!keyed.is_protected) {
      (newest_unprotected == kNone ? oldest_unprotected : slots[newest_unprotected].newer_unprotected) = at;
      newest_unprotected = at;
    }
    Bucket& bucket = buckets[bucket_of(keyed)];
    if (bucket.oldest == kNone) {
      bucket = {at, at, keyed.hash};
    } else {
      slots[bucket.newest].newer_same_key = at;
      bucket.newest = at;
    }
    ++count;
  }

  // Takes out the event at `at`, which must be the oldest of its key and, when unprotected, the
  // oldest unprotected event.
  MonitorEvent take(Index at) noexcept {
    Slot& slot = slots[at];
    (slot.older == kNone ? oldest : slots[slot.older].newer) = slot.newer;
    (slot.newer == kNone ? newest : slots[slot.newer].older) = slot.older;
    if (!slot.keyed.is_protected) {
      oldest_unprotected = slot.newer_unprotected;
      if (oldest_unprotected == kNone) newest_unprotected = kNone;
    }
    const std::size_t b = bucket_of(slot.keyed);
    assert(buckets[b].oldest == at);
    if (slot.newer_same_key != kNone) {
      buckets[b].oldest = slot.newer_same_key;
    } else {
      erase_bucket(b);
    }
    slot.newer = free;
    free = at;
    --count;
    return std::move(slot.event);
  }

  // Linear probing without tombstones: later entries of the probe run move back into the hole.
  void erase_bucket(std::size_t hole) noexcept {
    for (std::size_t next = (hole + 1) & (kBuckets - 1); buckets[next].oldest != kNone;
         next = (next + 1) & (kBuckets - 1)) {
      const std::size_t home = buckets[next].hash & (kBuckets - 1);
      // The entry at `next` may fill the hole unless its home lies cyclically in (hole, next].
      const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
      if (!stays) {
        buckets[hole] = buckets[next];
        hole = next;
      }
    }
    buckets[hole] = Bucket{};
  }

  // Under `mutex`: a wait for recv is over.
  bool recv_ready() const {
    return count != 0 || dropped.load(std::memory_order_acquire) != 0 || senders.load(std::memory_order_acquire) == 0;
  }
  void wake() {
    std::lock_guard lock(mutex);
    waiters.notify_all();
  }

  std::mutex mutex;
  async::detail::WaitQueue waiters{mutex};
  std::vector<Slot> slots;
  std::vector<Bucket> buckets;
  Index oldest = kNone;
  Index newest = kNone;
  Index oldest_unprotected = kNone;
  Index newest_unprotected = kNone;
  Index free = kNone;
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
  State::Keyed keyed{event.coalesce_key(), 0, event.is_protected()};
  keyed.hash = hash_of(keyed.key);
  MonitorEvent displaced;  // what the push replaces or evicts, destroyed once the lock is released
  std::lock_guard lock(s.mutex);
  if (s.count < kCapacity) {
    s.append(std::move(event), keyed);
    s.waiters.notify_all();
    return {};
  }
  // Full. A queued event with the same key gives up its place; nothing is lost that a newer event
  // does not carry.
  if (const State::Index same = s.oldest_with(keyed); same != State::kNone) {
    displaced = std::exchange(s.slots[same].event, std::move(event));
    s.waiters.notify_all();
    return {};
  }
  s.dropped.fetch_add(1, std::memory_order_acq_rel);
  s.waiters.notify_all();
  if (is_stage) return {};  // stage progress is never worth an eviction
  if (s.oldest_unprotected != State::kNone) {
    displaced = s.take(s.oldest_unprotected);
    s.append(std::move(event), keyed);
    return {};
  }
  if (keyed.is_protected) return unexpected(std::move(event));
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
      if (s->count != 0) co_return s->take(s->oldest);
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
    if (s.count != 0) return {s.take(s.oldest), false};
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
