// What the runtime itself costs per invocation: identifier checks, the session lock, registry
// lookup, events, the provider call's wait loop, the snapshot save and the trace record, with a
// provider that answers at once and in-memory persistence. One session (every call waits for the
// previous one) and 64 sessions (64 calls in flight at a time). `exceptions_per_call` counts every
// C++ exception thrown while the invocations run (each throw passes through __cxa_throw, which
// this program wraps): the normal path throws none.

#include "runtime/application.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {
std::atomic<std::int64_t> g_thrown{0};
}  // namespace

// Counts the exception, then throws it with the C++ runtime's own __cxa_throw.
// (The type information is declared as void*, as the compiler declares the function itself.)
// NOLINTNEXTLINE(bugprone-reserved-identifier): the benchmark counts throws by wrapping the runtime's own.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, void*, void (*)(void*));
  static const Throw real = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  g_thrown.fetch_add(1, std::memory_order_relaxed);
  real(object, type, destroy);
  __builtin_unreachable();
}

namespace {

using namespace wexo::runtime;
namespace asio = boost::asio;

class NoopProvider final : public CapabilityProvider {
 public:
  bool supports_capability(std::string_view) const override { return true; }
  asio::awaitable<ProviderOutcome> invoke_with_observer(ProviderRequest request, InvocationCancellation,
                                                        InvocationObserver) override {
    co_return ProviderResponse{std::move(request.data), wexo::Json(), std::nullopt};
  }
};

RuntimeApplication make_runtime() {
  RuntimeApplication runtime = RuntimeApplication::create("bench").value();
  (void)runtime.register_provider("local", std::make_shared<NoopProvider>());
  (void)runtime.register_agent({"assistant", "Assistant", "local", {"chat"}, wexo::Json()});
  (void)runtime.register_endpoint({"chat", "assistant", "chat", 30000});
  return runtime;
}

void BM_Invocations(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  RuntimeApplication runtime = make_runtime();
  std::vector<std::string> session_ids;
  for (std::size_t i = 0; i < sessions; ++i) session_ids.push_back("session-" + std::to_string(i));
  asio::io_context io(1);
  std::int64_t invocations = 0;
  std::int64_t failures = 0;
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t thrown_before = g_thrown.load();
  for (auto _ : state) {
    // One batch: 64 invocations spread over the sessions.
    for (std::size_t i = 0; i < 64; ++i) {
      InvocationInput input{"chat", session_ids[i % sessions], InvocationData::Json{wexo::Json("ping")}, wexo::Json()};
      asio::co_spawn(
          io,
          [&runtime, &failures, input = std::move(input)]() mutable -> asio::awaitable<void> {
            // Built in a statement of its own: g++ 12 may destroy temporaries of a co_await expression twice.
            auto invocation = runtime.invoke(std::move(input), InvocationCancellation(), noop_invocation_observer());
            auto result = co_await std::move(invocation);
            if (!result) ++failures;
          },
          asio::detached);
    }
    io.run();
    io.restart();
    invocations += 64;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (failures != 0) state.SkipWithError("an invocation failed");
  state.SetItemsProcessed(invocations);
  state.counters["invocations_per_second"] = benchmark::Counter(static_cast<double>(invocations) / seconds);
  state.counters["overhead_us"] = benchmark::Counter(seconds * 1e6 / static_cast<double>(invocations));
  state.counters["exceptions_per_call"] =
      benchmark::Counter(static_cast<double>(g_thrown.load() - thrown_before) / static_cast<double>(invocations));
}
BENCHMARK(BM_Invocations)->Arg(1)->Arg(64)->ArgName("sessions")->MinTime(0.5);

}  // namespace
