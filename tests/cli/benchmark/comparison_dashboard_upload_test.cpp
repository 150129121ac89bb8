// Filing a comparison in the Dashboard history: every stop of the upload with its message (the
// two 10 s limits on a manual clock), the redaction of Server texts, and the upload a scripted
// Server accepts with the gateway's Device Token.
#include "cli/benchmark/dashboard_upload.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/json/codec.hpp"
#include "gateway/comparison/comparison_codec.hpp"
#include "gateway/comparison/comparison_validation.hpp"
#include "tests/cli/benchmark/replay_test_support.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::benchmark {
namespace comparison_dashboard_upload_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::string_view kConfigPath = "/v1/agent-gateway/runtime-config";
constexpr std::string_view kComparisonsPath = "/v1/agent-gateway/runtime-comparisons";

// A control Server whose replies are set per path; a path may instead hold its reply until released.
class ControlServer {
 public:
  explicit ControlServer(wexo::testing::TestIo& io)
      : running_(
            wexo::testing::start_server(io, [this](net::HttpRequest request) -> asio::awaitable<net::HttpResponse> {
              const std::string path(request.path());
              bool hold = false;
              net::HttpResponse reply = net::HttpResponse::text(599, "no reply scripted");
              {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(request));
                hold = held_.contains(path);
                if (auto found = replies_.find(path); found != replies_.end()) reply = found->second;
              }
              while (hold && !released_) {
                asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
                co_await timer.async_wait(asio::use_awaitable);
              }
              co_return reply;
            })) {}
  ~ControlServer() { released_ = true; }

  void reply(std::string_view path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    replies_[std::string(path)] = net::HttpResponse::json(status, std::move(body));
  }
  void hold(std::string_view path) {
    std::lock_guard lock(mutex_);
    held_.insert(std::string(path));
  }
  std::vector<net::HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(running_.port()); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, net::HttpResponse> replies_;
  std::set<std::string> held_;
  std::atomic<bool> released_{false};
  std::vector<net::HttpRequest> requests_;
  wexo::testing::RunningServer running_;
};

const Uuid kFirst = Uuid::parse("00000000-0000-4000-8000-00000000000a").value();
const Uuid kSecond = Uuid::parse("00000000-0000-4000-8000-00000000000b").value();

control::RuntimeDeploymentConfiguration deployment(std::string name, bool primary, std::vector<Uuid> bindings) {
  control::RuntimeDeploymentConfiguration d;
  d.deployment_id = Uuid::new_v4();
  d.deployment = std::move(name);
  d.project_id = Uuid::new_v4();
  d.app_id = "app-1";
  d.project_slug = "demo";
  d.project_name = "Demo";
  d.is_primary = primary;
  d.binding_ids = std::move(bindings);
  return d;
}

std::string configuration(std::string gateway_id, std::vector<control::RuntimeDeploymentConfiguration> deployments) {
  return json::encode_record(control::GatewayRuntimeConfiguration{std::move(gateway_id), std::move(deployments)});
}

struct UploadSetup {
  wexo::testing::TestIo io;
  async::ManualClock clock;
  ControlServer server{io};
  control::ControlClientSlot slot;
  ComparisonRecord record;

  UploadSetup() {
    record.id = Uuid::new_v4();
    record.started_at_ms = 1'000;
    record.completed_at_ms = 61'000;
    record.monotonic_duration_ms = 60'000;
    record.corpus_agents = 2;
    record.coverage.configured_models = 1;
    record.coverage.tested_models = 1;
    record.coverage.passed_models = 1;
    record.route_labels = {{kFirst.to_string(), "Support bot"}, {kSecond.to_string(), "Helper"}};
    comparison::CombinationMeasurement run;
    run.combination = {"fastest-local",
                       "fastest-local",
                       "fastest passing local candidates",
                       {{kFirst.to_string(), "llm"}, {kSecond.to_string(), "llm"}},
                       optimization::RecommendationKind::FastestLocal};
    run.first_total_ms = 900;
    run.repeat_total = comparison::MetricRange{300, 200, 400, 3};
    record.runs = {run};
    record.recommendation = "fastest-local";
    authorize(server.address(), "gw-1");
  }

  void authorize(const std::string& address, std::string gateway_id) {
    if (!slot.set(io.executor(), address, std::move(gateway_id), "device-token-0123456789")) {
      throw std::runtime_error("the control client was not built");
    }
  }

  std::string upload() {
    auto running = io.spawn(upload_comparison(record, &slot, clock));
    // Loopback requests answer within far less than 250 ms of real time, also under the sanitizer.
    cli::testing::drive(clock, running, 1s, 60s, 250ms);
    return record.message;
  }
};

struct DashboardUpload : ::testing::Test, UploadSetup {};

std::string skipped(std::string_view reason) { return std::string(kUploadSkipped) + std::string(reason); }

TEST_F(DashboardUpload, AnAcceptedUploadIsSavedWithTheDeviceToken) {
  server.reply(kConfigPath, 200,
               configuration("gw-1", {deployment("production", true, {kFirst, kSecond}),
                                      deployment("development", false, {kFirst, kSecond})}));
  server.reply(kComparisonsPath, 201, R"({"comparisonId":")" + record.id.to_string() + R"("})");
  EXPECT_EQ(upload(), "Saved comparison " + record.id.to_string() + " to Dashboard history");
  EXPECT_TRUE(record.uploaded);
  EXPECT_EQ(record.project_slug, "demo");
  EXPECT_EQ(record.project_name, "Demo");
  EXPECT_EQ(record.deployment, "production");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path(), kComparisonsPath);
  EXPECT_EQ(requests[1].headers.get("authorization"), "Bearer device-token-0123456789");
  auto sent = comparison::decode_runtime_comparison(requests[1].body);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->id, record.id);
  EXPECT_EQ(sent->runs.size(), 1u);
  EXPECT_EQ(sent->runs[0].routes, record.runs[0].combination.routes);
}

TEST_F(DashboardUpload, EachStopEndsTheUploadWithItsReason) {
  struct Case {
    std::string name;
    std::function<void(UploadSetup&)> prepare;
    std::string message;
    std::size_t requests;
  };
  const std::string config_one = configuration("gw-1", {deployment("production", true, {kFirst, kSecond})});
  const Case cases[] = {
      {"no runs", [](UploadSetup& t) { t.record.runs.clear(); }, skipped("no route combination was measured."), 0},
      {"no client", [](UploadSetup& t) { t.slot.clear(); },
       skipped("this Gateway has no active Dashboard authorization."), 0},
      {"another gateway", [&](UploadSetup& t) { t.server.reply(kConfigPath, 200, configuration("gw-2", {})); },
       skipped("the authorized Gateway identity changed."), 1},
      {"refused configuration", [](UploadSetup& t) { t.server.reply(kConfigPath, 503, "{}"); },
       "Comparison completed locally; Dashboard history upload was skipped: server rejected runtime configuration (HTTP "
       "503)",
       1},
      {"routes that are not binding ids",
       [&](UploadSetup& t) {
         t.server.reply(kConfigPath, 200, config_one);
         t.record.runs[0].combination.routes = {{"support-agent", "llm"}};
       },
       skipped("the measured routes are not canonical binding IDs."), 1},
      {"two primary deployments",
       [&](UploadSetup& t) {
         t.server.reply(kConfigPath, 200,
                        configuration("gw-1", {deployment("production", true, {kFirst, kSecond}),
                                               deployment("other", true, {kSecond, kFirst})}));
       },
       skipped("the corpus does not map to exactly one primary Project deployment."), 1},
      {"a record outside the limits",
       [&](UploadSetup& t) {
         t.server.reply(kConfigPath, 200, config_one);
         t.record.completed_at_ms = t.record.started_at_ms + 2 * comparison::kComparisonWindowMs;
       },
       "", 1},
      {"an upload the Server refuses",
       [&](UploadSetup& t) {
         t.server.reply(kConfigPath, 200, config_one);
         t.server.reply(kComparisonsPath, 422, "{}");
       },
       "Comparison completed locally; Dashboard history upload was skipped: server rejected runtime comparison upload "
       "(HTTP 422)",
       2},
  };
  for (const Case& c : cases) {
    UploadSetup t;
    c.prepare(t);
    const std::string message = t.upload();
    if (c.message.empty()) {
      EXPECT_TRUE(message.starts_with("Comparison completed locally; Dashboard history upload was skipped: "))
          << message;
    } else {
      EXPECT_EQ(message, c.message) << c.name;
    }
    EXPECT_FALSE(t.record.uploaded) << c.name;
    EXPECT_EQ(t.server.requests().size(), c.requests) << c.name;
  }
}

TEST_F(DashboardUpload, AConfigurationRequestPast10SecondsStopsTheUpload) {
  wexo::testing::SilentServer silent;
  authorize("http://127.0.0.1:" + std::to_string(silent.port()), "gw-1");
  const auto began = clock.steady_now();
  EXPECT_EQ(upload(), skipped("the runtime configuration request timed out."));
  EXPECT_GE(clock.steady_now() - began, 10s);
  EXPECT_LT(clock.steady_now() - began, 12s);
}

TEST_F(DashboardUpload, AnUploadPast10SecondsStopsTheUpload) {
  server.reply(kConfigPath, 200, configuration("gw-1", {deployment("production", true, {kFirst, kSecond})}));
  server.hold(kComparisonsPath);
  const auto began = clock.steady_now();
  EXPECT_EQ(upload(), skipped("the upload timed out."));
  // The configuration request, answered at once, may see a second or two of the clock pass too.
  EXPECT_GE(clock.steady_now() - began, 10s);
  EXPECT_LT(clock.steady_now() - began, 15s);
  EXPECT_FALSE(record.uploaded);
  EXPECT_EQ(record.project_slug, "demo");
}

TEST_F(DashboardUpload, AServerTextHoldingACredentialIsRedacted) {
  // A reply naming another comparison is refused with a fixed text; one that cannot be read
  // carries the decoder's text, which passes the redaction too.
  server.reply(kConfigPath, 200, R"({"gatewayId":"gw-1","deployments":"token=abc"})");
  const std::string message = upload();
  EXPECT_EQ(
      message,
      "Comparison completed locally; Dashboard history upload was skipped: Provider failed; sensitive details were "
      "redacted")
      << message;
}

}  // namespace comparison_dashboard_upload_test
}  // namespace wexo::benchmark
