// The live session loop over a real loopback socket: heartbeats and their timeout, heartbeat
// session checks, gated messages, revocation.
#include "server/websocket/gateway_live_loop.hpp"

#include <gtest/gtest.h>

#include "common/async/clock.hpp"
#include "tests/server/websocket/live_gateway_server.hpp"

namespace wexo::server {
namespace gateway_live_loop_test {

using wexo::testing::LiveGatewayServer;
using wexo::testing::ScriptedGatewayClient;

// Builds the frame by plain concatenation, so the event name must need no JSON escaping. The
// session id is a parameter because the server compares it with the connection's own.
std::string heartbeat_frame(const char* event, const Uuid& session_id) {
  return std::string(R"({"type":"event","event":")") + event + R"(","payload":{"sessionId":")" +
         session_id.to_string() + "\"}}";
}

// Advances the loop's clock to the next tick once the loop sleeps on it.
void next_tick(async::ManualClock& clock, std::chrono::milliseconds period) {
  // Waiting for the sleeper comes first: if the clock moved before the loop had gone to sleep, the
  // loop would measure its period from the later time and the tick would be lost. A failed
  // assertion here only leaves this helper; the calling test goes on.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(period);
}

TEST(GatewayLiveLoop, SilentGatewayGetsHeartbeatsThenTimesOutPastThreeIntervals) {
  // Declared before the server, which holds a pointer to it, so that it is destroyed after the
  // server.
  async::ManualClock clock;
  const std::chrono::milliseconds period(15000);
  LiveGatewayServer server({.heartbeat = period, .loop_clock = &clock});
  ScriptedGatewayClient gateway(server.io.executor(), server.url());
  ASSERT_TRUE(server.wait_live());
  for (std::size_t beat = 1; beat <= 3; ++beat) {  // at 15 s, 30 s and 45 s (not more than 45 s)
    next_tick(clock, period);
    // Each beat is awaited before the clock moves again, so the frame count grows by exactly one
    // per tick and a skipped or doubled heartbeat fails at its own beat.
    ASSERT_TRUE(gateway.wait_for([&](const auto& frames) { return frames.size() == beat; })) << beat;
    const auto heartbeats = gateway.events("gateway.heartbeat");
    ASSERT_EQ(heartbeats.size(), beat);
    EXPECT_EQ(heartbeats.back()["payload"]["sessionId"], server.session_id.to_string());
  }
  // At 45 s the silence equals three intervals of 15 s, which is still allowed; the limit has to
  // be passed, not reached. The next tick, at 60 s, is the first one beyond it.
  EXPECT_TRUE(server.wait_ended(0).empty());
  next_tick(clock, period);  // 60 s
  EXPECT_EQ(server.wait_ended(), std::vector<std::optional<std::string>>{"agent gateway heartbeat timed out"});
  ASSERT_TRUE(gateway.wait_closed());
  const auto errors = gateway.events("gateway.error");
  // The gateway is told the same reason that the server records for the end of the session, and it
  // is told once.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["payload"]["message"], "agent gateway heartbeat timed out");
  EXPECT_EQ(server.io.run(server.registry().connected_count()), 0u);
}

TEST(GatewayLiveLoop, HeartbeatsAreAcknowledgedAndMustNameThisSession) {
  LiveGatewayServer server;
  ScriptedGatewayClient gateway(server.io.executor(), server.url());
  ASSERT_TRUE(server.wait_live());
  // Both frames name the right session and both are counted in heartbeat_rows, hence 2 below, but
  // only the heartbeat gets a reply.
  ASSERT_TRUE(gateway.send_text(heartbeat_frame("gateway.heartbeatAck", server.session_id)));
  ASSERT_TRUE(gateway.send_text(heartbeat_frame("gateway.heartbeat", server.session_id)));
  ASSERT_TRUE(gateway.wait_for([](const auto& frames) { return frames.size() == 1; }));
  EXPECT_EQ(gateway.events("gateway.heartbeatAck").size(), 1u) << "an acknowledgement is not answered";
  EXPECT_EQ(server.heartbeat_rows(), 2);

  // A newly made id cannot match the session, so this otherwise valid heartbeat ends the
  // connection instead of being ignored.
  ASSERT_TRUE(gateway.send_text(heartbeat_frame("gateway.heartbeat", Uuid::new_v4())));
  EXPECT_EQ(server.wait_ended(),
            std::vector<std::optional<std::string>>{"heartbeat session does not match this connection"});
  EXPECT_EQ(server.io.run(server.registry().connected_count()), 0u);
}

TEST(GatewayLiveLoop, GatedAndServerOnlyMessagesEndTheSession) {
  const Uuid request = Uuid::new_v4();
  const std::string activity = R"({"type":"event","event":"agent.invocationActivity","payload":{"requestId":")" +
                               request.to_string() + R"(","channelId":1}})";
  const std::string cancel = R"({"type":"event","event":"agent.cancel","payload":{"requestId":")" +
                             request.to_string() + R"(","channelId":1}})";
  // Every frame needs a server and client of its own, since the first unexpected message already
  // ends the session. With default features the activity event is refused just like the cancel
  // event.
  for (const std::string& frame : {activity, cancel}) {
    LiveGatewayServer server;
    ScriptedGatewayClient gateway(server.io.executor(), server.url());
    ASSERT_TRUE(server.wait_live());
    ASSERT_TRUE(gateway.send_text(frame));
    EXPECT_EQ(server.wait_ended(), std::vector<std::optional<std::string>>{"agent gateway sent an unexpected message"});
  }
  // With the feature, activity for an unknown relay is harmless.
  LiveGatewayServer server({.features = {.invocation_activity = true}});
  ScriptedGatewayClient gateway(server.io.executor(), server.url());
  ASSERT_TRUE(server.wait_live());
  ASSERT_TRUE(gateway.send_text(activity));
  // The heartbeat acts as a marker: its answer shows that the loop got past the activity frame and
  // is still serving the session.
  ASSERT_TRUE(gateway.send_text(heartbeat_frame("gateway.heartbeat", server.session_id)));
  EXPECT_TRUE(gateway.wait_for([](const auto& frames) { return frames.size() == 1; }));
  EXPECT_TRUE(server.wait_ended(0).empty());
}

TEST(GatewayLiveLoop, ARevokedSessionWritesTheNoticeItselfAndCloses) {
  LiveGatewayServer server;
  ScriptedGatewayClient gateway(server.io.executor(), server.url());
  ASSERT_TRUE(server.wait_live());
  // The close is requested through the registry, from outside the session. The notice still has to
  // reach the client before the socket closes, which is why the error event is checked after
  // wait_closed.
  server.io.run(server.registry().close_gateway_session("gw-1", "CREDENTIAL_REVOKED"));
  ASSERT_TRUE(gateway.wait_closed());
  const auto errors = gateway.events("gateway.error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["payload"]["code"], "CREDENTIAL_REVOKED");
  EXPECT_EQ(errors[0]["payload"]["message"], "The agent gateway credential is no longer active.");
  ASSERT_TRUE(gateway.close_frame().has_value());
  // The close frame is present but carries no status code; the reason travels only in the
  // gateway.error event.
  EXPECT_FALSE(gateway.close_frame()->close_code.has_value());
  // An empty optional marks a session that ended on request, whereas the timeout and protocol
  // failures above record a text.
  EXPECT_EQ(server.wait_ended(), std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_EQ(server.io.run(server.registry().connected_count()), 0u);
}

TEST(GatewayLiveLoop, AReplacedSessionSendsTheNoticeAndEndsWithoutTouchingTheNewEntry) {
  LiveGatewayServer server;
  ScriptedGatewayClient first(server.io.executor(), server.url());
  // The first session must be live before the second client connects; otherwise it would be
  // uncertain which of them is the older one that gets replaced.
  ASSERT_TRUE(server.wait_live(1));
  ScriptedGatewayClient second(server.io.executor(), server.url());
  ASSERT_TRUE(server.wait_live(2));
  ASSERT_TRUE(first.wait_closed());
  const auto errors = first.events("gateway.error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["payload"]["code"], "SESSION_REPLACED");
  EXPECT_EQ(server.wait_ended(), std::vector<std::optional<std::string>>{std::nullopt});
  // The first session has ended by now. Had it removed the registry entry by gateway alone on its
  // way out, it would have taken the second session's entry with it and the count would be 0.
  EXPECT_EQ(server.io.run(server.registry().connected_count()), 1u) << "the newer entry stays";
}

}  // namespace gateway_live_loop_test
}  // namespace wexo::server
