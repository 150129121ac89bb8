// Relayed calls while the Server refuses the gateway's trace uploads: `wexo --server-only` with an
// Agent Gateway bootstrap token and the gateway_driver program, on SQLite and on PostgreSQL. The
// Server's database refuses the delivery spans that every upload writes, as a store with no room
// for them would, so each upload fails with a retryable error and the gateway's upload queue fills.
// The calls are answered all the same (the gateway drops its oldest records, counts them and says
// so in its status and its log, once), and once the database takes the spans again the calls go on
// at once, nothing still queued is lost, and the gateway is reported connected again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "tests/program/support/local_app_gateway.hpp"
#include "tests/support/mock_openai_server.hpp"

namespace wexo::cli {
namespace trace_upload_refusal_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using wexo::testing::eventually;

constexpr std::string_view kBootstrapToken = "trace-refusal-bootstrap-token-0123456789";
constexpr std::string_view kDroppingLog = "Trace uploads are failing: the trace upload queue is full";
constexpr std::string_view kRecoveredLog = "Trace uploads work again; ";
constexpr std::string_view kDegradedReport = "gateway driver status: 3: Trace uploads are failing: ";
constexpr std::string_view kConnectedReport = "gateway driver status: 0: ";

// One finished call: its status (0 when no answer came) and when it started and ended.
struct Call {
  int status = 0;
  Steady::time_point started;
  Steady::time_point ended;
  std::chrono::milliseconds took() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ended - started);
  }
};

// `calls` chat completions one after the other on one connection of its own.
asio::awaitable<std::vector<Call>> chat_in_turn(std::string url, std::string body, std::string authorization,
                                                int calls) {
  net::HttpClient client(co_await asio::this_coro::executor);
  std::vector<Call> out;
  for (int i = 0; i < calls; ++i) {
    auto request = net::HttpClientRequest::json("POST", url, body);
    request.headers.add("Authorization", authorization);
    Call call{.started = Steady::now()};
    auto sending = client.send(std::move(request));
    auto response = co_await std::move(sending);
    call.ended = Steady::now();
    if (response) call.status = response->status;
    out.push_back(call);
  }
  co_return out;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class TraceUploadRefusal : public wexo::testing::LocalAppGatewayTest {
 protected:
  TraceUploadRefusal()
      : LocalAppGatewayTest("trace-refusal-admin-key-0123456789", "dep_trace_refusal", std::string(kBootstrapToken)) {}

  // A caller's deadline of 10 s: ten times the longest wait for room in the upload queue.
  void prepare_home() override {
    LocalAppGatewayTest::prepare_home();
    home_.env().set("WEXO_REQUEST_TIMEOUT_MS", "10000");
  }

  void TearDown() override {
    if (driver_) {
      driver_->signal(SIGTERM);
      driver_->wait(30s);
    }
    ServerProgramTest::TearDown();
  }

  void exec(const sql::Statement& statement) {
    auto done = io_.run(db_->pool().execute(statement));
    ASSERT_TRUE(done) << done.error().debug();
  }
  // The database refuses the delivery spans of the uploads from now on, or takes them again.
  void refuse_uploaded_spans() {
    if (GetParam() == sql::Dialect::sqlite) {
      exec(
          sql::Statement::both("CREATE TRIGGER refuse_uploaded_spans BEFORE INSERT ON trace_spans "
                               "WHEN NEW.kind = 'delivery' BEGIN SELECT RAISE(ABORT, 'no room for spans'); END"));
    } else {
      exec(
          sql::Statement::both("CREATE FUNCTION refuse_uploaded_spans() RETURNS trigger LANGUAGE plpgsql AS "
                               "$$ BEGIN RAISE EXCEPTION 'no room for spans'; END $$"));
      exec(
          sql::Statement::both("CREATE TRIGGER refuse_uploaded_spans BEFORE INSERT ON trace_spans FOR EACH ROW "
                               "WHEN (NEW.kind = 'delivery') EXECUTE FUNCTION refuse_uploaded_spans()"));
    }
  }
  void take_uploaded_spans() {
    if (GetParam() == sql::Dialect::sqlite) {
      exec(sql::Statement::both("DROP TRIGGER refuse_uploaded_spans"));
    } else {
      exec(sql::Statement::both("DROP TRIGGER refuse_uploaded_spans ON trace_spans"));
    }
  }
  std::int64_t stored_deliveries() {
    static constexpr sql::Statement kDeliveries =
        sql::Statement::both("SELECT COUNT(*) FROM trace_spans WHERE kind = 'delivery'");
    return io_.run(db_->pool().fetch_one<std::int64_t>(kDeliveries)).value();
  }

  // 32 callers making `each` calls in turn; every call.
  std::vector<Call> load(const std::string& profile, int each) {
    const std::string body = R"({"model":")" + profile + R"(","messages":[{"role":"user","content":"Hello"}]})";
    std::vector<std::future<std::vector<Call>>> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.push_back(io_.spawn(chat_in_turn(origin() + "/local-app/v1/chat/completions", body, app_key_, each)));
    }
    std::vector<Call> calls;
    for (auto& caller : callers) {
      auto some = caller.get();
      calls.insert(calls.end(), some.begin(), some.end());
    }
    return calls;
  }
  static std::size_t answered(const std::vector<Call>& calls) {
    return std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.status == 200; });
  }
  // Seconds from the first call's start to the last one's end.
  static double seconds_of(const std::vector<Call>& calls) {
    auto first = calls.front().started;
    auto last = calls.front().ended;
    for (const Call& c : calls) {
      first = std::min(first, c.started);
      last = std::max(last, c.ended);
    }
    return std::chrono::duration<double>(last - first).count();
  }
  // The figures of a phase, for the log of the run.
  static void describe(const char* phase, std::vector<Call> calls) {
    if (calls.empty()) return;
    const double seconds = seconds_of(calls);
    std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.took() < b.took(); });
    std::map<int, int> others;  // status (0: no answer) -> calls
    for (const Call& c : calls) {
      if (c.status != 200) ++others[c.status];
    }
    for (const auto& [status, n] : others) std::cout << phase << ": " << n << " answered " << status << "\n";
    std::cout << phase << ": " << answered(calls) << " of " << calls.size() << " answered 200 in " << seconds << " s ("
              << static_cast<double>(calls.size()) / seconds << " calls/s); latency p50 "
              << calls[calls.size() / 2].took().count() << " ms, p99 " << calls[calls.size() * 99 / 100].took().count()
              << " ms, max " << calls.back().took().count() << " ms\n";
  }

  static constexpr int kCallers = 32;

  wexo::testing::MockOpenAiServer mock_{io_.executor()};
  std::optional<wexo::testing::RunningProcess> driver_;
};

TEST_P(TraceUploadRefusal, CallsAreAnsweredWhileUploadsAreRefusedAndGoOnAtOnceWhenTheyWorkAgain) {
  driver_.emplace(GATEWAY_DRIVER_PATH,
                  std::vector<std::string>{origin(), mock_.base_url() + "/v1", std::string(kBootstrapToken)});
  ASSERT_TRUE(driver_->wait_for_out("gateway driver ready")) << driver_->err();
  const std::optional<std::string> gateway_id = connected_gateway();
  ASSERT_TRUE(gateway_id) << driver_->out() << driver_->err();
  const std::string profile = import_agent(*gateway_id);
  ASSERT_FALSE(HasFailure());

  // Uploads work: the pace of the road.
  const std::vector<Call> working = load(profile, 20);
  ASSERT_EQ(answered(working), working.size());
  describe("uploads working", working);
  EXPECT_TRUE(eventually([&] { return stored_deliveries() == static_cast<std::int64_t>(working.size()); }, 60s));

  // Refused: 384 calls more than the queue has room for, every one answered.
  refuse_uploaded_spans();
  const std::vector<Call> refused = load(profile, 28);
  describe("uploads refused", refused);
  EXPECT_EQ(answered(refused), refused.size());
  EXPECT_EQ(count_of(driver_->err(), kDroppingLog), 1u) << driver_->err();
  EXPECT_EQ(count_of(driver_->err(), kRecoveredLog), 0u) << driver_->err();
  // The report carries the count: every record beyond the queue's 512 rooms was dropped.
  const std::uint64_t least = refused.size() - 512;
  std::uint64_t reported = 0;
  std::size_t last_report = std::string::npos;
  EXPECT_TRUE(eventually(
      [&] {
        const std::string out = driver_->out();
        last_report = out.rfind(kDegradedReport);
        if (last_report == std::string::npos) return false;
        reported = std::stoull(out.substr(last_report + kDegradedReport.size()));
        return reported >= least;
      },
      20s))
      << driver_->out();
  EXPECT_NE(driver_->out().find(" trace records dropped from the full upload queue\n", last_report), std::string::npos)
      << driver_->out();

  // Taken again: calls go on at once, the gateway says so once, and what was still queued is stored.
  take_uploaded_spans();
  const auto taken_at = Steady::now();
  const std::vector<Call> recovered = load(profile, 40);
  EXPECT_EQ(answered(recovered), recovered.size());
  EXPECT_TRUE(driver_->wait_for_err(kRecoveredLog, 30s)) << driver_->err();
  EXPECT_EQ(count_of(driver_->err(), kRecoveredLog), 1u) << driver_->err();
  EXPECT_NE(driver_->out().find(kConnectedReport, last_report), std::string::npos) << driver_->out();
  describe("uploads working again", recovered);
  // When the calls were back at the pace they had before the refusal: the end of the first quarter
  // second after which every quarter second answers as many calls as one did then.
  const double pace = static_cast<double>(working.size()) / seconds_of(working);
  std::vector<int> per_quarter(1);
  for (const Call& c : recovered) {
    const auto quarter = static_cast<std::size_t>((c.ended - taken_at) / 250ms);
    if (quarter >= per_quarter.size()) per_quarter.resize(quarter + 1);
    ++per_quarter[quarter];
  }
  std::size_t at_pace = per_quarter.size();
  while (at_pace > 0 && per_quarter[at_pace - 1] >= 0.8 * pace / 4) --at_pace;
  std::cout << "back at the pace of " << pace << " calls/s after " << at_pace * 250 << " ms\n";
  auto last_refused = taken_at;
  for (const Call& c : recovered) {
    if (c.status != 200) last_refused = std::max(last_refused, c.ended);
  }
  std::cout << "last call not answered 200 ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(last_refused - taken_at).count()
            << " ms after uploads worked again\n";

  const std::string err = driver_->err();
  const auto said = err.find(kRecoveredLog);
  ASSERT_NE(said, std::string::npos);
  const std::uint64_t dropped = std::stoull(err.substr(said + kRecoveredLog.size()));
  EXPECT_GE(dropped, reported);
  const auto total = static_cast<std::int64_t>(working.size() + refused.size() + recovered.size());
  EXPECT_TRUE(eventually([&] { return stored_deliveries() == total - static_cast<std::int64_t>(dropped); }, 60s))
      << stored_deliveries() << " stored of " << total << ", " << dropped << " dropped";
}

INSTANTIATE_TEST_SUITE_P(Dialects, TraceUploadRefusal, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace trace_upload_refusal_test
}  // namespace wexo::cli
