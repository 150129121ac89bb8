// What the first runtime release bootstrap tells connected gateways, on both dialects: the handler is
// called in-process with a gateway's device token, and gateway sessions are plain queues in the relay
// registry. The route's answers themselves are tested on the built program
// (tests/program/routes/gateway_runtime_routes_test.cpp).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/manifest/encoding.hpp"
#include "server/api/runtime_release_bootstrap.hpp"
#include "server/state/app_state.hpp"
#include "tests/server/api/connected_gateways.hpp"
#include "tests/server/db/gateway_fixture.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/runtime_manifests.hpp"

namespace wexo::server::api {
namespace runtime_release_bootstrap_test {

// Offers a manifest in the name of gateway "gw-1" and reads which connected sessions are told that
// their configuration changed. SetUp assigns development to gw-1 and staging to gw-1 and gw-2,
// while "gw-elsewhere" is connected but serves neither. offer() returns only the status, and
// events() empties the queues, so each check covers what arrived since the one before.
class RuntimeReleaseBootstrapNotice : public wexo::testing::GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ServerConfig config;
    config.admin_key = "bootstrap-notice-admin-key";
    // The pepper is the gateway fixture's, because the token sent below is issued by that
    // fixture's credential().
    config.api_key_pepper = std::string(wexo::testing::kGatewayTestPepper);
    state_.emplace(AppState::create(authority_io_.get_executor(), std::move(config), db()));
    app_ = add_project("demo");
    development_ = deployment(app_.id, "development").id;
    staging_ = add_deployment(app_.id, "staging", from_unix_ms(2'000'000));
    const db::IssuedGatewayCredential issued = credential();
    authorize("gw-1", "machine-1", issued);
    // offer() sends this token, so every offer acts as gw-1, including the one for staging.
    headers_.add("Authorization", "Bearer " + issued.token);
    assign(development_, "gw-1");
    assign(staging_, "gw-1");
    assign(staging_, "gw-2");
    for (const std::string gateway_id : {"gw-1", "gw-2", "gw-elsewhere"}) {
      auto [outbound, queue] = make_gateway_outbound(8);
      run(wexo::testing::register_gateway_session(state_->relay, gateway_id, std::move(outbound)));
      queues_.emplace(gateway_id, std::move(queue));
    }
  }

  int offer(const Uuid& deployment_id) {
    runtime::RuntimeManifest manifest = wexo::testing::small_manifest();
    // The manifest names the App by its slug, which must match the App created in SetUp.
    manifest.project_id = "demo";
    const Json settings = wexo::testing::json_text(runtime::encode_runtime_manifest(manifest).value());
    auto offered = run(bootstrap_gateway_runtime_release(
        *state_, headers_, router::JsonBody<BootstrapGatewayRuntimeRelease>{{deployment_id, settings}}));
    EXPECT_TRUE(offered.has_value()) << offered.error().debug();
    // 0 is no HTTP status, so a handler error also fails the caller's comparison.
    return offered ? offered->status : 0;
  }
  using Events = std::map<std::string, std::vector<std::vector<Uuid>>>;
  Events events() {
    Events out;
    for (auto& [gateway_id, queue] : queues_) out[gateway_id] = wexo::testing::config_changed_events(queue);
    return out;
  }

  // Declared before state_, which is built on its executor: members are destroyed in reverse
  // order, so the context outlives the state.
  boost::asio::io_context authority_io_;
  std::optional<AppState> state_;
  net::HttpHeaders headers_;
  db::ProjectRecord app_;
  Uuid development_;
  Uuid staging_;
  std::map<std::string, GatewayOutboundQueue> queues_;
};

// The first offer creates the release and answers 201. Offering the same manifest to staging
// answers 200, since the release exists, yet it still activates it there, so both staging gateways
// are told. The status alone therefore does not show whether an event was sent.
TEST_P(RuntimeReleaseBootstrapNotice, EachActivationTellsTheDeploymentsGatewaysOnce) {
  EXPECT_EQ(offer(development_), 201);
  EXPECT_EQ(events(), (Events{{"gw-1", {{development_}}}, {"gw-2", {}}, {"gw-elsewhere", {}}}));
  EXPECT_EQ(offer(development_), 200);
  EXPECT_EQ(events(), (Events{{"gw-1", {}}, {"gw-2", {}}, {"gw-elsewhere", {}}})) << "a repeat activates nothing";
  EXPECT_EQ(offer(staging_), 200);
  EXPECT_EQ(events(), (Events{{"gw-1", {{staging_}}}, {"gw-2", {{staging_}}}, {"gw-elsewhere", {}}}));
  EXPECT_EQ(offer(staging_), 200);
  EXPECT_EQ(events(), (Events{{"gw-1", {}}, {"gw-2", {}}, {"gw-elsewhere", {}}}));
}

WEXO_INSTANTIATE_DIALECTS(RuntimeReleaseBootstrapNotice);

}  // namespace runtime_release_bootstrap_test
}  // namespace wexo::server::api
