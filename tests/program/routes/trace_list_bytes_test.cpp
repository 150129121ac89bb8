// The trace list through the built program, on SQLite and on PostgreSQL, when the stored bodies are
// large: a page ends where its requests and responses reach the page's byte budget and names the
// rest with its cursor, so concurrent lists of traces with megabytes of prompt each keep the
// Server's memory to a few pages' worth, and paging still reaches every trace once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/time/rfc3339.hpp"
#include "common/time/unix_time.hpp"
#include "tests/program/support/trace_program.hpp"
#include "tests/support/process_memory.hpp"

namespace wexo::cli {
namespace trace_list_bytes_test {

constexpr std::size_t kMiB = std::size_t{1} << 20;

class TraceListBytes : public wexo::testing::TraceProgramTest {
 protected:
  TraceListBytes() : TraceProgramTest("trace-list-bytes-admin-key-0123456789", "dep_trace_list_bytes") {}

  void SetUp() override {
    TraceProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = add_app("demo", "owner-1");
  }

  // A trace whose request carries a prompt of `bytes` bytes, created `age` before the test began.
  wexo::testing::MadeTrace add_prompt_trace(std::size_t bytes, std::chrono::milliseconds age) {
    Json request = Json::object();
    Json message = Json::object();
    message["content"] = std::string(bytes, 'p');
    message["role"] = "user";
    request["messages"] = Json::array({message});
    return add_trace(demo_.id, {.request = std::move(request), .created_at = began_ - age});
  }

  // One list request, its answer read whatever its size.
  asio::awaitable<Result<net::HttpResponse, net::NetError>> list(std::string query) {
    net::HttpClientRequest request{.method = "GET", .url = origin() + "/v1/apps/demo/traces" + query};
    request.headers.add("Authorization", admin());
    request.max_response_body = std::size_t{1} << 30;
    auto sending = client_.send(std::move(request));
    co_return co_await std::move(sending);
  }

  server::db::ProjectRecord demo_;
  const Timestamp began_ = system_now();
};

TEST_P(TraceListBytes, ConcurrentListsOfLargeTracesKeepTheServersMemoryBounded) {
  constexpr int kTraces = 16;
  constexpr int kLists = 4;
  for (int i = 0; i < kTraces; ++i) add_prompt_trace(4 * kMiB, std::chrono::milliseconds(1000 * (i + 1)));

  const auto before = wexo::testing::peak_resident_bytes(wexo_->pid());
  ASSERT_TRUE(before.has_value());
  std::vector<std::future<Result<net::HttpResponse, net::NetError>>> lists;
  for (int i = 0; i < kLists; ++i) lists.push_back(io_.spawn(list("?limit=100")));
  for (auto& listed : lists) {
    const auto answer = listed.get();
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    const auto page = json::read_json(answer->body);
    ASSERT_TRUE(page.has_value());
    ASSERT_FALSE((*page)["traces"].empty());
    EXPECT_FALSE((*page)["nextCursor"].is_null());
  }
  const auto after = wexo::testing::peak_resident_bytes(wexo_->pid());
  ASSERT_TRUE(after.has_value());
  const std::size_t growth = *after - *before;
  std::printf("[ figures  ] %d concurrent lists of %d traces with 4 MiB prompts: peak RSS %zu -> %zu MiB (+%zu MiB)\n",
              kLists, kTraces, *before / kMiB, *after / kMiB, growth / kMiB);
  // Whole, each answer is 64 MiB of text, held several times over while it is read, parsed and
  // written: more than a gigabyte for the four.
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine, so the peak says nothing there.
  EXPECT_LT(growth, 192 * kMiB);
#endif
}

TEST_P(TraceListBytes, ManyListsOfVeryLargeTracesTakeTurnsAndTheMemoryGoesBack) {
  // Each page holds one 15 MiB trace (the page's byte budget is reached with it); the Server builds
  // at most two such pages at once, whatever the number of lists asked for, each at some 130 MiB.
  constexpr int kTraces = 3;
  constexpr int kLists = 40;
  constexpr std::size_t kBound = 256 * kMiB;
  for (int i = 0; i < kTraces; ++i) add_prompt_trace(15 * kMiB, std::chrono::milliseconds(1000 * (i + 1)));
  const auto rss = [&] { return wexo::testing::process_memory_bytes(wexo_->pid(), "VmRSS"); };
  // One list first, so that what every list needs once (the statement, the pool's connections, the
  // allocator's caches) is in the figures before, and one look of the program at its free memory
  // (every 10 s) to give that list's page back.
  const std::size_t rss_fresh = rss();
  ASSERT_EQ(io_.run(list("?limit=100"))->status, 200);
  std::this_thread::sleep_for(std::chrono::seconds(11));
  const std::size_t rss_before = rss();
  const auto peak_before = wexo::testing::peak_resident_bytes(wexo_->pid());
  ASSERT_TRUE(peak_before.has_value());

  std::vector<std::future<Result<net::HttpResponse, net::NetError>>> lists;
  for (int i = 0; i < kLists; ++i) lists.push_back(io_.spawn(list("?limit=100")));
  int served = 0;
  for (auto& listed : lists) {
    const auto answer = listed.get();
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    if (answer->status == 200) {
      ++served;
      const Json page = json::read_json(answer->body).value();
      EXPECT_EQ(page["traces"].size(), 1u);  // the page ends at the trace that reaches its byte budget
      EXPECT_EQ(page["traces"][0]["request"]["messages"][0]["content"].get_ref<const std::string&>().size(), 15 * kMiB);
    } else {
      // A list that waited too long for its turn is told when to ask again.
      EXPECT_EQ(answer->status, 503) << answer->body.substr(0, 300);
      EXPECT_EQ(answer->headers.get("retry-after").value_or(""), "1");
    }
  }
  const auto peak_after = wexo::testing::peak_resident_bytes(wexo_->pid());
  ASSERT_TRUE(peak_after.has_value());
  const std::size_t growth = *peak_after - *peak_before;
  EXPECT_GE(served, 2);
  // Given back within a few of the program's looks at its free memory (every 10 s).
  std::size_t rss_after = rss();
  const auto spike_over = std::chrono::steady_clock::now();
  while (rss_after > 2 * rss_before && std::chrono::steady_clock::now() - spike_over < std::chrono::seconds(40)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rss_after = rss();
  }
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - spike_over);
  std::printf(
      "[ figures  ] %d concurrent lists of 15 MiB traces (%d served): peak RSS %zu -> %zu MiB (+%zu MiB); RSS %zu MiB "
      "fresh, %zu MiB before, %zu MiB %.1f s after\n",
      kLists, served, *peak_before / kMiB, *peak_after / kMiB, growth / kMiB, rss_fresh / kMiB, rss_before / kMiB,
      rss_after / kMiB, static_cast<double>(waited.count()) / 1000.0);
  RecordProperty("peak_growth_mib", std::to_string(growth / kMiB));
  RecordProperty("rss_before_mib", std::to_string(rss_before / kMiB));
  RecordProperty("rss_after_mib", std::to_string(rss_after / kMiB));
#if !defined(__SANITIZE_ADDRESS__)
  // Unbounded, the 40 pages took the program past a gigabyte.
  EXPECT_LT(growth, kBound) << growth / kMiB << " MiB";
  EXPECT_LE(rss_after, 2 * rss_before) << rss_after / kMiB << " MiB after, " << rss_before / kMiB << " MiB before";
#endif
}

TEST_P(TraceListBytes, PagesEndAtTheByteBudgetAndTheCursorReachesEveryTrace) {
  // Newest first: 1.5 MiB, 0.25 MiB, 1.5 MiB, 3 MiB, then small ones. The budget is 2 MiB of bodies.
  const std::vector<std::size_t> sizes = {3 * kMiB / 2, kMiB / 4, 3 * kMiB / 2, 3 * kMiB, 1000, 1000, 1000};
  std::vector<Uuid> made;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    made.push_back(add_prompt_trace(sizes[i], std::chrono::milliseconds(1000 * (i + 1))).id);
  }

  std::vector<std::size_t> page_sizes;
  std::vector<Uuid> seen;
  std::string query = "?limit=100";
  for (int pages = 0; pages < 10; ++pages) {
    const auto answer = io_.run(list(query));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    ASSERT_EQ(answer->status, 200) << answer->body.substr(0, 200);
    const Json page = json::read_json(answer->body).value();
    page_sizes.push_back(page["traces"].size());
    for (const auto& trace : page["traces"]) {
      const Uuid id = Uuid::parse(trace["id"].get<std::string>()).value();
      const auto at = std::find(made.begin(), made.end(), id);
      ASSERT_NE(at, made.end());
      EXPECT_EQ(trace["request"]["messages"][0]["content"].get_ref<const std::string&>().size(),
                sizes[static_cast<std::size_t>(at - made.begin())]);
      seen.push_back(id);
    }
    const Json& cursor = page["nextCursor"];
    if (cursor.is_null()) break;
    ASSERT_EQ(cursor["traceId"], page["traces"].back()["id"]);
    query = "?limit=100&beforeCreatedAt=" + cursor["createdAt"].get<std::string>() +
            "&beforeTraceId=" + cursor["traceId"].get<std::string>();
  }
  EXPECT_EQ(seen, made);
  // 1.5 + 0.25 reach no budget, the next 1.5 does: three traces. The 3 MiB trace is a page alone,
  // the small ones share the last.
  EXPECT_EQ(page_sizes, (std::vector<std::size_t>{3, 1, 3}));

  // The limit still cuts first: two small traces, then a cursor.
  const Answer limited = call("GET", "/v1/apps/demo/traces?limit=2&beforeCreatedAt=" +
                                         format_rfc3339(began_ - std::chrono::milliseconds(4500)) +
                                         "&beforeTraceId=" + Uuid().to_string());
  ASSERT_EQ(limited.status, 200);
  EXPECT_EQ(limited.json["traces"].size(), 2u);
  EXPECT_FALSE(limited.json["nextCursor"].is_null());
}

INSTANTIATE_TEST_SUITE_P(Dialects, TraceListBytes, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace trace_list_bytes_test
}  // namespace wexo::cli
