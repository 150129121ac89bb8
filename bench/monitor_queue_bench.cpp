// Pushes into the monitor event queue next to the plain std::mutex + std::deque push it stands in
// for, in one run, with the same pre-built events of mixed kinds:
//
// - below capacity: 1 or 8 producer threads push 2048 events in all into an empty queue (the ring
//   never fills; the deque is a fresh one, as a queue that a consumer keeps emptying would be);
// - into a full ring: 1 or 8 producer threads push 2048 events in all into a ring that already
//   holds 2048, so every push looks its coalescing key up and evicts or counts; p99 of one push is
//   reported as `p99_ns`.
//
// Only the pushes are timed (manual time: from the release of the producers to the last one done).
// `allocs_per_push` counts heap allocations during the timed pushes (the replaced global operator
// new below). The ring itself allocates nothing after creation; into a full ring the count is that
// of the evicted InvocationInput events, whose JSON object the JSON library takes apart with a
// scratch vector when the push destroys it (after the queue's lock is released).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "cli/monitor/monitor_event_queue.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

void* counted_allocation(std::size_t bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) throw std::bad_alloc();
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return block;
}

}  // namespace

void* operator new(std::size_t bytes) { return counted_allocation(bytes); }
void* operator new[](std::size_t bytes) { return counted_allocation(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

using namespace wexo;
using namespace wexo::cli;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEvents = MonitorEventQueue::kCapacity;

Uuid id_of(std::uint64_t n) {
  Uuid::Octets bytes{};
  for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  bytes[0] = 0x42;
  return Uuid(bytes);
}

// Mixed kinds with distinct keys, the strings and JSON of real events.
MonitorEvent make_event(std::uint64_t n) {
  const Uuid id = id_of(n);
  switch (n % 6) {
    case 0: {
      MonitorEvent::InvocationStarted e{"route-agent-0001", "Support bot",         "agent-0001", "chat",
                                        "openai-local",     "qwen2.5-7b-instruct", id,           1'700'000'000'000 + n};
      return e;
    }
    case 1: {
      MonitorEvent::Stage e;
      e.invocation_id = id;
      e.observation_id = id_of(n + 1);
      e.stage = 6;
      e.output_tokens = 120;
      e.elapsed = MonitorDuration::from_millis(2500);
      return e;
    }
    case 2: return MonitorEvent::InvocationInput{Json::object({{"temperature", 0.2}, {"max_tokens", 256}}), id};
    case 3: return MonitorEvent::HostMetrics{123'456'789, 16'000'000'000, id};
    case 4: {
      MonitorEvent::Feedback e;
      e.invocation_id = id;
      e.observation_id = id_of(n + 1);
      e.path = "/ui/answer";
      return e;
    }
    default: return MonitorEvent::InvocationFinished{std::nullopt, MonitorDuration::from_millis(900), id, 0};
  }
}

std::vector<std::vector<MonitorEvent>> events_per_thread(int threads, std::uint64_t first) {
  std::vector<std::vector<MonitorEvent>> out(threads);
  const std::size_t each = kEvents / threads;
  for (int t = 0; t < threads; ++t) {
    out[t].reserve(each);
    for (std::size_t i = 0; i < each; ++i) out[t].push_back(make_event(first + t * each + i));
  }
  return out;
}

struct Timed {
  Clock::duration elapsed;              // from the release to the last producer done
  std::vector<Clock::duration> single;  // every push's own time, when asked for
  std::uint64_t allocations = 0;        // heap allocations while the producers pushed
};

// Pushes every event of every thread, the threads released together.
template <class Push>
Timed timed_pushes(std::vector<std::vector<MonitorEvent>>& events, Push push, bool per_push) {
  const int threads = static_cast<int>(events.size());
  std::vector<std::vector<Clock::duration>> single(threads);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> done{0};
  std::vector<Clock::time_point> ends(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    single[t].reserve(events[t].size());
    workers.emplace_back([&, t] {
      ++ready;
      while (!go.load(std::memory_order_acquire)) {
      }
      for (MonitorEvent& event : events[t]) {
        if (per_push) {
          const auto before = Clock::now();
          push(std::move(event));
          single[t].push_back(Clock::now() - before);
        } else {
          push(std::move(event));
        }
      }
      ends[t] = Clock::now();
      ++done;
    });
  }
  while (ready.load() != threads) {
  }
  const std::uint64_t allocations_before = g_allocations.load();
  const auto start = Clock::now();
  go.store(true, std::memory_order_release);
  while (done.load() != threads) {
  }
  const std::uint64_t allocations = g_allocations.load() - allocations_before;
  for (auto& worker : workers) worker.join();
  std::vector<Clock::duration> all;
  for (auto& part : single) all.insert(all.end(), part.begin(), part.end());
  return {*std::max_element(ends.begin(), ends.end()) - start, std::move(all), allocations};
}

Clock::duration p99(std::vector<Clock::duration>& samples) {
  if (samples.empty()) return {};
  const std::size_t at = samples.size() * 99 / 100;
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  return samples[at];
}

void report(benchmark::State& state, std::uint64_t allocations, std::vector<Clock::duration>& singles) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kEvents));
  state.counters["allocs_per_push"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations() * kEvents));
  if (!singles.empty()) {
    state.counters["p99_ns"] =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(p99(singles)).count());
  }
}

void BM_RingPush(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool full = state.range(1) != 0;
  std::uint64_t allocations = 0;
  std::vector<Clock::duration> singles;
  std::uint64_t serial = 0;
  for (auto _ : state) {
    auto queue = MonitorEventQueue::create();
    const MonitorEventQueue::Sender& sender = queue.first;
    if (full) {
      for (std::size_t i = 0; i < kEvents; ++i) (void)sender.push(make_event(++serial << 20));
    }
    auto events = events_per_thread(threads, ++serial << 32);
    Timed timed = timed_pushes(
        events, [&](MonitorEvent&& e) { (void)sender.push(std::move(e)); }, full);
    allocations += timed.allocations;
    state.SetIterationTime(std::chrono::duration<double>(timed.elapsed).count());
    singles.insert(singles.end(), timed.single.begin(), timed.single.end());
  }
  report(state, allocations, singles);
}

// Baseline: the same events into a std::deque behind a std::mutex.
void BM_MutexDequePush(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool full = state.range(1) != 0;
  std::uint64_t allocations = 0;
  std::vector<Clock::duration> singles;
  std::uint64_t serial = 0;
  for (auto _ : state) {
    std::mutex mutex;
    std::deque<MonitorEvent> queue;
    if (full) {
      for (std::size_t i = 0; i < kEvents; ++i) queue.push_back(make_event(++serial << 20));
    }
    auto events = events_per_thread(threads, ++serial << 32);
    Timed timed = timed_pushes(
        events,
        [&](MonitorEvent&& e) {
          std::lock_guard lock(mutex);
          queue.push_back(std::move(e));
        },
        full);
    allocations += timed.allocations;
    state.SetIterationTime(std::chrono::duration<double>(timed.elapsed).count());
    singles.insert(singles.end(), timed.single.begin(), timed.single.end());
  }
  report(state, allocations, singles);
}

// Arguments: producer threads, and 1 for a full ring (0: below capacity).
BENCHMARK(BM_RingPush)->ArgsProduct({{1, 8}, {0, 1}})->UseManualTime()->MinTime(0.3);
BENCHMARK(BM_MutexDequePush)->ArgsProduct({{1, 8}, {0, 1}})->UseManualTime()->MinTime(0.3);

}  // namespace
