#include "cli/agent_gateway/session_preparation.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/cli/agent_gateway/agent_gateway_test_support.hpp"

namespace wexo::cli {
namespace gateway_session_preparation_test {

using namespace testing_support;

class SessionPreparation : public GatewayStoreTest {};

TEST_F(SessionPreparation, CopiesAnAppScopeSessionToTheProfileOnce) {
  const std::string configured = app_id('a');
  auto carried = new_session();
  carried.pending_app_id = configured;
  carried.guest_app = guest_app();
  save("default:app:" + configured, carried);

  ASSERT_TRUE(prepare_app_session(app_gateway_settings(configured)).has_value());
  EXPECT_EQ(load("default"), carried);
  EXPECT_EQ(load("default:app:" + configured), carried);

  mark_rows();
  ASSERT_TRUE(prepare_app_session(app_gateway_settings(configured)).has_value());
  EXPECT_EQ(written_since_mark(), 0);
}

TEST_F(SessionPreparation, CreatesASessionForTheConfiguredApp) {
  const std::string configured = app_id('a');
  ASSERT_TRUE(prepare_app_session(app_gateway_settings(configured)).has_value());
  const auto created = load("default");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->pending_app_id, configured);
  EXPECT_FALSE(created->identity == test_identity());
  EXPECT_GT(created->created_at_unix, 1'700'000'000u);
  EXPECT_FALSE(created->device_token || created->guest_app);
  EXPECT_FALSE(load("default:app:" + configured));
}

TEST_F(SessionPreparation, KeepsAPendingAppAlreadyThere) {
  auto session = new_session();
  session.pending_app_id = app_id('b');
  save("default", session);
  mark_rows();
  ASSERT_TRUE(prepare_app_session(app_gateway_settings(app_id('a'))).has_value());
  EXPECT_EQ(load("default"), session);
  EXPECT_EQ(written_since_mark(), 0);
}

TEST_F(SessionPreparation, WithoutAnAppScopeOpensNothing) {
  GatewaySettings same_scope = app_gateway_settings(app_id('a'));
  same_scope.app_scope = same_scope.profile;
  for (const GatewaySettings& settings : {local_gateway_settings(), same_scope}) {
    ASSERT_TRUE(prepare_app_session(settings).has_value());
    EXPECT_FALSE(std::filesystem::exists(home.wexo()));
  }
}

TEST_F(SessionPreparation, FailuresAreTheFailingStepsTexts) {
  GatewaySettings bad_scope = app_gateway_settings(app_id('a'));
  bad_scope.profile = "not a scope";
  EXPECT_EQ(prepare_app_session(bad_scope).error(), "Agent Gateway session scope is invalid");
  EXPECT_EQ(record_pending_app(bad_scope, app_id('a')).error(), "Agent Gateway session scope is invalid");

  GatewaySettings bad_app = app_gateway_settings("wexo_app_short");
  EXPECT_EQ(prepare_app_session(bad_app).error(), "Agent Gateway enrollment token or App ID is invalid");
}

TEST_F(SessionPreparation, RecordPendingAppWritesOnlyAChange) {
  const GatewaySettings settings = local_gateway_settings();
  ASSERT_TRUE(record_pending_app(settings, app_id('a')).has_value());
  auto first = load("default");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pending_app_id, app_id('a'));

  mark_rows();
  ASSERT_TRUE(record_pending_app(settings, app_id('a')).has_value());
  EXPECT_EQ(written_since_mark(), 0);

  ASSERT_TRUE(record_pending_app(settings, app_id('b')).has_value());
  EXPECT_EQ(load("default")->pending_app_id, app_id('b'));
  EXPECT_EQ(load("default")->identity, first->identity);
}

TEST_F(SessionPreparation, RecordPendingAppLeavesAnEnrolledSessionAlone) {
  save("default", enrolled_session());
  mark_rows();
  ASSERT_TRUE(record_pending_app(local_gateway_settings(), app_id('a')).has_value());
  EXPECT_EQ(written_since_mark(), 0);
  EXPECT_EQ(load("default"), enrolled_session());
}

TEST_F(SessionPreparation, ForgetGuestAppWritesOnlyWhenThereIsOne) {
  const GatewaySettings settings = local_gateway_settings();
  ASSERT_TRUE(forget_guest_app(settings).has_value());
  EXPECT_FALSE(load("default"));

  save("default", new_session());
  mark_rows();
  ASSERT_TRUE(forget_guest_app(settings).has_value());
  EXPECT_EQ(written_since_mark(), 0);

  auto with_guest = new_session();
  with_guest.guest_app = guest_app();
  save("default", with_guest);
  ASSERT_TRUE(forget_guest_app(settings).has_value());
  EXPECT_EQ(load("default"), new_session());
}

TEST_F(SessionPreparation, StoredGuestAppIdIsTheGuestAppsAppId) {
  const GatewaySettings settings = local_gateway_settings();
  EXPECT_EQ(stored_guest_app_id(settings).value(), std::nullopt);
  save("default", new_session());
  EXPECT_EQ(stored_guest_app_id(settings).value(), std::nullopt);
  auto with_guest = new_session();
  with_guest.guest_app = guest_app();
  save("default", with_guest);
  EXPECT_EQ(stored_guest_app_id(settings).value(), app_id('e'));
}

TEST_F(SessionPreparation, LoadOrCreateSavesANewSessionAndReturnsAStoredOneUnchanged) {
  auto enrollment = gateway_enrollment_settings(local_gateway_settings());
  ASSERT_TRUE(enrollment.has_value()) << enrollment.error();
  EXPECT_EQ(enrollment->home_dir, home.wexo());
  auto opened = open_session_store(*enrollment, "default");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->state_key, key("default"));

  auto created = load_or_create_stored_session(*opened);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(load("default"), *created);
  mark_rows();
  EXPECT_EQ(load_or_create_stored_session(*opened).value(), *created);
  EXPECT_EQ(written_since_mark(), 0);
}

TEST(EnsureDirectory, CreatesMissingParentsPrivately) {
  wexo::testing::TempHome home;
  const auto folder = home.home() / "a" / "b";
  ASSERT_TRUE(ensure_directory(folder).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  ASSERT_TRUE(ensure_directory(folder).has_value());
  const auto blocked = home.home() / "file";
  std::ofstream(blocked) << "x";
  EXPECT_FALSE(ensure_directory(blocked / "sub").has_value());
}

}  // namespace gateway_session_preparation_test
}  // namespace wexo::cli
