// The health, status and observation-acknowledgement bodies.
#include "server/api/models/status_models.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace wexo::server::api {
namespace status_models_test {

// Compares the JSON text of the bodies exactly, so member names and their order are fixed along
// with the values. config_with() sets the two configuration fields that the status body reflects,
// and the number passed beside it is the gateway count in that body.
ServerConfig config_with(std::optional<std::string> dashboard, DeploymentMode mode) {
  ServerConfig config;
  config.public_dashboard_url = std::move(dashboard);
  config.deployment_mode = mode;
  return config;
}

// The version is spelled out here and in the status test, so a new server version means changing
// these texts too.
TEST(StatusBodies, HealthIsThreeFixedMembers) {
  EXPECT_EQ(json::encode_record(server_health_body(ServerConfig{})),
            R"({"service":"wexo-server","status":"ok","version":"0.1.12"})");
}

TEST(StatusBodies, StatusWritesDeclaredOrderAndDashboardOnlyWhenSet) {
  // Without a dashboard the member is left out, not written as null, whereas a gateway count of 0
  // is still written.
  EXPECT_EQ(json::encode_record(server_status_body(config_with(std::nullopt, DeploymentMode::local), 0)),
            R"({"service":"wexo-server","status":"ok","version":"0.1.12","mode":"local","capabilities":)"
            R"({"apps":true,"profiles":true,"endpoints":true,"bindings":true,"apiKeys":true,"agentGateways":true,)"
            R"("providerConnections":true,"traces":true,"runtimeExtensions":true},"agentGateways":0})");
  const std::string with_dashboard =
      json::encode_record(server_status_body(config_with("https://dash.example.com", DeploymentMode::self_hosted), 2));
  EXPECT_NE(with_dashboard.find(R"("mode":"self-hosted")"), std::string::npos) << with_dashboard;
  const std::string tail = R"("agentGateways":2,"dashboardUrl":"https://dash.example.com"})";
  // Sizes are unsigned, so a body shorter than the tail would make the subtraction below wrap
  // round.
  ASSERT_GE(with_dashboard.size(), tail.size());
  EXPECT_EQ(with_dashboard.substr(with_dashboard.size() - tail.size()), tail);
}

TEST(StatusBodies, ObservationAcknowledgementCarriesTheLowerCaseRequestId) {
  const Uuid id = Uuid::new_v4();
  const std::string body = json::encode_record(UploadedRuntimeTraceObservations{id});
  // The pattern checks the lower-case form independently of to_string(), which the comparison
  // after it relies on.
  EXPECT_TRUE(
      std::regex_match(body, std::regex(R"(\{"acceptedRequestId":"[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"\})")))
      << body;
  EXPECT_EQ(body, R"({"acceptedRequestId":")" + id.to_string() + R"("})");
}

}  // namespace status_models_test
}  // namespace wexo::server::api
