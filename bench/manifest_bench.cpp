// Validating and hashing a runtime manifest at the limits (64 providers, 1024 agents, 2048
// endpoints, about 4 MiB of canonical JSON), next to a bare SHA-256 of the same bytes: the
// difference is what validation and the canonical encoding cost on top of the digest.

#include "common/crypto/sha.hpp"
#include "runtime/manifest/encoding.hpp"
#include "runtime/manifest/validation.hpp"
#include "tests/support/runtime_manifests.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using wexo::runtime::RuntimeManifest;

// Just under MAX_MANIFEST_JSON_BYTES.
constexpr std::size_t kTargetBytes = 4 * 1024 * 1024 - 64 * 1024;

struct Fixture {
  RuntimeManifest manifest;
  std::string bytes;

  Fixture() {
    const std::size_t base = encode(wexo::testing::manifest_at_limits(0)).size();
    manifest = wexo::testing::manifest_at_limits((kTargetBytes - base) / 1024);
    bytes = encode(manifest);
    if (!wexo::runtime::validate_runtime_manifest(manifest).has_value()) std::abort();
  }
  static std::string encode(const RuntimeManifest& m) { return wexo::runtime::encode_runtime_manifest(m).value(); }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes.size()));
  state.counters["canonical_bytes"] = static_cast<double>(fixture().bytes.size());
}

void BM_ManifestValidateAndHash(benchmark::State& state) {
  const auto& manifest = fixture().manifest;
  for (auto _ : state) {
    auto hash = manifest.content_hash();
    benchmark::DoNotOptimize(hash);
  }
  report(state);
}
BENCHMARK(BM_ManifestValidateAndHash)->Unit(benchmark::kMillisecond);

void BM_ManifestValidate(benchmark::State& state) {
  const auto& manifest = fixture().manifest;
  for (auto _ : state) {
    auto result = wexo::runtime::validate_runtime_manifest(manifest);
    benchmark::DoNotOptimize(result);
  }
  report(state);
}
BENCHMARK(BM_ManifestValidate)->Unit(benchmark::kMillisecond);

void BM_ManifestEncode(benchmark::State& state) {
  const auto& manifest = fixture().manifest;
  for (auto _ : state) {
    auto bytes = wexo::runtime::encode_runtime_manifest(manifest);
    benchmark::DoNotOptimize(bytes);
  }
  report(state);
}
BENCHMARK(BM_ManifestEncode)->Unit(benchmark::kMillisecond);

void BM_ManifestBareSha256(benchmark::State& state) {
  const auto bytes = wexo::as_bytes(fixture().bytes);
  for (auto _ : state) {
    auto digest = wexo::crypto::sha256(bytes);
    benchmark::DoNotOptimize(digest);
  }
  report(state);
}
BENCHMARK(BM_ManifestBareSha256)->Unit(benchmark::kMillisecond);

void BM_ManifestDecode(benchmark::State& state) {
  const auto& bytes = fixture().bytes;
  for (auto _ : state) {
    auto manifest = RuntimeManifest::from_json(bytes);
    benchmark::DoNotOptimize(manifest);
  }
  report(state);
}
BENCHMARK(BM_ManifestDecode)->Unit(benchmark::kMillisecond);

}  // namespace
