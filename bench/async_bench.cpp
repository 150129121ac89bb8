// Channel throughput next to the plain mutex-and-deque queue it replaces, in one run.
// Each iteration moves kBatch messages through a queue of kCapacity slots.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "common/async/channel.hpp"
#include "common/async/io_runtime.hpp"

namespace {

using namespace wexo;
using async::Channel;

constexpr std::int64_t kBatch = 10'000;
constexpr std::size_t kCapacity = 64;

asio::awaitable<void> produce(Channel<std::int64_t> channel) {
  for (std::int64_t i = 0; i < kBatch; ++i) co_await channel.send(i);
}

asio::awaitable<std::int64_t> consume(Channel<std::int64_t> channel) {
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < kBatch; ++i) sum += *co_await channel.receive();
  co_return sum;
}

asio::awaitable<void> consume_into(Channel<std::int64_t> channel, std::int64_t& sum) {
  sum = co_await consume(std::move(channel));
}

// Producer and consumer coroutines on one io thread.
void BM_ChannelOneThread(benchmark::State& state) {
  asio::io_context io(1);
  std::int64_t sum = 0;
  for (auto _ : state) {
    Channel<std::int64_t> channel(kCapacity);
    asio::co_spawn(io, produce(channel), asio::detached);
    asio::co_spawn(io, consume_into(channel, sum), asio::detached);
    io.run();
    io.restart();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ChannelOneThread)->MinTime(0.3)->UseRealTime();

// Producer and consumer coroutines on an io context run by two threads.
void BM_ChannelTwoIoThreads(benchmark::State& state) {
  async::IoRuntime io(2);
  io.start();
  for (auto _ : state) {
    Channel<std::int64_t> channel(kCapacity);
    asio::co_spawn(io.executor(), produce(channel), asio::detached);
    benchmark::DoNotOptimize(io.block_on(consume(channel)));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ChannelTwoIoThreads)->MinTime(0.3)->UseRealTime();

// try_send / try_receive alone: the cost of the queue without any waiting.
void BM_ChannelTryOnly(benchmark::State& state) {
  Channel<std::int64_t> channel(kCapacity);
  std::int64_t sum = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kBatch; ++i) {
      (void)channel.try_send(std::int64_t{i});
      sum += *channel.try_receive();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ChannelTryOnly)->MinTime(0.3);

// Baseline: a bounded std::deque behind a std::mutex with two condition variables, between a
// producer thread and a consumer thread.
class BlockingQueue {
 public:
  void push(std::int64_t v) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return items_.size() < kCapacity; });
    items_.push_back(v);
    not_empty_.notify_one();
  }
  std::int64_t pop() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !items_.empty(); });
    const std::int64_t v = items_.front();
    items_.pop_front();
    not_full_.notify_one();
    return v;
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<std::int64_t> items_;
};

void BM_MutexDequeTwoThreads(benchmark::State& state) {
  for (auto _ : state) {
    BlockingQueue queue;
    std::thread producer([&] {
      for (std::int64_t i = 0; i < kBatch; ++i) queue.push(i);
    });
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < kBatch; ++i) sum += queue.pop();
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MutexDequeTwoThreads)->MinTime(0.3)->UseRealTime();

}  // namespace
