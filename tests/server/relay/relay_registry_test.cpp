// The relay registry: sessions by gateway, pending relays by request, channel ids, replacement,
// revocation, activity, completion and the withdrawal of abandoned relays.
#include "server/relay/relay_registry.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "server/relay/pending_relay_guard.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::server {
namespace relay_registry_test {

using protocol::AgentGatewayMessage;

// Drives a RelayRegistry with sessions that have no socket: a Connection pairs a session with the
// receiving end of its outbound queue, so a test can read what was sent to that gateway. Registry
// calls are run one at a time through the fixture's io, so a step sees the effect of the one
// before it. An opened relay carries a channel id, a reply receiver and an activity receiver;
// tests hold it to keep the relay wanted and drop it to abandon it. The last two tests cover the
// guard and the cancel helper, which put their cancel on the same queue.
struct Connection {
  RelaySession session;
  GatewayOutboundQueue queue;
};

// The ids are new on each call, so two connections of one gateway can be told apart. The local
// sender ends with this function, which leaves the one inside the session as the only sender; the
// test of queue closing counts on that.
Connection connection(std::size_t capacity = 8, bool feedback = false) {
  auto [outbound, queue] = make_gateway_outbound(capacity);
  RelaySession session{Uuid::new_v4(), Uuid::new_v4(), outbound};
  session.accepts_application_feedback = feedback;
  return {std::move(session), queue};
}

// True for a reply that arrived and carries the unavailable failure. Whether a reply arrived at
// all is the caller's check, made before the optional is dereferenced.
bool is_unavailable(const RelayResult& result) {
  return !result.has_value() && result.error() == RelayFailure::unavailable();
}

class RelayRegistryTest : public ::testing::Test {
 protected:
  wexo::testing::TestIo io;
  // Declared after io, so it is destroyed before it.
  RelayRegistry registry{8};

  // Throws instead of using ASSERT_TRUE, because the fatal gtest macros need a function that
  // returns void. GoogleTest reports the exception as a failure of the running test.
  OpenedRelay open(const std::string& gateway, Uuid request_id) {
    auto opened = io.run(registry.open_relay(gateway, request_id));
    if (!opened) throw std::runtime_error("relay did not open");
    return std::move(opened).value();
  }
};

TEST_F(RelayRegistryTest, FreshRegistryKnowsNoGateway) {
  EXPECT_EQ(io.run(registry.connected_count()), 0u);
  EXPECT_EQ(io.run(registry.session_for_gateway("gw-1")), std::nullopt);
  auto opened = io.run(registry.open_relay("gw-1", Uuid::new_v4()));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), RelayFailure::unavailable());
}

TEST_F(RelayRegistryTest, ChannelIdsCountAcrossGatewaysAndWrapToOne) {
  Connection a = connection();
  Connection b = connection();
  io.run(registry.register_session("gw-a", a.session));
  io.run(registry.register_session("gw-b", b.session));
  EXPECT_EQ(open("gw-a", Uuid::new_v4()).channel_id, 1u);
  EXPECT_EQ(open("gw-b", Uuid::new_v4()).channel_id, 2u);
  // One counter serves the whole registry: gw-a gets 1 and then 3, because gw-b took 2 in between.
  EXPECT_EQ(open("gw-a", Uuid::new_v4()).channel_id, 3u);
  // Moves the counter to its end. The largest value is still handed out, and the next id is 1, not
  // 0.
  io.run(registry.set_next_channel_id(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(open("gw-b", Uuid::new_v4()).channel_id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(open("gw-b", Uuid::new_v4()).channel_id, 1u);
}

TEST_F(RelayRegistryTest, CompletionNeedsTheRequestConnectionAndChannel) {
  Connection a = connection();
  io.run(registry.register_session("gw-1", a.session));
  const Uuid request = Uuid::new_v4();
  OpenedRelay relay = open("gw-1", request);
  const Uuid connection_id = a.session.connection_id;

  // These two calls are each wrong in one part, first the channel and then the connection. They
  // must leave the relay pending, or a stray answer would cost the caller the real one.
  EXPECT_FALSE(io.run(registry.complete(request, connection_id, relay.channel_id + 1, Json(1u))));
  EXPECT_FALSE(io.run(registry.complete(request, Uuid::new_v4(), relay.channel_id, Json(1u))));
  EXPECT_TRUE(io.run(registry.is_pending(request)));
  EXPECT_TRUE(io.run(registry.complete(request, connection_id, relay.channel_id, Json("out"))));
  // The first completion removed the entry, so the second is refused and the reply read below is
  // still "out".
  EXPECT_FALSE(io.run(registry.complete(request, connection_id, relay.channel_id, Json("again"))));
  EXPECT_FALSE(io.run(registry.is_pending(request)));
  auto reply = relay.reply.try_receive();
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->has_value());
  EXPECT_EQ(reply->value(), Json("out"));

  // A dispatch that stopped waiting: the entry goes, the answer is dropped.
  const Uuid abandoned = Uuid::new_v4();
  { OpenedRelay gone = open("gw-1", abandoned); }
  // Channel 2 is the right id, as the relay before took 1, and the connection is right too. The
  // refusal therefore comes from the dropped receivers alone.
  EXPECT_FALSE(io.run(registry.complete(abandoned, connection_id, 2, Json(1u))));
  EXPECT_FALSE(io.run(registry.is_pending(abandoned)));
}

TEST_F(RelayRegistryTest, ANewerConnectionReplacesTheEntryAndTheOldOneFailsOnlyItsOwnRelays) {
  Connection old_connection = connection();
  Connection new_connection = connection();
  io.run(registry.register_session("gw-1", old_connection.session));
  const Uuid old_request = Uuid::new_v4();
  OpenedRelay old_relay = open("gw-1", old_request);

  io.run(registry.register_session("gw-1", new_connection.session));
  EXPECT_EQ(io.run(registry.session_for_gateway("gw-1")), new_connection.session.session_id);
  EXPECT_EQ(io.run(registry.connected_count()), 1u);
  // The notice goes to the old connection's queue and names no request, since it concerns the
  // whole session.
  auto notice = old_connection.queue.try_receive();
  ASSERT_TRUE(notice.has_value());
  const auto* error = notice->get_if<AgentGatewayMessage::Error>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, "SESSION_REPLACED");
  EXPECT_EQ(error->message, "A newer connection replaced this agent gateway session.");
  EXPECT_FALSE(error->request_id.has_value());

  const Uuid new_request = Uuid::new_v4();
  OpenedRelay new_relay = open("gw-1", new_request);
  // False says that the gateway's entry stayed, because it now belongs to the newer connection.
  // The relay opened on the old connection must still fail here, while the new one stays pending;
  // matching by gateway name alone would end both.
  EXPECT_FALSE(io.run(registry.unregister_session("gw-1", old_connection.session.connection_id)));
  auto failed = old_relay.reply.try_receive();
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(is_unavailable(*failed));
  EXPECT_FALSE(io.run(registry.is_pending(old_request)));
  EXPECT_TRUE(io.run(registry.is_pending(new_request)));
  EXPECT_EQ(io.run(registry.session_for_gateway("gw-1")), new_connection.session.session_id);

  // With the current connection's id the entry itself goes, and the relay pending on it goes too.
  EXPECT_TRUE(io.run(registry.unregister_session("gw-1", new_connection.session.connection_id)));
  EXPECT_EQ(io.run(registry.connected_count()), 0u);
  EXPECT_FALSE(io.run(registry.is_pending(new_request)));
}

TEST_F(RelayRegistryTest, TheQueueClosesWithItsLastSender) {
  Connection old_connection = connection();
  io.run(registry.register_session("gw-1", old_connection.session));
  GatewayOutbound held = old_connection.session.outbound;
  // Drops the session's own sender. The remaining ones are the registry's copy and `held`.
  old_connection.session = RelaySession{};
  // Registering the successor makes the registry let go of its copy, so `held` is the last sender
  // that keeps the old queue open.
  io.run(registry.register_session("gw-1", connection().session));
  EXPECT_FALSE(old_connection.queue.is_closed()) << "a copy still sends";
  held = GatewayOutbound{};
  EXPECT_TRUE(old_connection.queue.is_closed());
  // Closing refuses new messages but keeps those already queued, so a gateway can still learn why
  // its session ended.
  EXPECT_TRUE(old_connection.queue.try_receive().has_value()) << "the replacement notice is still there";
}

TEST_F(RelayRegistryTest, ClosingARevokedSessionFailsItsRelaysAndRefusesNewOnes) {
  Connection a = connection(1);
  io.run(registry.register_session("gw-1", a.session));
  // Fills the only slot, so the revocation cannot depend on a message fitting into the queue.
  a.session.outbound.try_send(gateway_error_event("FILLER", "fills the queue"));
  const Uuid request = Uuid::new_v4();
  OpenedRelay relay = open("gw-1", request);

  io.run(registry.close_gateway_session("gw-1", "CREDENTIAL_REVOKED"));
  // The mark is read through the test's own copy of the session: both copies point to the same
  // revocation object.
  EXPECT_EQ(a.session.revocation->code(), "CREDENTIAL_REVOKED") << "marked even though the queue is full";
  EXPECT_TRUE(a.session.revocation->is_revoked());
  auto failed = relay.reply.try_receive();
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(is_unavailable(*failed));
  auto refused = io.run(registry.open_relay("gw-1", Uuid::new_v4()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), RelayFailure::unavailable());
  EXPECT_EQ(io.run(registry.session_for_gateway("gw-1")), std::nullopt);
  io.run(registry.close_gateway_session("gw-unknown", "CREDENTIAL_REVOKED"));  // nothing
}

TEST_F(RelayRegistryTest, ActivityCountsOnlyOnItsConnectionAndChannelAndCoalesces) {
  Connection a = connection();
  io.run(registry.register_session("gw-1", a.session));
  const Uuid request = Uuid::new_v4();
  OpenedRelay relay = open("gw-1", request);
  const Uuid connection_id = a.session.connection_id;

  // Three calls with one wrong part each: the channel, the connection, the request. None may count
  // as activity of this relay.
  io.run(registry.record_activity(connection_id, request, relay.channel_id + 1));
  io.run(registry.record_activity(Uuid::new_v4(), request, relay.channel_id));
  io.run(registry.record_activity(connection_id, Uuid::new_v4(), relay.channel_id));
  EXPECT_FALSE(relay.activity.has_changed());

  for (int i = 0; i < 3; ++i) io.run(registry.record_activity(connection_id, request, relay.channel_id));
  EXPECT_TRUE(relay.activity.has_changed());
  // The value is the running count. Three raises arrive as one change that carries 3, so a slow
  // reader misses steps but not the total, and the three refused calls above added nothing.
  EXPECT_EQ(io.run(relay.activity.changed()), std::optional<std::uint64_t>(3));
  EXPECT_FALSE(relay.activity.has_changed()) << "three raises are one change";

  // Completion closes the activity channel.
  EXPECT_TRUE(io.run(registry.complete(request, connection_id, relay.channel_id, Json(1u))));
  // An empty result marks the closed channel, which a waiting reader can tell from a further
  // count.
  EXPECT_EQ(io.run(relay.activity.changed()), std::nullopt);
}

TEST_F(RelayRegistryTest, NoticesAreOfferedWithoutWaiting) {
  // With room for one message, the second notice meets a full queue and has to be refused at once
  // instead of waiting.
  Connection a = connection(1);
  Connection b = connection(1, /*feedback=*/true);
  io.run(registry.register_session("gw-1", a.session));
  io.run(registry.register_session("gw-2", b.session));

  const Uuid deployment = Uuid::new_v4();
  EXPECT_FALSE(io.run(registry.notify_runtime_config_changed("gw-unknown", {deployment})));
  EXPECT_TRUE(io.run(registry.notify_runtime_config_changed("gw-1", {deployment})));
  EXPECT_FALSE(io.run(registry.notify_runtime_config_changed("gw-1", {Uuid::new_v4()}))) << "queue full";
  auto queued = a.queue.try_receive();
  ASSERT_TRUE(queued.has_value());
  const auto* changed = queued->get_if<AgentGatewayMessage::RuntimeConfigChanged>();
  ASSERT_NE(changed, nullptr);
  // Just the first deployment is listed: the refused notice was not merged into the queued one.
  EXPECT_EQ(changed->payload.deployment_ids, std::vector<Uuid>{deployment});

  telemetry::ApplicationFeedbackPayload feedback;
  feedback.request_id = Uuid::new_v4();
  // The queue was emptied above, so this refusal comes from the session's feedback flag and not
  // from a lack of room. Feedback is addressed by session id, unlike the notice, which names the
  // gateway.
  EXPECT_FALSE(io.run(registry.send_application_feedback(a.session.session_id, feedback))) << "no feature";
  EXPECT_FALSE(a.queue.try_receive().has_value());
  EXPECT_TRUE(io.run(registry.send_application_feedback(b.session.session_id, feedback)));
  auto sent = b.queue.try_receive();
  ASSERT_TRUE(sent.has_value());
  EXPECT_NE(sent->get_if<AgentGatewayMessage::TraceApplicationFeedback>(), nullptr);
}

// Null stands both for no message and for a message of another kind. The pointer leads into the
// optional passed in, so that must be a variable that outlives the pointer.
const AgentGatewayMessage::Cancel* as_cancel(const std::optional<AgentGatewayMessage>& message) {
  return message ? message->get_if<AgentGatewayMessage::Cancel>() : nullptr;
}

TEST_F(RelayRegistryTest, DroppingAnArmedGuardWithdrawsTheRelay) {
  Connection a = connection();
  io.run(registry.register_session("gw-1", a.session));
  const Uuid request = Uuid::new_v4();
  OpenedRelay relay = open("gw-1", request);
  { PendingRelayGuard guard(io.executor(), registry, a.session.outbound, request, relay.channel_id); }
  // The guard is given an executor, so its cancel may be queued after its destructor has returned.
  // Waiting with receive() allows for that, where try_receive() could come too early.
  auto message = io.run(a.queue.receive());
  const auto* cancel = as_cancel(message);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->payload.request_id, request);
  EXPECT_EQ(cancel->payload.channel_id, relay.channel_id);
  EXPECT_FALSE(io.run(registry.is_pending(request)));

  // A disarmed guard does nothing.
  const Uuid answered = Uuid::new_v4();
  OpenedRelay second = open("gw-1", answered);
  {
    PendingRelayGuard guard(io.executor(), registry, a.session.outbound, answered, second.channel_id);
    guard.disarm();
  }
  // Disarming leaves the registry entry alone as well: the relay can still be completed.
  EXPECT_TRUE(io.run(registry.is_pending(answered)));
  EXPECT_FALSE(a.queue.try_receive().has_value());
}

TEST_F(RelayRegistryTest, ACancelWaitsForRoomBehindEarlierMessages) {
  // Two messages fill the queue, so the cancel finds no room when it is sent. Reading the first
  // message frees a slot, and the cancel must come third, neither lost nor ahead of the others.
  Connection a = connection(2);
  a.session.outbound.try_send(gateway_error_event("FIRST", "one"));
  a.session.outbound.try_send(gateway_error_event("SECOND", "two"));
  const Uuid request = Uuid::new_v4();
  send_agent_cancel(io.executor(), a.session.outbound, request, 7);
  auto first = io.run(a.queue.receive());
  auto second = io.run(a.queue.receive());
  auto third = io.run(a.queue.receive());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get_if<AgentGatewayMessage::Error>()->code, "FIRST");
  EXPECT_EQ(second->get_if<AgentGatewayMessage::Error>()->code, "SECOND");
  const auto* cancel = as_cancel(third);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->payload.request_id, request);
  EXPECT_EQ(cancel->payload.channel_id, 7u);

  // A closed queue drops it.
  a.queue.close();
  send_agent_cancel(io.executor(), a.session.outbound, request, 8);
  EXPECT_FALSE(a.queue.try_receive().has_value());
}

}  // namespace relay_registry_test
}  // namespace wexo::server
