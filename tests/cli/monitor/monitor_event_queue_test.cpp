// The monitor event queue: coalescing, eviction and loss accounting of a full queue, the order of
// drop reports, closing from either side, and cancellation-safe receives under concurrent pushes.
#include "cli/monitor/monitor_event_queue.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "common/async/clock.hpp"
#include "common/async/timeout.hpp"
#include "tests/support/io_pump.hpp"

namespace wexo::cli {
namespace monitor_event_queue_test {

using Sender = MonitorEventQueue::Sender;
using Receiver = MonitorEventQueue::Receiver;
// The cases below name ring positions up to 2047, which must lie below this capacity, while the
// 2600 pushes of a random round and the 3200 of a concurrent round must exceed it.
constexpr std::size_t kFull = MonitorEventQueue::kCapacity;

// Each builder below passes its own high number, so events of different kinds never share an id by
// accident; low tells events of one kind apart.
Uuid id_of(std::uint32_t high, std::uint32_t low) {
  Uuid::Octets bytes{};
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(high >> (24 - 8 * i));
    bytes[12 + i] = static_cast<std::uint8_t>(low >> (24 - 8 * i));
  }
  return Uuid(bytes);
}

MonitorEvent started(std::uint32_t n) {
  MonitorEvent::InvocationStarted e;
  e.invocation_id = id_of(1, n);
  return e;
}
MonitorEvent input(std::uint32_t n) { return MonitorEvent::InvocationInput{Json("in"), id_of(2, n)}; }
MonitorEvent stage(std::uint32_t invocation, std::uint32_t observation) {
  MonitorEvent::Stage e;
  e.invocation_id = id_of(3, invocation);
  e.observation_id = id_of(4, observation);
  return e;
}
// Uses the same high numbers, 3 and 4, as stage(). Equal arguments therefore give equal ids in
// both, which is what lets a Feedback and a Stage of one observation replace each other.
MonitorEvent feedback(std::uint32_t invocation, std::uint32_t observation) {
  MonitorEvent::Feedback e;
  e.invocation_id = id_of(3, invocation);
  e.observation_id = id_of(4, observation);
  return e;
}
MonitorEvent finished(std::uint32_t n) {
  MonitorEvent::InvocationFinished e;
  e.invocation_id = id_of(5, n);
  return e;
}
MonitorEvent connection(std::string detail) {
  return MonitorEvent::Connection{std::move(detail), MonitorLinkState::Connected};
}

// Kind, ids and the connection detail: enough to tell every event of these tests apart.
std::string describe(const MonitorEvent& event) {
  return std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        // The variant index stands for the kind; without it a Stage and a Feedback with the same
        // ids would read alike.
        std::string out = fmt::format("{}", event.payload.index());
        // The kinds carry different fields, so each id is added only if the event type has that
        // member.
        if constexpr (requires { e.invocation_id; }) out += "/" + e.invocation_id.to_string();
        if constexpr (requires { e.observation_id; }) out += "/" + e.observation_id.to_string();
        if constexpr (std::is_same_v<E, MonitorEvent::Connection>) out += "/" + e.detail.value_or("");
        if constexpr (std::is_same_v<E, MonitorEvent::Dropped>) out += fmt::format("/{}", e.count);
        return out;
      },
      event.payload);
}

// Stops at the first receive without an event, whether the queue is merely empty or closed. When
// losses are pending, the last string is their Dropped report, because try_recv hands that out
// after the ring is empty.
std::vector<std::string> drain_all(Receiver& receiver) {
  std::vector<std::string> out;
  while (auto next = receiver.try_recv().event) out.push_back(describe(*next));
  return out;
}

// Runs one recv on a pump of its own and expects it to finish without waiting, so call it only
// when an event or a loss report is ready or the queue is closed. "none" stands for the closed
// queue.
std::string next_by_recv(Receiver& receiver) {
  wexo::testing::IoPump io;
  auto task = io.spawn(receiver.recv());
  io.drain();
  EXPECT_TRUE(task->done());
  auto event = task->get();
  return event ? describe(*event) : "none";
}

struct FullQueueCase {
  std::string name;
  std::function<MonitorEvent(std::uint32_t)> fill;    // event at each position of the full ring
  std::vector<std::pair<MonitorEvent, bool>> pushes;  // each pushed event and whether it is accepted
  // Expected pending_drops() after the pushes. An accepted push can count too: a Stage that is not
  // admitted returns success and still adds 1.
  std::uint64_t dropped;
  std::function<void(std::vector<std::string>&)> change;  // the ring afterwards, from the ring before
};

TEST(MonitorEventQueue, FullQueueCoalescesEvictsAndCounts) {
  const std::vector<FullQueueCase> cases = {
      {"a new Connection replaces the queued one in place",
       [](std::uint32_t i) { return i == 700 ? connection("old") : started(i); },
       {{connection("new"), true}},
       0,
       [](auto& ring) { ring[700] = describe(connection("new")); }},
      {"a Stage without an equal key is not admitted",
       [](std::uint32_t i) { return input(i); },
       {{stage(9999, 1), true}},
       1,
       [](auto&) {}},
      {"the oldest unprotected event gives its place up",
       [](std::uint32_t i) {
         // Positions 0 to 9 are protected, 10 is the first unprotected one, and from 11 on
         // protected and unprotected alternate. Eviction must skip the first ten and take 10, not
         // 12 or the newest.
         return i < 10 ? started(i) : i == 10 ? input(i) : i % 2 ? finished(i) : input(i);
       },
       {{finished(9999), true}},
       1,
       [](auto& ring) {
         // The newcomer does not take over the freed position: later events move up by one and it
         // joins at the end, so the length stays kFull.
         ring.erase(ring.begin() + 10);
         ring.push_back(describe(finished(9999)));
       }},
      {"a protected event finds no room among protected ones; an unprotected one is discarded",
       [](std::uint32_t i) { return started(i); },
       {{MonitorEvent::InvocationCancelled{id_of(6, 1)}, false}, {MonitorEvent::HostMetrics{1, 2, id_of(7, 1)}, true}},
       2,
       [](auto&) {}},
      {"a Feedback replaces the Stage of its observation",
       [](std::uint32_t i) { return i == 2047 ? stage(5, 6) : started(i); },
       {{feedback(5, 6), true}},
       0,
       [](auto& ring) { ring[2047] = describe(feedback(5, 6)); }},
      {"a Stage replaces the Feedback of its observation",
       [](std::uint32_t i) { return i == 0 ? feedback(5, 6) : started(i); },
       {{stage(5, 6), true}},
       0,
       [](auto& ring) { ring[0] = describe(stage(5, 6)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = MonitorEventQueue::create();
    std::vector<std::string> expected;
    for (std::uint32_t i = 0; i < kFull; ++i) {
      MonitorEvent event = c.fill(i);
      expected.push_back(describe(event));
      // Below capacity each push simply appends, so position i holds exactly fill(i) when the
      // cases start.
      ASSERT_TRUE(sender.push(std::move(event)));
    }
    for (const auto& [event, accepted] : c.pushes) {
      // Pushes a copy, since the event is still needed to check what a refused push hands back.
      auto pushed = sender.push(event);
      EXPECT_EQ(pushed.has_value(), accepted) << describe(event);
      if (!pushed) {
        EXPECT_EQ(describe(pushed.error()), describe(event));  // handed back whole
      }
    }
    c.change(expected);
    EXPECT_EQ(receiver.queued(), expected.size());
    EXPECT_EQ(sender.pending_drops(), c.dropped);
    // recv gives the loss report before any queued event, so with losses the ring is still whole
    // afterwards. Without them it has already taken the front event, which must then leave the
    // expected list as well.
    const std::string first = next_by_recv(receiver);
    if (c.dropped != 0) {
      EXPECT_EQ(first, describe(MonitorEvent::Dropped{c.dropped}));
    } else {
      EXPECT_EQ(first, expected.front());
      expected.erase(expected.begin());
    }
    // The report taken above reset the count; a second Dropped at the end of the drain would fail
    // this comparison.
    EXPECT_EQ(drain_all(receiver), expected);
  }
}

// The plain reading of the full-queue rules, one scan per push, against which the queue's indexed
// ring is checked.
struct ScanningModel {
  // Holds the description, not the event, since only the text is compared; key and protection are
  // read once at push time.
  struct Entry {
    std::string event;
    CoalesceKey key;
    bool is_protected;
  };
  std::vector<Entry> ring;
  std::uint64_t dropped = 0;

  bool push(const MonitorEvent& event) {
    Entry entry{describe(event), event.coalesce_key(), event.is_protected()};
    // Coalescing starts only when the ring is full. Until then events with equal keys queue side
    // by side, so one key can occur many times.
    if (ring.size() < kFull) {
      ring.push_back(entry);
      return true;
    }
    // Scans from the oldest entry, so of several entries with the same key the oldest is
    // overwritten. It keeps its position and nothing counts as lost.
    for (Entry& queued : ring) {
      if (queued.key == entry.key) {
        queued = entry;
        return true;
      }
    }
    // From here on exactly one event is lost, whichever branch follows: the new Stage, the evicted
    // entry, or the new event itself. One increment before the branches covers them all.
    ++dropped;
    // Must come before the eviction scan: a Stage never pushes out another event, even an
    // unprotected one.
    if (event.is<MonitorEvent::Stage>()) return true;
    for (auto it = ring.begin(); it != ring.end(); ++it) {
      if (!it->is_protected) {
        ring.erase(it);
        ring.push_back(entry);
        return true;
      }
    }
    // Reached only when all entries are protected. An unprotected event is then dropped but
    // reported as accepted, while a protected one is refused and goes back to the caller.
    return !entry.is_protected;
  }
};

// Rounds of few keys (the ring holds many events of one key, full pushes mostly coalesce), of about
// as many keys as the ring holds (long probe runs in the key index, which keys keep entering and
// leaving), of many keys (full pushes evict) and of protected kinds only (until they fill the ring
// and are handed back); receives between the bursts keep the ring around its capacity.
TEST(MonitorEventQueue, FullRingMatchesTheScanningRulesOverRandomTraffic) {
  auto [sender, receiver] = MonitorEventQueue::create();
  ScanningModel model;
  // The fixed seed and plain remainders give the same traffic on each run, so a failing round can
  // be reproduced.
  std::mt19937 random(11);
  std::uint32_t ids = 48;
  bool protected_only = false;
  const auto random_event = [&]() -> MonitorEvent {
    const std::uint32_t n = random() % ids;
    // These are the switch cases for started, finished and InvocationIo.
    constexpr std::array<std::uint32_t, 3> kProtected = {0, 4, 5};
    switch (protected_only ? kProtected[random() % 3] : random() % 8) {
      case 0: return started(n);
      case 1: return input(n);
      // n % 6 already determines n % 3, so only six id pairs exist. Feedback draws from the same
      // six, so the two kinds often replace each other.
      case 2: return stage(n % 6, n % 3);
      case 3: return feedback(n % 6, n % 3);
      case 4: return finished(n);
      case 5: return MonitorEvent::InvocationIo{Json(1), std::nullopt, id_of(8, n), false};
      case 6: return MonitorEvent::HostMetrics{n, 2, id_of(7, n)};
      default: return connection(fmt::format("c{}", n));
    }
  };
  for (int round = 0; round < 80; ++round) {
    constexpr std::array<std::uint32_t, 4> kIds = {48, 400, 100'000, 100'000};
    ids = kIds[round % 4];
    protected_only = round % 4 == 3;
    // Round 0 needs enough pushes to fill the empty ring. Ordinary rounds then push about 200 on
    // average and receive about 150, which keeps the ring near full.
    const int pushes = round == 0 || protected_only ? 2600 : static_cast<int>(random() % 400);
    for (int i = 0; i < pushes; ++i) {
      MonitorEvent event = random_event();
      const bool accepted = model.push(event);
      auto pushed = sender.push(event);
      ASSERT_EQ(pushed.has_value(), accepted) << "round " << round << ": " << describe(event);
    }
    ASSERT_EQ(receiver.queued(), model.ring.size());
    ASSERT_EQ(sender.pending_drops(), model.dropped);
    const std::size_t receives = random() % 300;
    // The loop ends on the model's ring, before try_recv could meet an empty queue. One receive
    // more would return the Dropped report and reset the queue's count, while the model's total
    // runs on through all rounds.
    for (std::size_t i = 0; i < receives && !model.ring.empty(); ++i) {
      auto got = receiver.try_recv();
      ASSERT_TRUE(got.event);
      ASSERT_EQ(describe(*got.event), model.ring.front().event) << "round " << round;
      model.ring.erase(model.ring.begin());
    }
  }
  std::vector<std::string> rest;
  for (const auto& entry : model.ring) rest.push_back(entry.event);
  // No report was taken during the rounds, so a single Dropped with the whole total closes the
  // drain.
  if (model.dropped != 0) rest.push_back(describe(MonitorEvent::Dropped{model.dropped}));
  EXPECT_EQ(drain_all(receiver), rest);
}

TEST(MonitorEventQueue, RecvReportsLossesFirstTryRecvLast) {
  auto [sender, receiver] = MonitorEventQueue::create();
  // Both rounds lose the same three events; only the way of receiving differs, recv in the first
  // and try_recv in the second.
  for (std::uint32_t round = 0; round < 2; ++round) {
    for (std::uint32_t i = 0; i < kFull; ++i) ASSERT_TRUE(sender.push(input(i)));
    // The ring holds only inputs, so no Stage finds an equal key: three pushes succeed and three
    // losses are counted.
    for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(sender.push(stage(i, i)));
    if (round == 0) {
      EXPECT_EQ(next_by_recv(receiver), describe(MonitorEvent::Dropped{3}));
      EXPECT_EQ(next_by_recv(receiver), describe(input(0)));
      // Empties the ring so that the second round fills it from the start; the count is already
      // back to zero.
      drain_all(receiver);
    } else {
      for (std::uint32_t i = 0; i < kFull; ++i) {
        auto got = receiver.try_recv();
        ASSERT_TRUE(got.event);
        ASSERT_EQ(describe(*got.event), describe(input(i)));
      }
      auto last = receiver.try_recv();
      ASSERT_TRUE(last.event);
      EXPECT_EQ(describe(*last.event), describe(MonitorEvent::Dropped{3}));
      auto empty = receiver.try_recv();
      EXPECT_FALSE(empty.event);
      // The sender still exists, so an empty queue is not a closed one.
      EXPECT_FALSE(empty.closed);
    }
  }
}

TEST(MonitorEventQueue, LastSenderGoneDrainsThenCloses) {
  auto [sender, receiver] = MonitorEventQueue::create();
  {
    // Both the copy and the sender moved into gone end with this block. The moved-from sender
    // outside it must not keep the queue open, or the sixth recv below would wait instead of
    // returning nothing.
    Sender copy = sender;
    for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(copy.push(input(i)));
    Sender gone = std::move(sender);
  }
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(next_by_recv(receiver), describe(input(i)));
  EXPECT_EQ(next_by_recv(receiver), "none");
  auto after = receiver.try_recv();
  EXPECT_FALSE(after.event);
  EXPECT_TRUE(after.closed);
}

TEST(MonitorEventQueue, ReceiverGoneEveryPushFailsUncounted) {
  auto [sender, receiver] = MonitorEventQueue::create();
  for (std::uint32_t i = 0; i < kFull; ++i) ASSERT_TRUE(sender.push(input(i)));
  ASSERT_TRUE(sender.push(stage(1, 1)));
  // One loss counted while the receiver still existed gives the final check a value other than
  // zero to compare with.
  ASSERT_EQ(sender.pending_drops(), 1u);
  { Receiver gone = std::move(receiver); }
  // With a receiver these kinds would meet different rules of a full ring. Once it is gone they
  // all fail alike, including the Stage and the input, which would otherwise be accepted.
  for (MonitorEvent event : {stage(2, 2), started(1), connection("x"), input(1)}) {
    auto pushed = sender.push(event);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(describe(pushed.error()), describe(event));
  }
  EXPECT_EQ(sender.pending_drops(), 1u);
}

TEST(MonitorEventQueue, RecvWaitsForAPushAndACancelledRecvTakesNothing) {
  auto queue = MonitorEventQueue::create();
  Sender& sender = queue.first;
  Receiver& receiver = queue.second;
  wexo::testing::IoPump io;

  auto waiting = io.spawn(receiver.recv());
  io.drain();
  // Proves that recv is parked on the empty queue, so the push that follows has to wake it.
  ASSERT_FALSE(waiting->done());
  ASSERT_TRUE(sender.push(input(1)));
  io.drain();
  ASSERT_TRUE(waiting->done());
  EXPECT_EQ(describe(*waiting->get()), describe(input(1)));

  // Cancelled while parked.
  auto parked = io.spawn(receiver.recv());
  io.drain();
  parked->cancel();
  io.drain();
  ASSERT_TRUE(parked->done());
  EXPECT_TRUE(parked->aborted());

  // Cancelled after a push woke it, before it ran: the event stays queued.
  auto woken = io.spawn(receiver.recv());
  io.drain();
  io.run_in_context([&] {  // inside the context the cancellation arrives ahead of the queued wake
    ASSERT_TRUE(sender.push(input(2)));
    woken->cancel();
  });
  ASSERT_TRUE(woken->done());
  EXPECT_TRUE(woken->aborted());
  // The wake alone must not remove the event; if it did, the aborted receive would take input(2)
  // with it and this drain would come back empty.
  EXPECT_EQ(drain_all(receiver), std::vector<std::string>{describe(input(2))});
}

// Eight producer threads push events with distinct keys while one receiver drains with receives
// that a random timeout cancels: every event is received or counted as lost, never both. The
// producers push in rounds; each round waits until the receiver has emptied the ring and timed out
// on it, and the receiver takes nothing before the first round is complete, so the ring overflows.
TEST(MonitorEventQueue, ConcurrentProducersAndCancelledReceivesLoseNothingUncounted) {
  constexpr std::uint32_t kThreads = 8;
  constexpr std::uint32_t kRounds = 12;
  constexpr std::uint32_t kBurst = 400;  // 8 x 400 events: more than the ring holds
  auto queue = MonitorEventQueue::create();
  Sender& sender = queue.first;
  Receiver& receiver = queue.second;
  // Counts finished bursts over all threads and rounds, so it reaches 8 after the first round and
  // 96 after the last.
  std::atomic<std::uint32_t> bursts_done{0};
  std::atomic<std::uint32_t> rounds_released{0};
  // Each producer writes only its own slot and the test reads them after the joins, so no lock is
  // needed.
  std::vector<std::vector<std::string>> handed_back(kThreads);
  std::vector<std::thread> producers;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    // Each thread owns a copy of the sender. The queue closes once the last thread has ended,
    // provided the original is gone as well.
    producers.emplace_back([&, t, mine = sender] {
      for (std::uint32_t round = 0; round < kRounds; ++round) {
        for (std::uint32_t i = round * kBurst; i < (round + 1) * kBurst; ++i) {
          // The thread sits in the top byte and i, at most 4799, below it, so no two events share
          // a number: thread 3 with i = 5 gives 0x03000005. Distinct keys rule out coalescing,
          // which would remove events without counting them.
          const std::uint32_t n = t << 24 | i;
          MonitorEvent event = i % 4 == 0 ? started(n) : i % 4 == 1 ? input(n) : i % 4 == 2 ? stage(n, n) : finished(n);
          if (auto pushed = mine.push(std::move(event)); !pushed) handed_back[t].push_back(describe(pushed.error()));
        }
        ++bursts_done;
        while (rounds_released.load() <= round) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  { Sender last_original = std::move(sender); }

  std::set<std::string> received;
  std::uint64_t duplicates = 0;
  std::uint64_t lost = 0;
  std::size_t most_queued = 0;
  std::uint64_t cancelled = 0;
  wexo::testing::IoPump io;
  // The coroutine reaches its captures through this lambda object, which must therefore live until
  // the task is done.
  auto drain = [&]() -> asio::awaitable<void> {
    while (bursts_done.load() < kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::mt19937 random(7);
    auto& clock = async::SystemClock::instance();
    for (;;) {
      most_queued = std::max(most_queued, receiver.queued());
      const auto limit = std::chrono::microseconds(random() % 40);
      auto next = co_await async::with_timeout(clock, limit, receiver.recv());
      // The timeout won and the receive was cancelled. If that receive had swallowed an event, the
      // final sum would come out short.
      if (!next) {
        ++cancelled;
        const std::uint32_t released = rounds_released.load();
        // Releases the next round only when the ring is empty and all eight threads have finished
        // the current one. With released = 2 that means 24 bursts. Releasing after the last round
        // lets the threads end, which closes the queue.
        if (receiver.queued() == 0 && bursts_done.load() == kThreads * (released + 1))
          rounds_released.store(released + 1);
        continue;
      }
      // An empty result without a timeout means that all senders are gone and everything queued,
      // loss reports included, has been received.
      if (!*next) co_return;
      if (const auto* dropped = std::get_if<MonitorEvent::Dropped>(&(*next)->payload)) {
        lost += dropped->count;
      } else if (!received.insert(describe(**next)).second) {
        ++duplicates;
      }
    }
  };
  auto task = io.spawn(drain());
  while (!task->done()) io.context().run_one();
  task->get();
  // Must come before handed_back is read, since the producers write to it.
  for (auto& producer : producers) producer.join();

  std::uint64_t back = 0;
  for (const auto& events : handed_back) {
    for (const auto& event : events) {
      ++back;
      EXPECT_FALSE(received.contains(event)) << event;
    }
  }
  EXPECT_EQ(duplicates, 0u);
  // 8 x 12 x 400 = 38400 events, each either received or part of a loss count.
  EXPECT_EQ(received.size() + lost, std::uint64_t{kThreads} * kRounds * kBurst);
  // A handed-back event is also counted as lost, so it must not be added to the sum above. Evicted
  // events and refused Stages make up the rest of the losses.
  EXPECT_LE(back, lost);
  EXPECT_LE(most_queued, kFull);
  EXPECT_GT(lost, 0u);
  // Rounds are released only after a timed-out receive, so there are at least about as many
  // cancellations as rounds.
  EXPECT_GE(cancelled, kRounds - 1);
}

}  // namespace monitor_event_queue_test
}  // namespace wexo::cli
