#include "cli/agent_gateway/session_lines.hpp"

#include <gtest/gtest.h>
#include "cli/agent_gateway/session_preparation.hpp"
#include "tests/cli/agent_gateway/agent_gateway_test_support.hpp"

namespace wexo::cli {
namespace gateway_session_lines_test {

using namespace testing_support;

const std::string kClaimLink = "http://127.0.0.1:6790/pair#claim_token=wexo_gu_" + std::string(48, 'c');

TEST(GatewaySessionStatus, ARegisteringSessionWithoutGuestAppIsOneLine) {
  const auto printed = capture([] { print_gateway_session_status(new_session(), kServer); });
  EXPECT_EQ(printed.out, "\nGateway: registering\n");
  EXPECT_EQ(printed.err, "");
}

TEST(GatewaySessionStatus, AGuestAppShowsItsEndpointAndTheClaimLink) {
  auto session = enrolled_session();
  session.guest_app = guest_app("a/v1");
  const auto printed = capture([&] { print_gateway_session_status(session, "http://127.0.0.1:6790/"); });
  EXPECT_EQ(printed.out,
            "\nGateway: ready\n"
            "\nProject\n"
            "  Name:     guest-app\n"
            "  Endpoint: http://127.0.0.1:6790/a/v1\n"
            "  Expires:  2030-01-01T00:00:00Z\n"
            "\nDashboard\n"
            "  " +
                kClaimLink +
                "\n"
                "  Sign in before 2030-01-01T00:00:00Z to claim this project.\n");
  EXPECT_EQ(printed.err, "");
}

TEST(GatewaySessionStatus, AnUnparsableServerAddressShowsTheBarePathAndNoLink) {
  auto session = new_session();
  session.guest_app = guest_app("a/v1");
  const auto printed = capture([&] { print_gateway_session_status(session, "not a url"); });
  EXPECT_EQ(printed.out,
            "\nGateway: registering\n\nProject\n  Name:     guest-app\n  Endpoint: a/v1\n"
            "  Expires:  2030-01-01T00:00:00Z\n");
  EXPECT_EQ(printed.err, "Dashboard link is unavailable: dashboard URL must be a valid HTTP or HTTPS URL\n");
}

TEST(GatewaySessionStatus, LogsTheSessionIdsAtDebug) {
  GatewayDebugLog log;
  capture([] { print_gateway_session_status(enrolled_session(), kServer); });
  EXPECT_NE(log.text().find("Agent Gateway session gateway_id=gw-1 machine_id=" + test_identity().machine_id +
                            " resume_session_id=aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"),
            std::string::npos)
      << log.text();
}

class StoredSessionStatus : public GatewayStoreTest {
 protected:
  gateway::GatewayEnrollmentSettings enrollment() {
    return gateway_enrollment_settings(local_gateway_settings()).value();
  }
};

TEST_F(StoredSessionStatus, NothingStoredIsNotEstablished) {
  const auto settings = enrollment();
  Result<void, std::string> result;
  const auto printed = capture([&] { result = print_stored_session_status(settings, "default"); });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(printed.out, "Session: not established\n");
}

TEST_F(StoredSessionStatus, PrintsTheSessionOfTheScope) {
  auto session = enrolled_session();
  session.guest_app = guest_app();
  save("work", session);
  const auto settings = enrollment();
  Result<void, std::string> result;
  auto printed = capture([&] { result = print_stored_session_status(settings, "work"); });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(printed.out.rfind("\nGateway: ready\n\nProject\n", 0), 0u) << printed.out;
  EXPECT_NE(printed.out.find("  Endpoint: http://127.0.0.1:6790/guest-app/v1\n"), std::string::npos) << printed.out;

  printed = capture([&] { result = print_stored_session_status(settings, "default"); });
  EXPECT_EQ(printed.out, "Session: not established\n");
}

TEST_F(StoredSessionStatus, StoreAndKeyFailuresAreReturned) {
  const auto settings = enrollment();
  EXPECT_EQ(print_stored_session_status(settings, "bad scope").error(), "Agent Gateway session scope is invalid");
  store().put_host_state(gateway::kGatewaySessionNamespace, key("default"), Json::object()).value();
  const auto invalid = print_stored_session_status(settings, "default");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().rfind("stored Agent Gateway session is invalid: ", 0), 0u) << invalid.error();
}

TEST(RuntimeLine, PrintsTheAddressAndChecksItOnlyWhenDebugIsOn) {
  gateway::GatewayEnrollmentSettings settings;
  settings.server_address = "http://192.168.1.4:6790";
  Result<void, std::string> result;
  auto printed = capture([&] { result = print_runtime_line(settings); });
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(printed.out, "Runtime: http://192.168.1.4:6790\n");

  GatewayDebugLog log;
  printed = capture([&] { result = print_runtime_line(settings); });
  EXPECT_EQ(printed.out, "Runtime: http://192.168.1.4:6790\n");
  EXPECT_EQ(result.error(), "Remote Wexo Server addresses must use https so agent gateway credentials are encrypted");

  settings.server_address = std::string(kServer);
  capture([&] { result = print_runtime_line(settings); });
  EXPECT_TRUE(result.has_value());
  EXPECT_NE(log.text().find("Agent Gateway transport websocket=ws://127.0.0.1:6790/v1/agent-gateway/connect"),
            std::string::npos)
      << log.text();
}

}  // namespace gateway_session_lines_test
}  // namespace wexo::cli
