// Validating and hashing a runtime manifest at the limits (64 providers, 1024 agents, 2048
// endpoints, about 4 MiB of canonical JSON), next to a bare SHA-256 of the same bytes: the
// difference is what validation and the canonical encoding cost on top of the digest.
// The encoding is measured twice: into a fresh string regrown from empty (encode_runtime_manifest),
// and in the append-into-buffer form with the size of the text as its hint; `per_sha256` is each
// one's time over the bare digest's, measured in the same run.

#include "common/crypto/sha.hpp"
#include "common/json/codec.hpp"
#include "runtime/manifest/encoding.hpp"
#include "runtime/manifest/validation.hpp"
#include "tests/support/runtime_manifests.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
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

// Runs `step` once per iteration and reports the throughput over the canonical bytes.
template <typename Step>
void measure(benchmark::State& state, Step step) {
  fixture();
  for (auto _ : state) {
    auto result = step();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes.size()));
  state.counters["canonical_bytes"] = static_cast<double>(fixture().bytes.size());
}

// Validation, canonical encoding and SHA-256: what publishing or installing a release costs.
void BM_ManifestValidateAndHash(benchmark::State& state) {
  measure(state, [] { return fixture().manifest.content_hash(); });
}
// The digest alone over the same bytes.
void BM_ManifestBareSha256(benchmark::State& state) {
  measure(state, [] { return wexo::crypto::sha256(wexo::as_bytes(fixture().bytes)); });
}
void BM_ManifestValidate(benchmark::State& state) {
  measure(state, [] { return wexo::runtime::validate_runtime_manifest(fixture().manifest); });
}
// Seconds per SHA-256 of the canonical bytes, measured once (the ratio's denominator).
double sha256_seconds() {
  static const double seconds = [] {
    constexpr int kRounds = 20;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(wexo::crypto::sha256(wexo::as_bytes(fixture().bytes)));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / kRounds;
  }();
  return seconds;
}

template <typename Step>
void measure_against_sha256(benchmark::State& state, Step step) {
  const double digest = sha256_seconds();
  const auto started = std::chrono::steady_clock::now();
  measure(state, step);
  const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                      static_cast<double>(state.iterations());
  state.counters["per_sha256"] = each / digest;
}

// Before: a fresh string, regrown from empty as the text gets longer.
void BM_ManifestEncode(benchmark::State& state) {
  measure_against_sha256(state, [] { return wexo::runtime::encode_runtime_manifest(fixture().manifest); });
}
// After: the append-into-buffer form with the text's size as the hint.
void BM_ManifestEncodeIntoSizedBuffer(benchmark::State& state) {
  std::string check;
  wexo::json::encode_record_into(check, fixture().manifest, fixture().bytes.size());
  if (check != fixture().bytes) std::abort();
  measure_against_sha256(state, [] {
    std::string text;
    wexo::json::encode_record_into(text, fixture().manifest, fixture().bytes.size());
    return text;
  });
}
void BM_ManifestDecode(benchmark::State& state) {
  measure(state, [] { return RuntimeManifest::from_json(fixture().bytes); });
}
BENCHMARK(BM_ManifestValidateAndHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestBareSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestValidate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestEncodeIntoSizedBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestDecode)->Unit(benchmark::kMillisecond);

}  // namespace
