// One pass of the runtime configuration sync against a scripted control API and a real
// runtime.sqlite: gateway checks, release apply and bootstrap, trace upload in batches, the
// embedded runtime's deployment, and paging past records no deployment takes.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "common/json/codec.hpp"
#include "common/json/reader.hpp"
#include "gateway/control/runtime_config_sync.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "runtime/application.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"
#include "tests/gateway/control/control_test_support.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/runtime_manifests.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::control {
namespace runtime_config_sync_test {

namespace asio = boost::asio;
using runtime::RuntimeTraceRecord;
using wexo::testing::TestIo;

const std::string kPrefix = "/v1/agent-gateway/";

// The control API: the configuration as set, a bootstrap answered with `bootstrap_reply`, the
// applied acknowledgement with `applied_status`, trace batches accepted except for `refused` ids.
class ControlApi {
 public:
  explicit ControlApi(TestIo& io)
      : running_(
            wexo::testing::start_server(io, [this](net::HttpRequest request) -> asio::awaitable<net::HttpResponse> {
              co_return handle(std::move(request));
            })) {}

  std::string address() const { return "http://127.0.0.1:" + std::to_string(running_.port()); }

  std::mutex mutex;
  GatewayRuntimeConfiguration configuration;
  std::optional<runtime::RuntimeRelease> bootstrap_reply;
  int applied_status = 200;
  std::set<std::string> refused;
  std::vector<std::string> paths;
  std::vector<UploadRuntimeTraces> batches;
  std::vector<ReportRuntimeReleaseApplied> applied;
  std::vector<runtime::RuntimeManifest> bootstrapped;

 private:
  net::HttpResponse handle(net::HttpRequest request) {
    std::lock_guard lock(mutex);
    const std::string path(request.path());
    paths.push_back(path.substr(kPrefix.size()));
    if (path == kPrefix + "runtime-config") return net::HttpResponse::json(200, json::encode_record(configuration));
    if (path == kPrefix + "runtime-releases/bootstrap") {
      bootstrapped.push_back(json::decode_record<BootstrapGatewayRuntimeRelease>(request.body).value().manifest);
      Json release = json::read_json(json::encode_record(*bootstrap_reply)).value();
      return net::HttpResponse::json(200, Json::object({{"release", release}}));
    }
    if (path == kPrefix + "runtime-releases/applied") {
      applied.push_back(json::decode_record<ReportRuntimeReleaseApplied>(request.body).value());
      return net::HttpResponse::json(applied_status, std::string(R"({"applied":true})"));
    }
    if (path == kPrefix + "runtime-traces") {
      auto batch = json::decode_record<UploadRuntimeTraces>(request.body).value();
      Json accepted = Json::array();
      for (const auto& trace : batch.traces) {
        if (!refused.contains(trace.id)) accepted.push_back(trace.id);
      }
      batches.push_back(std::move(batch));
      return net::HttpResponse::json(200, Json::object({{"acceptedTraceIds", accepted}}));
    }
    return net::HttpResponse::text(404, "unknown");
  }

  wexo::testing::RunningServer running_;
};

RuntimeDeploymentConfiguration deployment(std::string slug, bool config_sync = true, std::string trace_mode = "full") {
  RuntimeDeploymentConfiguration d;
  d.deployment_id = Uuid::new_v4();
  d.deployment = "production";
  d.project_id = Uuid::new_v4();
  d.app_id = "";
  d.project_slug = std::move(slug);
  d.project_name = "Shop";
  d.policies = {config_sync, std::move(trace_mode), true};
  return d;
}

RuntimeTraceRecord trace(std::string id, std::string project, std::uint64_t created) {
  RuntimeTraceRecord record = testing::trace_record(std::move(id));
  record.project_id = std::move(project);
  record.created_at_ms = created;
  return record;
}

// A chat provider the embedded runtime can register, never called here.
class IdleProvider final : public runtime::CapabilityProvider {
 public:
  bool supports_capability(std::string_view capability) const override { return capability == "chat"; }
};

struct SyncFixture : ::testing::Test {
  TestIo io;
  ControlApi api{io};
  wexo::testing::TempDir dir;
  gateway::RelaySessionConfig config;
  gateway::GatewaySessionRecord record;
  std::shared_ptr<runtime::SqliteRuntimeStore> store;

  SyncFixture() {
    config.server_url = api.address();
    config.runtime_store_file = (dir.path() / "runtime.sqlite").string();
    static const gateway::MachineIdentity identity = gateway::MachineIdentity::generate().value();
    record = gateway::GatewaySessionRecord::create(identity, 1'700'000'000).value();
    record.gateway_id = "gw-1";
    record.device_token = "wexo_gc_" + std::string(48, 't');
    api.configuration.gateway_id = "gw-1";
    store = runtime::SqliteRuntimeStore::open(config.runtime_store_file).value();
  }

  Result<void, std::string> sync() { return io.run(sync_runtime_configuration(config, record)); }

  void queue_traces(const std::vector<RuntimeTraceRecord>& records) {
    (void)store->with_connection([&](sql::SqliteConnection& connection) {
      EXPECT_TRUE(connection.execute_script("BEGIN"));
      for (const auto& r : records) {
        auto inserted = connection.query(
            "INSERT INTO runtime_trace_outbox(trace_id, project_id, payload_json, created_at_ms) VALUES ($1, $2, $3, $4)",
            {sql::Param::text(r.id), sql::Param::text(r.project_id), sql::Param::text(r.to_json()),
             sql::Param::int64(static_cast<std::int64_t>(r.created_at_ms))});
        EXPECT_TRUE(inserted);
      }
      EXPECT_TRUE(connection.execute_script("COMMIT"));
      return 0;
    });
  }
  std::size_t outbox_size() { return store->pending_traces(1000).value().size(); }

  std::shared_ptr<runtime::RuntimeApplication> embedded_runtime(bool active) {
    auto app = std::make_shared<runtime::RuntimeApplication>(runtime::RuntimeApplication::create("p1").value());
    EXPECT_TRUE(app->register_provider("p", std::make_shared<IdleProvider>()));
    if (active) {
      EXPECT_TRUE(app->install_release(wexo::testing::make_release(1)));
      EXPECT_TRUE(app->activate_release(1));
    }
    return app;
  }
};

TEST_F(SyncFixture, NoDeploymentsSucceedsAfterTheGatewayCheck) {
  ASSERT_TRUE(sync());
  EXPECT_EQ(api.paths, std::vector<std::string>{"runtime-config"});
}

TEST_F(SyncFixture, ConfigurationForAnotherGatewayFailsBeforeTheStoreIsOpened) {
  api.configuration.gateway_id = "gw-2";
  config.runtime_store_file = (dir.path() / "absent" / "runtime.sqlite").string();
  auto failed = sync();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "server returned configuration for another Agent Gateway");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

TEST_F(SyncFixture, CredentialsAreCheckedAroundTheFetch) {
  record.gateway_id.reset();
  auto unauthorized = sync();
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error(), "Agent Gateway has not been authorized");
  EXPECT_EQ(api.paths, std::vector<std::string>{"runtime-config"});
  record.device_token.reset();
  auto tokenless = sync();
  ASSERT_FALSE(tokenless);
  EXPECT_EQ(tokenless.error(), "Agent Gateway does not have a Device Token");
  EXPECT_EQ(api.paths.size(), 1u);
}

TEST_F(SyncFixture, ReleasesAreRecordedAndAcknowledgedOnlyWithConfigSync) {
  auto synced = deployment("p1");
  synced.release = wexo::testing::make_release(2);
  auto unsynced = deployment("p1", false);
  unsynced.release = wexo::testing::make_release(3);
  api.configuration.deployments = {synced, unsynced};
  queue_traces({trace("t1", "p1", 1)});
  api.applied_status = 404;  // counts as applied
  ASSERT_TRUE(sync());
  ASSERT_EQ(api.applied.size(), 1u);
  EXPECT_EQ(api.applied[0].deployment_id, synced.deployment_id);
  EXPECT_EQ(api.applied[0].release_version, 2u);
  EXPECT_EQ(store->active_release_version("p1").value(), 2u);
  EXPECT_FALSE(store->load_release("p1", 3).value());
  ASSERT_EQ(api.batches.size(), 1u);  // the first deployment took the record; the second still uploads
  EXPECT_EQ(outbox_size(), 0u);
}

TEST_F(SyncFixture, TraceModeOffLeavesTheOutboxAlone) {
  api.configuration.deployments = {deployment("p1", false, "off")};
  queue_traces({trace("t1", "p1", 1)});
  ASSERT_TRUE(sync());
  EXPECT_TRUE(api.batches.empty());
  EXPECT_EQ(outbox_size(), 1u);
}

TEST_F(SyncFixture, KeptRecordsGoUpInBatchesAndRefusedOnesStay) {
  api.configuration.deployments = {deployment("shop", false, "summary")};
  std::vector<RuntimeTraceRecord> records;
  for (int i = 0; i < 250; ++i) records.push_back(trace("t" + std::to_string(1000 + i), "shop", 10 + i));
  records.push_back(trace("other", "elsewhere", 5));
  queue_traces(records);
  api.refused = {"t1000", "t1249"};
  ASSERT_TRUE(sync());
  ASSERT_EQ(api.batches.size(), 3u);
  EXPECT_EQ(api.batches[0].traces.size(), 100u);
  EXPECT_EQ(api.batches[1].traces.size(), 100u);
  EXPECT_EQ(api.batches[2].traces.size(), 50u);
  EXPECT_EQ(api.batches[0].traces.front().id, "t1000");
  const auto left = store->pending_traces(1000).value();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].id, "other");
  EXPECT_EQ(left[1].id, "t1000");
  EXPECT_EQ(left[2].id, "t1249");
}

TEST_F(SyncFixture, RecordsNobodyTakesDoNotHideNewerOnes) {
  api.configuration.deployments = {deployment("shop", false)};
  std::vector<RuntimeTraceRecord> records;
  for (int i = 0; i < 1000; ++i) records.push_back(trace("x" + std::to_string(10000 + i), "elsewhere", 1 + i));
  for (int i = 0; i < 10; ++i) records.push_back(trace("s" + std::to_string(i), "shop", 5000 + i));
  queue_traces(records);
  ASSERT_TRUE(sync());
  ASSERT_EQ(api.batches.size(), 1u);
  EXPECT_EQ(api.batches[0].traces.size(), 10u);
  EXPECT_EQ(outbox_size(), 1000u);
}

TEST_F(SyncFixture, ABadReleaseEndsThePassAndLaterDeploymentsAreSkipped) {
  auto broken = deployment("p1");
  broken.release = wexo::testing::make_release(2);
  broken.release->content_hash = "sha256:" + std::string(64, '0');
  api.configuration.deployments = {broken, deployment("shop", false)};
  queue_traces({trace("t1", "shop", 1)});
  auto failed = sync();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("runtime release content hash does not match its manifest"), std::string::npos);
  EXPECT_TRUE(api.batches.empty());
  EXPECT_TRUE(api.applied.empty());
}

TEST_F(SyncFixture, EmbeddedRuntimeBootstrapsInstallsActivatesAndAcknowledges) {
  config.embedded_runtime = embedded_runtime(true);
  config.live_monitor = std::make_shared<telemetry::EmbeddedMonitorLink>();
  auto target = deployment("p1");
  api.configuration.deployments = {target};
  api.bootstrap_reply = wexo::testing::make_release(7);
  ASSERT_TRUE(sync());
  ASSERT_EQ(api.bootstrapped.size(), 1u);
  EXPECT_EQ(api.bootstrapped[0], wexo::testing::small_manifest());
  ASSERT_EQ(api.applied.size(), 1u);
  EXPECT_EQ(api.applied[0].release_version, 7u);
  EXPECT_EQ(store->active_release_version("p1").value(), 7u);
  EXPECT_EQ(config.embedded_runtime->current_manifest().value(), wexo::testing::make_release(7).manifest);
  EXPECT_EQ(config.live_monitor->deployment_assignment(),
            (telemetry::EmbeddedDeploymentAssignment{target.deployment_id, "p1"}));
}

TEST_F(SyncFixture, EmbeddedRuntimeWithoutActiveManifestBootstrapsNothing) {
  config.embedded_runtime = embedded_runtime(false);
  api.configuration.deployments = {deployment("p1")};
  ASSERT_TRUE(sync());
  EXPECT_TRUE(api.bootstrapped.empty());
  EXPECT_TRUE(api.applied.empty());
}

TEST_F(SyncFixture, EmbeddedRuntimeAssignedToTwoAppsInstallsNothing) {
  config.embedded_runtime = embedded_runtime(false);
  auto a = deployment("shop-a");
  a.release = wexo::testing::make_release(1, [] {
    auto m = wexo::testing::small_manifest();
    m.project_id = "shop-a";
    return m;
  }());
  api.configuration.deployments = {a, deployment("shop-b")};
  auto failed = sync();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the embedded runtime is assigned to multiple Apps; pair it with one App again");
  EXPECT_FALSE(store->load_release("shop-a", 1).value());
  EXPECT_EQ(api.paths, std::vector<std::string>{"runtime-config"});
}

TEST_F(SyncFixture, GuestDeploymentAndOneOtherSelectsTheOtherForTheRuntimesRecords) {
  config.embedded_runtime = embedded_runtime(false);
  auto guest = deployment("guest-app", false);
  auto claimed = deployment("shop", false);
  record.guest_app = gateway::GuestProjectSummary{Uuid::new_v4(),
                                                  "",
                                                  "guest-app",
                                                  guest.deployment_id,
                                                  "guest",
                                                  "/guest-app/v1",
                                                  "wexo_pk_" + std::string(48, 'k'),
                                                  "wexo_gu_" + std::string(48, 'c'),
                                                  "2030-01-01T00:00:00Z"};
  api.configuration.deployments = {guest, claimed};
  queue_traces({trace("mine", "p1", 1)});
  ASSERT_TRUE(sync());
  ASSERT_EQ(api.batches.size(), 1u);
  EXPECT_EQ(api.batches[0].deployment_id, claimed.deployment_id);
  ASSERT_EQ(api.batches[0].traces.size(), 1u);
  EXPECT_EQ(api.batches[0].traces[0].project_id, "shop");
  EXPECT_EQ(outbox_size(), 0u);
}

}  // namespace runtime_config_sync_test
}  // namespace wexo::control
