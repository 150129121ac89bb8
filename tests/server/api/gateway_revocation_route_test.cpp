// Revoking a gateway whose session is live and busy, on both dialects: the route marks the session
// revoked in the relay registry, so its waiting relay fails at once and new relays are refused,
// however full its outbound queue is; the authorization is revoked once, its revokedAt kept.
#include "server/api/gateway_revocation_route.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "server/auth/deployment_credential.hpp"
#include "server/relay/gateway_outbound.hpp"
#include "server/relay/relay_registry.hpp"
#include "tests/server/db/gateway_fixture.hpp"

namespace wexo::server::api {
namespace gateway_revocation_route_test {

constexpr std::string_view kAdminKey = "revocation-admin-key-0123456789abcdef";

class GatewayRevocationRoute : public wexo::testing::GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ServerConfig config;
    config.admin_key = std::string(kAdminKey);
    config.api_key_pepper = std::string(wexo::testing::kGatewayTestPepper);
    state_.emplace(AppState::create(authority_io_.get_executor(), std::move(config), db()));
  }
  Result<Json, ApiError> revoke(const std::string& gateway_id) {
    const net::HttpHeaders headers{{"Authorization", "Wexo " + std::string(kAdminKey)}};
    return run(revoke_gateway(*state_, headers, router::Param<"gateway_id">{gateway_id}));
  }

  boost::asio::io_context authority_io_;
  std::optional<AppState> state_;
};

TEST_P(GatewayRevocationRoute, ABusyLiveSessionIsClosedAndItsRelayFails) {
  const db::IssuedGatewayCredential issued = auth::issue_gateway_credential(wexo::testing::kGatewayTestPepper);
  authorize("gw-busy", "machine-busy", issued);
  const RelayRegistry& registry = state_->relay;
  auto [outbound, queue] = make_gateway_outbound(registry.outbound_capacity());
  RelaySession session{Uuid::new_v4(), Uuid::new_v4(), outbound};
  run(registry.register_session("gw-busy", session));
  // Nobody reads the queue: fill it.
  while (outbound.try_send(gateway_error_event("FILLER", "fills the queue")) == async::SendStatus::sent) {
  }
  auto opened = run(registry.open_relay("gw-busy", Uuid::new_v4()));
  ASSERT_TRUE(opened.has_value());

  auto first = revoke("gw-busy");
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  const Json& view = (*first)["agentGatewayAuthorization"];
  EXPECT_EQ(view["status"], "revoked");
  EXPECT_TRUE(view["revokedAt"].is_string());
  ASSERT_TRUE(session.revocation);
  EXPECT_TRUE(session.revocation->is_revoked());
  EXPECT_EQ(session.revocation->code(), "CREDENTIAL_REVOKED");
  auto failed = opened->reply.try_receive();
  ASSERT_TRUE(failed.has_value()) << "the waiting relay fails at once";
  EXPECT_FALSE(failed->has_value());
  EXPECT_FALSE(run(registry.open_relay("gw-busy", Uuid::new_v4())).has_value());
  EXPECT_EQ(run(registry.session_for_gateway("gw-busy")), std::nullopt);

  auto second = revoke("gw-busy");
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  EXPECT_EQ((*second)["agentGatewayAuthorization"]["revokedAt"], view["revokedAt"]);
  EXPECT_EQ(authorization("gw-busy").status, "revoked");
  // The device token no longer authenticates.
  auto touched = run(db().touch_gateway_credential(digest(issued)));
  ASSERT_TRUE(touched.has_value());
  EXPECT_EQ(*touched, std::nullopt);
}

WEXO_INSTANTIATE_DIALECTS(GatewayRevocationRoute);

}  // namespace gateway_revocation_route_test
}  // namespace wexo::server::api
