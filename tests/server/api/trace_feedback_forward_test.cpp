// The live forward of application feedback, in process: the feedback route offers one
// "trace.applicationFeedback" event to the gateway session that served the invocation when that
// session is still the gateway's live one and took the feedback feature; otherwise, or with a full
// queue, it answers liveForwarded false and everything is stored all the same.
#include <gtest/gtest.h>

#include "server/api/trace_feedback_route.hpp"
#include "server/db/query.hpp"
#include "server/db/trace_rows.hpp"
#include "tests/server/auth/guard_fixture.hpp"

namespace wexo::server::api {
namespace trace_feedback_forward_test {

using telemetry::ApplicationFeedbackEvent;
using telemetry::ApplicationFeedbackOutcome;

// Submits feedback through the route handler and looks at both results: the rows stored for the
// trace and the outbound queue of gw-1's registered session. traced_by() stores a trace with the
// id of the session that served it, live() registers the session that is connected now, and
// submit() names the trace by its request id. Whether those two session ids match, whether the
// session takes feedback and whether its queue has room decide if the event is forwarded.
class FeedbackForward : public wexo::testing::GuardFixture {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    app_ = add_app("demo", "owner-1");
    // The key belongs to the App created just above; submit() sends it as the bearer token
    // together with that App's slug.
    key_ = add_key(app_.id);
  }

  // A session row of "gw-1" (stored disconnected: the forward goes by the registry alone) and a trace
  // it served; the trace's request id.
  Uuid traced_by(const Uuid& session_id) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) VALUES ($1, 'gw-1', $2, 'disconnected')");
    // The row gets a fresh id of its own; the passed id goes into session_id, and the trace below
    // refers to that one.
    EXPECT_TRUE(run(db::execute(db().pool(), q, Uuid::new_v4(), session_id)).has_value());
    db::NewEndpointTrace trace{.request_id = Uuid::new_v4(),
                               .project_id = app_.id,
                               .gateway_session_id = session_id,
                               .operation = "chat.completions",
                               .capability_kind = "chat",
                               .request = Json::object()};
    auto inserted = run(db().insert_endpoint_trace(trace));
    EXPECT_TRUE(inserted.has_value());
    // This is the id of the trace row, not the request id that is returned. Each call overwrites
    // it, so the counts read later belong to the latest trace.
    trace_id_ = inserted ? *inserted : Uuid();
    return trace.request_id;
  }
  // Makes `session_id` gw-1's live session with a queue of `capacity`; returns the queue.
  GatewayOutboundQueue live(const Uuid& session_id, bool takes_feedback, std::size_t capacity = 8) {
    auto [sender, queue] = make_gateway_outbound(capacity);
    // The session's first id is newly made; the second is the one compared with the session that
    // served the trace. The sending end goes into the registry while the test keeps the queue.
    RelaySession session{Uuid::new_v4(), session_id, sender};
    session.accepts_application_feedback = takes_feedback;
    run(state().relay.register_session("gw-1", std::move(session)));
    return std::move(queue);
  }
  // `request_id` is the value traced_by() returned; the id of the trace row would name no
  // invocation here.
  Result<router::WithStatus<Json>, ApiError> submit(const Uuid& request_id, AppFeedbackInput input) {
    return run(submit_trace_feedback(state(), authorization("Bearer " + key_), FeedbackProjectSlug{"demo"},
                                     FeedbackInvocationId{request_id}, router::JsonBody<AppFeedbackInput>{input}));
  }
  // A failed query counts as 0, so a test expecting one observation fails and does not read a
  // missing list.
  std::size_t observations() {
    auto spans = run(db().list_trace_spans(trace_id_));
    return spans ? spans->size() : 0;
  }

  db::ProjectRecord app_;
  std::string key_;
  // Set by traced_by(), so observations() and the score query need that call first.
  Uuid trace_id_;
};

TEST_F(FeedbackForward, TheServingSessionGetsOneEventWithTheRedactedMessage) {
  const Uuid session = Uuid::new_v4();
  const Uuid request_id = traced_by(session);
  auto queue = live(session, true);
  auto answer = submit(request_id, {.event = ApplicationFeedbackEvent::action_applied,
                                    .outcome = ApplicationFeedbackOutcome::fail,
                                    .message = " the password was wrong ",
                                    .path = "$.actions[1]"});
  ASSERT_TRUE(answer.has_value()) << answer.error().debug();
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->value["liveForwarded"], true);

  auto message = queue.try_receive();
  ASSERT_TRUE(message.has_value());
  const auto* event = message->get_if<protocol::AgentGatewayMessage::TraceApplicationFeedback>();
  // get_if gives null for another kind of message, so the test stops here before using the
  // pointer.
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->payload.request_id, request_id);
  // The event carries the same observation id as the answer, which ties the live message to the
  // stored row.
  EXPECT_EQ(event->payload.observation_id.to_string(), answer->value["observationId"].get<std::string>());
  // Feedback is a moment, not a span, so both offsets are equal.
  EXPECT_EQ(event->payload.start_offset_ms, event->payload.end_offset_ms);
  // The offset is relative to a trace stored just before, so it is small; an absolute time in
  // milliseconds would be far above a minute.
  EXPECT_LT(event->payload.start_offset_ms, 60'000u);
  EXPECT_EQ(event->payload.feedback.event, ApplicationFeedbackEvent::action_applied);
  EXPECT_EQ(event->payload.feedback.outcome, ApplicationFeedbackOutcome::fail);
  // A message mentioning a password is replaced as a whole, not masked word by word, while the
  // event, outcome and path stay as sent.
  EXPECT_EQ(event->payload.feedback.message,
            std::optional<std::string>("Application feedback contained sensitive details; message was redacted"));
  EXPECT_EQ(event->payload.feedback.path, std::optional<std::string>("$.actions[1]"));
  // The queue holds nothing more, so one submission gives exactly one event.
  EXPECT_FALSE(queue.try_receive().has_value());
}

TEST_F(FeedbackForward, WithoutTheFeatureAnotherSessionOrAFullQueueNothingIsForwarded) {
  const AppFeedbackInput item{.event = ApplicationFeedbackEvent::output_accepted,
                              .outcome = ApplicationFeedbackOutcome::pass};
  struct Case {
    std::string name;
    bool takes_feedback;
    bool reconnected;
    bool full;
  };
  // Each case spoils a single condition and leaves the others good, so every refusal to forward
  // has one cause.
  for (const Case& c : std::vector<Case>{{"without the feature", false, false, false},
                                         {"after a reconnect", true, true, false},
                                         {"with a full queue", true, false, true}}) {
    SCOPED_TRACE(c.name);
    const Uuid served_by = Uuid::new_v4();
    const Uuid request_id = traced_by(served_by);
    // After a reconnect the live session has a new id and no longer matches the trace. A capacity
    // of 1 lets a single message fill the queue.
    auto queue = live(c.reconnected ? Uuid::new_v4() : served_by, c.takes_feedback, 1);
    if (c.full) {
      // This notice takes the only slot, so the feedback event finds no room.
      ASSERT_TRUE(run(state().relay.notify_runtime_config_changed("gw-1", {})));
    }
    auto answer = submit(request_id, item);
    ASSERT_TRUE(answer.has_value()) << answer.error().debug();
    // Not being forwarded is no error: the answer is still 201, and the observation and the score
    // are both stored.
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->value["liveForwarded"], false);
    // Every pass stores its own trace, so the count is 1 each time and does not add up over the
    // cases.
    EXPECT_EQ(observations(), 1u);
    auto scores = run(db().list_trace_scores(trace_id_));
    ASSERT_TRUE(scores.has_value());
    EXPECT_EQ(scores->size(), 1u);
    // Nothing but what the test queued itself.
    std::size_t queued = 0;
    while (auto message = queue.try_receive()) {
      EXPECT_EQ(message->get_if<protocol::AgentGatewayMessage::TraceApplicationFeedback>(), nullptr);
      ++queued;
    }
    // In the full case the test's own notice is still there, so the feedback neither pushed it out
    // nor was added behind it.
    EXPECT_EQ(queued, c.full ? 1u : 0u);
  }
}

}  // namespace trace_feedback_forward_test
}  // namespace wexo::server::api
