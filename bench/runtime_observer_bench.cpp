// What a provider pays per reported event: the per-call observer bumps the activity counter,
// forwards to the caller, looks up output capture, records stages and emits a trace event. Also the
// trace summary of a payload near its size limit.

#include "runtime/application.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace wexo::runtime;

struct ObserverFixture {
  RuntimeApplication runtime = RuntimeApplication::create("bench").value();
  std::shared_ptr<StageList> stages = std::make_shared<StageList>();
  InvocationObserver observer;

  ObserverFixture() : observer(make()) {
    (void)runtime.set_trace_observer(
        std::make_shared<const TraceObserver>([](RuntimeTraceEvent event) { benchmark::DoNotOptimize(event); }));
  }
  InvocationObserver make() {
    auto [sender, receiver] = make_activity_counter();
    return runtime.invocation_observer("invocation-1", "trace-1-invocation-1", std::chrono::steady_clock::now(),
                                       std::move(sender), noop_invocation_observer(), stages);
  }
};

void BM_ObserverActivity(benchmark::State& state) {
  ObserverFixture f;
  for (auto _ : state) f.observer(InvocationObserverEvent::Activity{});
}
BENCHMARK(BM_ObserverActivity);

void BM_ObserverOutputDelta(benchmark::State& state) {
  ObserverFixture f;
  const InvocationObserverEvent delta =
      InvocationObserverEvent::OutputDelta{InvocationData::Json{wexo::Json("token ")}};
  for (auto _ : state) f.observer(delta);
}
BENCHMARK(BM_ObserverOutputDelta);

void BM_ObserverStageCompleted(benchmark::State& state) {
  ObserverFixture f;
  wexo::Json metadata = wexo::Json::object(
      {{"inputTokens", wexo::json::json_unsigned(12)}, {"outputTokens", wexo::json::json_unsigned(3)}});
  std::size_t n = 0;
  for (auto _ : state) {
    f.observer(InvocationObserverEvent::StageCompleted{ProviderStage::decode, 42, metadata});
    if (++n % 4096 == 0) (void)f.stages->write([](auto& list) { list.clear(); });  // keep the list small
  }
}
BENCHMARK(BM_ObserverStageCompleted);

void BM_SummarizeLargeString(benchmark::State& state) {
  const InvocationData data = InvocationData::Json{wexo::Json(std::string(MAX_TRACE_SUMMARY_BYTES - 2, 'a'))};
  for (auto _ : state) benchmark::DoNotOptimize(summarize_invocation_data(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(MAX_TRACE_SUMMARY_BYTES));
}
BENCHMARK(BM_SummarizeLargeString);

}  // namespace
