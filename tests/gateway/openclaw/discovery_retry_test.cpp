// Agent discovery against an OpenClaw Gateway whose model list is still starting: 503 with a
// "Retry-After", asked again within the discovery's 5 s.

#include <gtest/gtest.h>

#include "common/async/clock.hpp"
#include "gateway/openclaw/agent_discovery.hpp"
#include "gateway/openclaw/discovery_retry.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::openclaw {
namespace discovery_retry_test {

using namespace std::chrono_literals;
using wexo::testing::OpenClawReply;
using wexo::testing::OpenClawRoute;

// The same text is expected whether discovery ran out of time or did not retry at all.
constexpr std::string_view kStillStarting = "OpenClaw agent discovery failed with status 503";

// The wait is passed as text so that cases can send values that are not a number of seconds. 0ms
// means the reply itself is not held back.
OpenClawReply starting(std::string retry_after = "1") {
  return {503, "Plugin runtime is starting", "text/plain", 0ms, {{"retry-after", std::move(retry_after)}}};
}

TEST(OpenClawRetryWait, FollowsRetryAfterWithinBounds) {
  struct Case {
    std::uint16_t status;
    std::optional<std::string> retry_after;
    std::optional<std::chrono::milliseconds> wait;
  };
  // Whole seconds are held between 100 ms and 1000 ms: "30" becomes 1000 ms and "0" becomes 100
  // ms, and a number too long for an integer is cut to the upper bound as well. Blanks around the
  // digits are allowed. A fraction, a sign, a date or an empty value gives no wait, and neither
  // does any of the other statuses listed, even with a valid header.
  const Case cases[] = {
      {503, "1", 1000ms},        {503, " 1 ", 1000ms},
      {503, "30", 1000ms},       {503, "99999999999999999999999999", 1000ms},
      {503, "0", 100ms},         {503, std::nullopt, std::nullopt},
      {503, "", std::nullopt},   {503, "1.5", std::nullopt},
      {503, "-1", std::nullopt}, {503, "Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {429, "1", std::nullopt},  {500, "1", std::nullopt},
      {200, "1", std::nullopt},
  };
  for (const Case& c : cases) {
    const OpenClawHttpResponse response{"", c.status, c.retry_after};
    EXPECT_EQ(openclaw_retry_wait(response), c.wait) << c.status << " " << c.retry_after.value_or("(none)");
  }
}

struct OpenClawDiscoveryRetry : ::testing::Test {
  wexo::testing::TestIo io;
  wexo::testing::ScriptedOpenClawGateway gateway{io.executor()};
  OpenClawEndpoint endpoint{"127.0.0.1", gateway.port()};
};

TEST_F(OpenClawDiscoveryRetry, AsksAgainAfterRetryAfter) {
  // Two starting answers are queued; the third request gets the default model list.
  gateway.script(OpenClawRoute::models, starting());
  gateway.script(OpenClawRoute::models, starting());
  const auto started = std::chrono::steady_clock::now();
  const auto agents = io.run(discover_openclaw_agents(endpoint, "agent-token"));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(agents) << agents.error();
  ASSERT_EQ(agents->size(), 1u);
  EXPECT_EQ(agents->front().id, "main");
  const auto seen = gateway.requests_to(OpenClawRoute::models);
  ASSERT_EQ(seen.size(), 3u);
  // The token has to go out again with each retry, not just with the first request.
  for (const auto& request : seen) EXPECT_EQ(request.headers.get("authorization"), "Bearer agent-token");
  // Two waits of 1 s make about 2000 ms, and 100 ms of slack is left for timer differences.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 5s);
}

TEST_F(OpenClawDiscoveryRetry, GatewayThatStaysStartingFailsWithinTheDeadline) {
  // A default reply is not used up, so this gateway never finishes starting.
  gateway.set_default(OpenClawRoute::models, starting());
  const auto started = std::chrono::steady_clock::now();
  const auto agents = io.run(discover_openclaw_agents(endpoint, std::nullopt));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(agents);
  EXPECT_EQ(agents.error(), kStillStarting);
  const auto requests = gateway.requests_to(OpenClawRoute::models).size();
  // Requests go out at about 0, 1, 2 and 3 s, and a fifth at 4 s if the wait for it still fits.
  // Four requests mean three waits, hence the lower time bound of 2900 ms with 100 ms of slack.
  EXPECT_GE(requests, 4u);
  EXPECT_LE(requests, 5u);
  EXPECT_GE(took, 2900ms);
  // Discovery gives up when the next wait would not fit, instead of sleeping until the timeout.
  EXPECT_LT(took, kOpenClawDiscoveryTimeout);
}

// With a manual clock: how often and how long discovery waits for a gateway that never finishes
// starting. Each wait is cut to 1 s (0 still waits 100 ms) and no wait reaches past 5 s.
TEST_F(OpenClawDiscoveryRetry, WaitsStayWithinTheDeadline) {
  struct Case {
    std::string retry_after;
    std::size_t requests;
    std::chrono::milliseconds waited;
  };
  // With 1 s waits, requests fall at 0, 1, 2, 3 and 4 s; another wait would end at 5 s and is not
  // started, so 5 requests and 4000 ms. "120" is cut to 1 s and gives the same. With "0" each wait
  // is 100 ms: 49 waits take 4900 ms and lie between 50 requests.
  const Case cases[] = {{"1", 5, 4000ms}, {"120", 5, 4000ms}, {"0", 50, 4900ms}};
  for (const Case& c : cases) {
    // A gateway for each case keeps the request counts apart.
    wexo::testing::ScriptedOpenClawGateway starting_gateway{io.executor()};
    starting_gateway.set_default(OpenClawRoute::models, starting(c.retry_after));
    async::ManualClock clock;
    const auto begin = clock.steady_now();
    // Spawned instead of run, because this thread has to stay free to move the clock that
    // discovery sleeps on.
    auto discovering = io.spawn(discover_openclaw_agents({"127.0.0.1", starting_gateway.port()}, std::nullopt, clock));
    // Each turn moves the clock exactly to the end of the sleep in progress, which is why the
    // total can be compared exactly below. The longest case needs 49 such steps; the bound of 200
    // lets a discovery that never ends fail the test instead of looping forever.
    for (int turn = 0; turn < 200 && discovering.wait_for(0ms) != std::future_status::ready; ++turn) {
      // No sleeper yet means the request is still under way in real time, so the clock must not
      // move.
      if (!clock.wait_for_sleepers(1, 50ms)) continue;
      clock.advance(*clock.next_deadline() - clock.steady_now());
    }
    // Checked before get(), which would block without limit if discovery were still running.
    ASSERT_EQ(discovering.wait_for(10s), std::future_status::ready) << c.retry_after;
    const auto agents = discovering.get();
    ASSERT_FALSE(agents) << c.retry_after;
    EXPECT_EQ(agents.error(), kStillStarting) << c.retry_after;
    EXPECT_EQ(starting_gateway.requests_to(OpenClawRoute::models).size(), c.requests) << c.retry_after;
    // The clock moved by nothing but the waits, so this difference is their sum.
    EXPECT_EQ(clock.steady_now() - begin, c.waited) << c.retry_after;
  }
}

TEST_F(OpenClawDiscoveryRetry, OnlyA503WithRetryAfterIsAskedAgain) {
  struct Case {
    OpenClawReply reply;
    std::string error;
  };
  // A 503 without the header, a 429 with a valid one, and a 503 whose header holds a date: each
  // lacks one of the two things a retry needs.
  const Case cases[] = {
      {{503, "Plugin runtime is starting", "text/plain"}, std::string(kStillStarting)},
      {{429, "slow down", "text/plain", 0ms, {{"retry-after", "1"}}},
       "OpenClaw agent discovery failed with status 429"},
      {starting("Wed, 21 Oct 2026 07:28:00 GMT"), std::string(kStillStarting)},
  };
  for (const Case& c : cases) {
    // The gateway is shared by the cases, so requests are counted from here. One more afterwards
    // means the answer was taken as final.
    const auto before = gateway.requests().size();
    gateway.script(OpenClawRoute::models, c.reply);
    const auto agents = io.run(discover_openclaw_agents(endpoint, std::nullopt));
    ASSERT_FALSE(agents) << c.error;
    EXPECT_EQ(agents.error(), c.error);
    EXPECT_EQ(gateway.requests().size(), before + 1);
  }
}

}  // namespace discovery_retry_test
}  // namespace wexo::openclaw
