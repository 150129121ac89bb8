// An 8 MiB binary payload through the mobile library's boundary: lowered into a library buffer as
// WexoInvocationData::Binary, then lifted back with the argument checks, side by side with two
// memcpy's into freshly allocated 8 MiB buffers (the baseline). Target: at most 2x the baseline
// (one copy each way, no growth by repeated reallocation).

#include "mobile-ffi/boundary/boundary_types.hpp"
#include "mobile-ffi/boundary/call_boundary.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace wexo::mobile_ffi;

constexpr std::size_t kPayload = 8u << 20;

wexo::Bytes payload() {
  wexo::Bytes bytes(kPayload);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  return bytes;
}

void BM_BoundaryBinaryRoundTrip(benchmark::State& state) {
  const WexoInvocationData data = WexoInvocationBinary{payload()};
  for (auto _ : state) {
    ByteBuffer lowered = lower_result([&](NestedWriter& out) { write_invocation_data(out, data); });
    auto lifted =
        lift_argument<WexoInvocationData>("data", lowered, [](NestedReader& in) { return read_invocation_data(in); });
    if (!lifted) {
      state.SkipWithError("lift failed");
      break;
    }
    benchmark::DoNotOptimize(std::get<WexoInvocationBinary>(*lifted).bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_BoundaryBinaryRoundTrip)->Unit(benchmark::kMillisecond);

void BM_BaselineTwoMemcpy(benchmark::State& state) {
  const wexo::Bytes source = payload();
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t, decltype(&std::free)> first(static_cast<std::uint8_t*>(std::malloc(kPayload)),
                                                              &std::free);
    std::memcpy(first.get(), source.data(), kPayload);
    std::unique_ptr<std::uint8_t, decltype(&std::free)> second(static_cast<std::uint8_t*>(std::malloc(kPayload)),
                                                               &std::free);
    std::memcpy(second.get(), first.get(), kPayload);
    benchmark::DoNotOptimize(second.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_BaselineTwoMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
