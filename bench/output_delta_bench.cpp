// Streaming output through the mobile invocation engine: a provider thread reports 100,000
// one-byte string deltas of one running invocation while the host's thread drains the
// invocation's events, side by side with the same bytes appended to a std::string under a mutex
// and taken out by a second thread (the baseline). Target: at most 3x the baseline.

#include "common/async/blocking.hpp"
#include "runtime/application.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using namespace wexo::runtime;

constexpr int kDeltas = 100000;

// Reports kDeltas deltas "x" from a thread of the blocking pool, then answers.
class StreamingProvider final : public CapabilityProvider {
 public:
  bool supports_capability(std::string_view capability) const override { return capability == "chat"; }
  asio::awaitable<ProviderOutcome> invoke_with_observer(ProviderRequest, InvocationCancellation,
                                                        InvocationObserver observer) override {
    asio::awaitable<void> streaming = wexo::async::run_blocking([&observer] {
      for (int i = 0; i < kDeltas; ++i) {
        observer(InvocationObserverEvent::OutputDelta{InvocationData::Json{wexo::Json("x")}});
      }
    });
    co_await std::move(streaming);
    co_return ProviderResponse{InvocationData::Json{wexo::Json(nullptr)}, wexo::Json::object(), std::nullopt};
  }
};

// The bytes of the drained OutputDelta events; `ended` becomes true at the invocation's last event.
std::size_t delta_bytes(const std::vector<InvocationEvent>& events, bool& ended) {
  std::size_t bytes = 0;
  for (const InvocationEvent& event : events) {
    if (event.kind == InvocationEventKind::output_delta) {
      bytes += event.data->get_if<InvocationData::Json>()->value.get_ref<const std::string&>().size();
    } else if (event.kind != InvocationEventKind::started) {
      ended = true;
    }
  }
  return bytes;
}

void BM_EngineDeltas(benchmark::State& state) {
  RuntimeApplication runtime = RuntimeApplication::create("bench").value();
  (void)runtime.register_provider("p", std::make_shared<StreamingProvider>());
  (void)runtime.register_agent({"a", "Agent", "p", {"chat"}, wexo::Json()});
  (void)runtime.register_endpoint({"e", "a", "chat", 900000});
  auto worker = InvocationWorker::create();
  for (auto _ : state) {
    const std::string handle =
        runtime
            .start_invocation(*worker,
                              InvocationInput{"e", "s", InvocationData::Json{wexo::Json(nullptr)}, wexo::Json()})
            .value();
    std::size_t drained = 0;
    for (bool ended = false; !ended;) {
      drained += delta_bytes(runtime.drain_invocation_events(handle).value(), ended);
      if (!ended) std::this_thread::yield();
    }
    (void)runtime.take_invocation(handle);
    if (drained != kDeltas) state.SkipWithError("bytes were lost");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kDeltas);
}
BENCHMARK(BM_EngineDeltas)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaselineStringUnderMutex(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex mutex;
    std::string buffer;
    std::atomic<bool> done{false};
    std::thread provider([&] {
      const std::string piece = "x";
      for (int i = 0; i < kDeltas; ++i) {
        std::lock_guard lock(mutex);
        buffer += piece;
      }
      done.store(true, std::memory_order_release);
    });
    std::size_t drained = 0;
    for (;;) {
      const bool last = done.load(std::memory_order_acquire);
      std::string taken;
      {
        std::lock_guard lock(mutex);
        taken.swap(buffer);
      }
      drained += taken.size();
      if (last) break;
      std::this_thread::yield();
    }
    provider.join();
    if (drained != kDeltas) state.SkipWithError("bytes were lost");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kDeltas);
}
BENCHMARK(BM_BaselineStringUnderMutex)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
