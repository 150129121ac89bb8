// connect_openclaw_gateway: from an App's provider connection to a connected OpenClaw RPC client,
// against the scripted OpenClaw stand-in; both dialects.
#include <gtest/gtest.h>

#include <thread>

#include "common/async/clock.hpp"
#include "gateway/openclaw/identity_file.hpp"
#include "server/api/providers/openclaw_gateway.hpp"
#include "tests/server/api/providers/openclaw_connection_fixture.hpp"
#include "tests/support/silent_server.hpp"

namespace wexo::server::api {
namespace openclaw_gateway_test {

class OpenClawGatewayConnect : public wexo::testing::OpenClawConnectionFixture {
 protected:
  Result<openclaw::OpenClawRpcClient, ApiError> connect(std::string key,
                                                        async::Clock& clock = async::SystemClock::instance()) {
    return run(connect_openclaw_gateway(*state_, "app", std::move(key), clock));
  }
};

TEST_P(OpenClawGatewayConnect, RefusesWhatIsNotALocalOpenClawConnection) {
  add_connection("claw", "OpenClaw", gateway_.url());
  // Loopback alone is not enough: the https scheme is refused.
  add_connection("remote", "openclaw", "https://127.0.0.1:18789");
  const wexo::testing::SilentServer silent;
  add_connection("silent", "openclaw", "http://127.0.0.1:" + std::to_string(silent.port()));

  auto wrong_type = connect("claw");
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().status(), 400u);
  EXPECT_EQ(wrong_type.error().code(), "INVALID_REQUEST");
  EXPECT_EQ(wrong_type.error().display(), "provider claw is not an OpenClaw connection");

  auto remote = connect("remote");
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().status(), 400u);
  EXPECT_EQ(remote.error().display(), "only local http:// OpenClaw Gateway URLs are supported");

  EXPECT_EQ(connect("missing").error().kind(), ApiError::Kind::NotFound);

  // run() holds this thread until connecting ends, so the clock has to be moved from another one.
  // Waiting for a sleeper first matters: an advance made before the timeout is set would not count
  // towards it.
  async::ManualClock clock;
  std::thread mover([&] {
    if (clock.wait_for_sleepers(1)) clock.advance(std::chrono::seconds(10));
  });
  auto timed_out = connect("silent", clock);
  // Joined before the ASSERT below, which returns on failure; destroying a thread that is still
  // joinable ends the whole process.
  mover.join();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().status(), 502u);
  EXPECT_EQ(timed_out.error().code(), "PROVIDER_ERROR");
  EXPECT_EQ(timed_out.error().display(), "OpenClaw Gateway connection timed out");
  EXPECT_TRUE(gateway_.rpc().connects().empty());
}

TEST_P(OpenClawGatewayConnect, AWorkingGatewayGivesAClient) {
  // A path after the port does not stop the connection.
  add_connection("claw", "openclaw", gateway_.url() + "/v1");
  gateway_.rpc().set_agents(R"([{"id":"main","name":"Main"},{"id":"ops","model":{"primary":"x"}}])");
  auto client = connect("claw");
  ASSERT_TRUE(client) << client.error().debug();
  auto agents = run(client->list_agents());
  ASSERT_TRUE(agents) << agents.error();
  ASSERT_EQ(agents->size(), 2u);
  EXPECT_EQ((*agents)[0].name, "Main");
  EXPECT_EQ((*agents)[1].id, "ops");

  const auto connects = gateway_.rpc().connects();
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_TRUE(connects[0].proof_valid);
  // The fixture stores the token with spaces around it; it is sent trimmed.
  EXPECT_EQ(connects[0].params["auth"]["token"], "secret-token");
  // The identity is the App's and the connection's own, and the next connection signs with it again.
  const auto identity = openclaw::load_or_create_openclaw_device_identity(home_.path(), "app", "claw");
  ASSERT_TRUE(identity);
  EXPECT_EQ(connects[0].params["device"]["id"], identity->device_id());
  ASSERT_TRUE(run(client->close()));
  // A second client is made from the same stored connection and home directory, which is why
  // record 1 must carry the same device id as record 0.
  ASSERT_TRUE(connect("claw"));
  EXPECT_EQ(gateway_.rpc().connects().at(1).params["device"]["id"], identity->device_id());
}

WEXO_INSTANTIATE_DIALECTS(OpenClawGatewayConnect);

}  // namespace openclaw_gateway_test
}  // namespace wexo::server::api
