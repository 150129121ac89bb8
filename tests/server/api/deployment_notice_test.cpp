// What the deployment, promotion, release activation and gateway assignment handlers tell connected
// gateways, on both dialects: the handlers are called in-process with the admin key, gateway
// sessions are plain queues in the relay registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/api/deployment_placement_routes.hpp"
#include "server/api/deployment_routes.hpp"
#include "server/db/database.hpp"
#include "server/db/release_rows.hpp"
#include "server/state/app_state.hpp"
#include "tests/server/api/connected_gateways.hpp"
#include "tests/server/db/gateway_fixture.hpp"

namespace wexo::server::api {
namespace deployment_notice_test {

using db::ProjectRecord;

// The same key goes into the server config and the Authorization header. If the two differed, the
// handlers would refuse the calls before any notice could be sent.
constexpr std::string_view kAdminKey = "deployment-notice-admin-key";

class DeploymentNotice : public wexo::testing::GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    // The state below needs a working database, so a skip or failure in the base fixture has to
    // end this SetUp as well.
    if (IsSkipped() || HasFatalFailure()) return;
    ServerConfig config;
    config.admin_key = std::string(kAdminKey);
    // Built here and not in a constructor, because db() can be used only after the base SetUp;
    // hence the optional.
    state_.emplace(AppState::create(authority_io_.get_executor(), std::move(config), db()));
    headers_.add("Authorization", "Wexo " + std::string(kAdminKey));
    app_ = add_project("notice");
    // A new project already has its "development" deployment, which is its primary one, so it is
    // looked up. Staging has to be added.
    development_ = deployment(app_.id, "development").id;
    staging_ = add_deployment(app_.id, "staging", from_unix_ms(2'000'000));
  }

  // Live sessions of these gateways; their queues are read by events().
  void connect(std::initializer_list<std::string> gateway_ids) {
    for (const std::string& gateway_id : gateway_ids) {
      // The sending half goes into the relay registry, as for a real session, and the receiving
      // half stays with the test. Connect a gateway once per test: emplace keeps the first queue
      // for an id and would drop a second.
      auto [outbound, queue] = make_gateway_outbound(8);
      run(wexo::testing::register_gateway_session(state_->relay, gateway_id, std::move(outbound)));
      queues_.emplace(gateway_id, std::move(queue));
    }
  }
  // The deployment ids of the events each connected gateway got since the last call.
  std::map<std::string, std::vector<std::vector<Uuid>>> events() {
    std::map<std::string, std::vector<std::vector<Uuid>>> out;
    for (auto& [gateway_id, queue] : queues_) out[gateway_id] = wexo::testing::config_changed_events(queue);
    return out;
  }
  using Events = std::map<std::string, std::vector<std::vector<Uuid>>>;

  DeploymentAppSlug slug() const { return DeploymentAppSlug{"notice"}; }

  // Declared before state_, which runs on its executor. Members are destroyed in reverse order, so
  // the context outlives the state.
  boost::asio::io_context authority_io_;
  std::optional<AppState> state_;
  net::HttpHeaders headers_;
  ProjectRecord app_;
  Uuid development_;
  Uuid staging_;
  std::map<std::string, GatewayOutboundQueue> queues_;
};

TEST_P(DeploymentNotice, SettingsChangeTellsTheDeploymentsGatewaysOnly) {
  assign(staging_, "gw-a");
  assign(staging_, "gw-b");
  assign(development_, "gw-dev");
  connect({"gw-a", "gw-b", "gw-dev"});
  // "STAGING" finds the deployment named "staging", so the name's case doesn't matter. The default
  // body sets nothing, yet the gateways are still told.
  auto updated = run(update_runtime_deployment(*state_, headers_, slug(), DeploymentName{"STAGING"},
                                               router::JsonBody<UpdateRuntimeDeployment>{}));
  ASSERT_TRUE(updated.has_value()) << updated.error().debug();
  EXPECT_EQ(events(), (Events{{"gw-a", {{staging_}}}, {"gw-b", {{staging_}}}, {"gw-dev", {}}}));
}

TEST_P(DeploymentNotice, DeletionTellsEachFormerGatewayOfTheDeletedIdOnly) {
  assign(staging_, "gw-a");
  assign(staging_, "gw-b");
  // gw-b serves both deployments, but its event must carry the deleted id alone.
  assign(development_, "gw-b");
  connect({"gw-a", "gw-b"});
  auto deleted = run(delete_runtime_deployment(*state_, headers_, slug(), DeploymentName{"staging"}));
  ASSERT_TRUE(deleted.has_value()) << deleted.error().debug();
  EXPECT_EQ(events(), (Events{{"gw-a", {{staging_}}}, {"gw-b", {{staging_}}}}));

  // The primary one is refused, and nobody hears of it.
  auto refused = run(delete_runtime_deployment(*state_, headers_, slug(), DeploymentName{"development"}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().body_message(), "the primary runtime deployment cannot be deleted");
  EXPECT_EQ(events(), (Events{{"gw-a", {}}, {"gw-b", {}}}));
}

TEST_P(DeploymentNotice, PromotionTellsEveryGatewayOfTheAppOnceWithItsDeployments) {
  assign(staging_, "gw-both");
  assign(development_, "gw-both");
  assign(development_, "gw-dev");
  // A gateway of another app is connected too, to show that a promotion stays within its own app.
  const ProjectRecord other = add_project("other");
  assign(deployment(other.id, "development").id, "gw-elsewhere");
  connect({"gw-both", "gw-dev", "gw-elsewhere"});

  auto unknown = run(promote_runtime_deployment(*state_, headers_, slug(), DeploymentName{"missing"}));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(events(), (Events{{"gw-both", {}}, {"gw-dev", {}}, {"gw-elsewhere", {}}}));

  auto promoted = run(promote_runtime_deployment(*state_, headers_, slug(), DeploymentName{"staging"}));
  ASSERT_TRUE(promoted.has_value()) << promoted.error().debug();
  EXPECT_EQ((*promoted)["deployment"]["isPrimary"], true);
  // The ids inside an event are in ascending order. Which of the two is smaller isn't fixed by the
  // test, so the expected list is put in order here.
  const std::vector<Uuid> both = std::min(development_, staging_) == development_
                                     ? std::vector<Uuid>{development_, staging_}
                                     : std::vector<Uuid>{staging_, development_};
  // gw-both gets one event with two ids, not two events. gw-dev is told as well, although it
  // serves only the deployment that wasn't named in the call.
  EXPECT_EQ(events(), (Events{{"gw-both", {both}}, {"gw-dev", {{development_}}}, {"gw-elsewhere", {}}}));
}

TEST_P(DeploymentNotice, ActivationTellsTheDeploymentsOwnGateways) {
  // Stores version 1 as the app's single release. Activating version 2 below is then refused,
  // while version 1 succeeds.
  ASSERT_TRUE(run(db().insert_runtime_release(Uuid::new_v4(), app_.id, 1, "sha256:" + std::string(64, 'b'),
                                              Json::object(), std::nullopt))
                  .has_value());
  assign(staging_, "gw-a");
  assign(development_, "gw-dev");
  connect({"gw-a", "gw-dev"});
  auto missing =
      run(activate_deployment_release(*state_, headers_, slug(), DeploymentName{"staging"}, ReleaseVersionParam{2}));
  ASSERT_FALSE(missing.has_value());
  auto activated =
      run(activate_deployment_release(*state_, headers_, slug(), DeploymentName{"staging"}, ReleaseVersionParam{1}));
  ASSERT_TRUE(activated.has_value()) << activated.error().debug();
  // The queues weren't read after the refused call, so the single event for gw-a also shows that
  // the refusal sent none.
  EXPECT_EQ(events(), (Events{{"gw-a", {{staging_}}}, {"gw-dev", {}}}));
}

TEST_P(DeploymentNotice, AssignmentTellsTheAssignedGateway) {
  authorize("gw-new", "machine-new", credential());
  authorize("gw-revoked", "machine-revoked", credential());
  // The revoked gateway keeps its live session in the relay. Its empty list therefore means it
  // wasn't told, not that it couldn't be reached.
  revoke("gw-revoked");
  assign(staging_, "gw-a");
  connect({"gw-new", "gw-a", "gw-revoked"});
  auto refused = run(assign_gateway_to_deployment(*state_, headers_, slug(), DeploymentName{"staging"},
                                                  AssignedGatewayId{"gw-revoked"}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Forbidden);
  EXPECT_EQ(events(), (Events{{"gw-a", {}}, {"gw-new", {}}, {"gw-revoked", {}}}));

  auto assigned = run(
      assign_gateway_to_deployment(*state_, headers_, slug(), DeploymentName{"staging"}, AssignedGatewayId{"gw-new"}));
  ASSERT_TRUE(assigned.has_value()) << assigned.error().debug();
  // gw-a, assigned to staging before, hears of the change along with the newly assigned gateway.
  EXPECT_EQ(events(), (Events{{"gw-a", {{staging_}}}, {"gw-new", {{staging_}}}, {"gw-revoked", {}}}));
}

WEXO_INSTANTIATE_DIALECTS(DeploymentNotice);

}  // namespace deployment_notice_test
}  // namespace wexo::server::api
