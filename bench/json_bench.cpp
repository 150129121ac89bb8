// JSON reader and writer throughput against nlohmann's own parse/dump of the same bytes.
// Reports bytes_per_second for 1 MiB and 32 MiB documents, and for documents of numbers only
// (doubles of every layout, integers of every size) where the number formatting is all the work.
#include "common/json/codec.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace {

using wexo::Json;

// A document of mixed content (records with text, escapes, non-ASCII, integers, doubles, nested
// lists and maps) of at least `bytes` bytes when written compactly.
Json make_document(std::size_t bytes) {
  Json items = Json::array();
  std::size_t size = 0;
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (std::size_t i = 0; size < bytes; ++i) {
    Json item = Json::object();
    item["id"] = "trace-" + std::to_string(next() % 1000000000);
    item["index"] = static_cast<std::uint64_t>(i);
    item["delta"] = -static_cast<std::int64_t>(next() % 100000);
    item["durationMs"] = static_cast<double>(next() % 1000000) / 1000.0;
    item["ratio"] = static_cast<double>(next() % 1000) * 1e-7;
    item["ok"] = (next() & 1) != 0;
    item["note"] = nullptr;
    item["message"] = "Line one\nline \"two\"\twith \xc3\xa9t\xc3\xa9 and \xe2\x82\xac " + std::to_string(next());
    Json tags = Json::array();
    for (int t = 0; t < 4; ++t) tags.push_back("tag-" + std::to_string(next() % 50));
    item["tags"] = std::move(tags);
    Json metadata = Json::object();
    metadata["model"] = "model-" + std::to_string(next() % 7);
    metadata["tokens"] = Json::array({next() % 4096, next() % 4096, next() % 4096});
    metadata["nested"] = Json::object({{"depth", Json::array({Json::array({1, 2}), Json::object({{"k", "v"}})})}});
    item["metadata"] = std::move(metadata);
    size += wexo::json::write_json(item).size() + 1;
    items.push_back(std::move(item));
  }
  Json document = Json::object();
  document["items"] = std::move(items);
  document["count"] = document["items"].size();
  return document;
}

struct Fixture {
  Json value;
  std::string text;
};

const Fixture& fixture(std::size_t mib) {
  static std::map<std::size_t, Fixture> cache;
  auto it = cache.find(mib);
  if (it == cache.end()) {
    Fixture f;
    f.value = make_document(mib << 20);
    f.text = wexo::json::write_json(f.value);
    it = cache.emplace(mib, std::move(f)).first;
  }
  return it->second;
}

void BM_WexoRead(benchmark::State& state) {
  const auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto value = wexo::json::read_json(f.text);
    if (!value) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto value = Json::parse(f.text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_WexoWrite(benchmark::State& state) {
  const auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto text = wexo::json::write_json(f.value);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  const auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto text = f.value.dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

// The record codec on the same kind of data: a list of typed records, from text and back.
struct Item {
  std::string id;
  std::uint64_t index = 0;
  std::int64_t delta = 0;
  double durationMs = 0;
  double ratio = 0;
  bool ok = false;
  std::optional<std::string> note;
  std::string message;
  std::vector<std::string> tags;
  Json metadata;
};
struct Document {
  std::vector<Item> items;
  std::uint64_t count = 0;
};

}  // namespace

template <>
struct wexo::json::RecordTraits<Item> {
  static constexpr std::string_view name = "Item";
  static constexpr auto fields = std::tuple{field("id", &Item::id),        field("index", &Item::index),
                                            field("delta", &Item::delta),  field("durationMs", &Item::durationMs),
                                            field("ratio", &Item::ratio),  field("ok", &Item::ok),
                                            optional("note", &Item::note), field("message", &Item::message),
                                            field("tags", &Item::tags),    field("metadata", &Item::metadata)};
};
template <>
struct wexo::json::RecordTraits<Document> {
  static constexpr std::string_view name = "Document";
  static constexpr auto fields = std::tuple{field("items", &Document::items), field("count", &Document::count)};
};

namespace {

void BM_WexoDecodeRecords(benchmark::State& state) {
  const auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto document = wexo::json::decode_record<Document>(f.text);
    if (!document) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_WexoEncodeRecords(benchmark::State& state) {
  const auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  const auto document = wexo::json::decode_record<Document>(f.text).value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = wexo::json::encode_record(document);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// An array of about `bytes` bytes of numbers: doubles spread over the layouts (integral, point
// inside, leading zeros, exponents) or integers of every width, both signs.
Json make_numbers(std::size_t bytes, bool doubles) {
  Json numbers = Json::array();
  std::uint64_t seed = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::size_t size = 0;
  while (size < bytes) {
    Json number;
    if (doubles) {
      static constexpr double kScales[] = {1.0, 1e-3, 1e3, 1e-7, 1e12, 1e20, 1e-12, 0.5};
      const double scale = kScales[next() % 8];
      const double mantissa = static_cast<double>(next() % 10000000) / 1000.0;
      number = (next() & 1) ? mantissa * scale : -mantissa * scale;
    } else if (next() & 1) {
      number = next() >> (next() % 64);
    } else {
      number = -static_cast<std::int64_t>(next() >> (1 + next() % 63));
    }
    size += wexo::json::write_json(number).size() + 1;
    numbers.push_back(std::move(number));
  }
  return numbers;
}

const Json& numbers(bool doubles) {
  static const Json d = make_numbers(1 << 20, true);
  static const Json i = make_numbers(1 << 20, false);
  return doubles ? d : i;
}

// state.range(0): 1 for doubles, 0 for integers.
void BM_WexoWriteNumbers(benchmark::State& state) {
  const Json& value = numbers(state.range(0) != 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = wexo::json::write_json(value);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_NlohmannDumpNumbers(benchmark::State& state) {
  const Json& value = numbers(state.range(0) != 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = value.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The two writers in turns on the same document, so that both meet the allocator in the same state
// (glibc raises its mmap threshold after a large block is freed, which favours whichever of two
// separate benchmarks runs second). `nlohmann_over_wexo`: nlohmann's time over ours (1 or more: we
// are at least as fast).
void BM_NumbersWexoAndNlohmannInTurns(benchmark::State& state) {
  const Json& value = numbers(state.range(0) != 0);
  std::chrono::duration<double> wexo{0};
  std::chrono::duration<double> nlohmann{0};
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto ours = wexo::json::write_json(value);
    benchmark::DoNotOptimize(ours);
    const auto between = std::chrono::steady_clock::now();
    auto theirs = value.dump();
    benchmark::DoNotOptimize(theirs);
    const auto ended = std::chrono::steady_clock::now();
    wexo += between - started;
    nlohmann += ended - between;
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["wexo_ms"] = wexo.count() * 1e3 / rounds;
  state.counters["nlohmann_ms"] = nlohmann.count() * 1e3 / rounds;
  state.counters["nlohmann_over_wexo"] = nlohmann / wexo;
}
BENCHMARK(BM_NumbersWexoAndNlohmannInTurns)
    ->Unit(benchmark::kMillisecond)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("doubles")
    ->MinTime(1.0);

BENCHMARK(BM_WexoWriteNumbers)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0)->ArgName("doubles")->MinTime(0.5);
BENCHMARK(BM_NlohmannDumpNumbers)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0)->ArgName("doubles")->MinTime(0.5);

// 1 MiB: enough iterations for a stable figure; 32 MiB: two passes keep the run short.
#define WEXO_JSON_BENCH(fn)                                             \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Arg(1)->Iterations(40); \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Arg(32)->Iterations(2)

WEXO_JSON_BENCH(BM_WexoRead);
WEXO_JSON_BENCH(BM_NlohmannParse);
WEXO_JSON_BENCH(BM_WexoWrite);
WEXO_JSON_BENCH(BM_NlohmannDump);
BENCHMARK(BM_WexoDecodeRecords)->Unit(benchmark::kMillisecond)->Arg(1)->Iterations(40);
BENCHMARK(BM_WexoEncodeRecords)->Unit(benchmark::kMillisecond)->Arg(1)->Iterations(40);

}  // namespace
