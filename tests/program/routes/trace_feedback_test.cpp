// Application feedback through the built program, on SQLite and on PostgreSQL: what one item stores
// (an "app_feedback" observation under the root span and the trace's score of its event), how later
// feedback replaces the score, the checks of the message and the path, the offsets, and who may give
// feedback on which trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/time/rfc3339.hpp"
#include "common/time/unix_time.hpp"
#include "tests/program/support/trace_program.hpp"

namespace wexo::cli {
namespace trace_feedback_test {

// Test fixture with two Apps of different owners and a key for "demo" only, so that tests can
// cross the App, the owner and the key separately. Tests send feedback with feedback(), then read
// back what was stored with observations() and scores().
class TraceFeedback : public wexo::testing::TraceProgramTest {
 protected:
  TraceFeedback() : TraceProgramTest("trace-feedback-admin-key-0123456789", "dep_trace_feedback") {}

  void SetUp() override {
    TraceProgramTest::SetUp();
    // The base SetUp may have skipped or failed fatally, and that does not stop this function by
    // itself.
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = add_app("demo", "owner-1");
    other_ = add_app("other", "owner-2");
    key_ = add_key(demo_.id);
  }

  // Posts one item to the App named by the slug. Leaving out the authorization means the "demo"
  // key, and so does passing nullopt; a request without credentials therefore has to use call()
  // directly.
  Answer feedback(const Uuid& request_id, const std::string& body, std::optional<std::string> authorization = {},
                  const std::string& slug = "demo") {
    return call("POST", "/" + slug + "/v1/traces/" + request_id.to_string() + "/feedback", body,
                authorization ? authorization : key_);
  }
  // The status is checked with a non-fatal EXPECT because a function that returns a value can't
  // use ASSERT.
  Json spans(const Uuid& trace) {
    const Answer answer = call("GET", "/v1/traces/" + trace.to_string() + "/spans");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json["spans"];
  }
  // The trace's "app_feedback" observations, in creation order.
  std::vector<Json> observations(const Uuid& trace) {
    std::vector<Json> out;
    // Filtering keeps the order of the listing, which lets tests take back() as the observation of
    // the latest feedback.
    for (const auto& span : spans(trace)) {
      if (span["kind"] == "app_feedback") out.push_back(span);
    }
    return out;
  }
  Json scores(const Uuid& trace) { return call("GET", "/v1/traces/" + trace.to_string() + "/scores").json["scores"]; }
  // Joins the JSON by hand. The extra text goes in unescaped and must bring its own leading comma:
  // ,"path":"$" after "pass" gives "outcome":"pass","path":"$"}. That lets the cases write escapes
  // and unknown members exactly as they should arrive.
  static std::string item(const std::string& event, const std::string& outcome, const std::string& extra = "") {
    return R"({"event":")" + event + R"(","outcome":")" + outcome + "\"" + extra + "}";
  }

  server::db::ProjectRecord demo_;
  server::db::ProjectRecord other_;
  std::string key_;
};

TEST_P(TraceFeedback, StoresAnObservationAndOneScorePerEvent) {
  const auto trace = add_trace(demo_.id);
  const Answer passed = feedback(trace.request_id, item("OUTPUT_ACCEPTED", "pass"));
  ASSERT_EQ(passed.status, 201) << passed.body;
  EXPECT_TRUE(in_byte_order(passed)) << passed.body;
  // The five are invocationId, liveForwarded, traceId, score and observationId, so an added member
  // fails here.
  EXPECT_EQ(passed.json.size(), 5u);
  EXPECT_EQ(passed.json["invocationId"], trace.request_id.to_string());
  EXPECT_EQ(passed.json["liveForwarded"], false);
  EXPECT_EQ(passed.json["traceId"], trace.id.to_string());
  const Json& score = passed.json["score"];
  EXPECT_EQ(score.size(), 8u);
  EXPECT_EQ(score["value"], "pass");
  EXPECT_EQ(score["name"], "OUTPUT_ACCEPTED");
  EXPECT_EQ(score["dataType"], "categorical");
  EXPECT_EQ(score["source"], "application");
  // The score points at the observation stored by the same request.
  EXPECT_EQ(score["spanId"], passed.json["observationId"]);

  // Feedback again on the same event: the score keeps its ID and takes the new value, while a
  // second observation is added beside the first.
  const Answer failed = feedback(trace.request_id, item("OUTPUT_ACCEPTED", "fail"));
  ASSERT_EQ(failed.status, 201) << failed.body;
  EXPECT_EQ(failed.json["score"]["id"], score["id"]);
  EXPECT_EQ(failed.json["score"]["value"], "fail");

  const auto stored = observations(trace.id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["id"], passed.json["observationId"]);
  EXPECT_EQ(stored[0]["status"], "completed");
  EXPECT_TRUE(stored[0]["error"].is_null());
  EXPECT_EQ(stored[1]["id"], failed.json["observationId"]);
  EXPECT_EQ(stored[1]["status"], "failed");
  // With no message given, a failed observation takes the event's name as its error.
  EXPECT_EQ(stored[1]["error"], "OUTPUT_ACCEPTED");
  for (const auto& observation : stored) {
    // Both hang directly under the root span; the second is not nested under the first.
    EXPECT_EQ(observation["parentSpanId"], trace.root_span_id->to_string());
    EXPECT_EQ(observation["name"], "OUTPUT_ACCEPTED");
    EXPECT_EQ(observation["observationType"], "event");
    EXPECT_EQ(observation["durationMs"], 0);
    EXPECT_FALSE(observation["completedAt"].is_null());
    EXPECT_EQ(observation["attributes"]["source"], "application");
  }
  EXPECT_EQ(json::write_json(stored[1]["outputSummary"]),
            R"({"event":"OUTPUT_ACCEPTED","message":null,"outcome":"fail","path":null})");

  // Still one score, now pointing at the second observation.
  const Json kept = scores(trace.id);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["id"], score["id"]);
  EXPECT_EQ(kept[0]["value"], "fail");
  EXPECT_EQ(kept[0]["spanId"], failed.json["observationId"]);

  // "unknown" leaves an "unknown" observation.
  const Answer unknown = feedback(trace.request_id, item("ACTION_APPLIED", "unknown"));
  ASSERT_EQ(unknown.status, 201) << unknown.body;
  EXPECT_EQ(observations(trace.id).back()["status"], "unknown");
  // A different event gets a score of its own, which makes two.
  EXPECT_EQ(scores(trace.id).size(), 2u);
}

TEST_P(TraceFeedback, TheAppOutcomeIsPassOnceAllThreeEventsPassed) {
  // Made without a root span to show what feedback hangs under when there is none.
  const auto trace = add_trace(demo_.id, {.root_span = false});
  // Lists the trace again on each call, so the outcome reflects the feedback given so far. The
  // traceId filter makes the first entry the right one.
  const auto outcome = [&] {
    const Answer list = call("GET", "/v1/apps/demo/traces?traceId=" + trace.id.to_string());
    EXPECT_EQ(list.status, 200) << list.body;
    return list.json["traces"][0]["appOutcome"];
  };
  // The outcome goes from null with no feedback, to "unknown" with two of the three events passed,
  // to "pass" with the third.
  EXPECT_TRUE(outcome().is_null());
  for (const std::string event : {"OUTPUT_ACCEPTED", "ACTION_APPLIED"}) {
    ASSERT_EQ(feedback(trace.request_id, item(event, "pass")).status, 201);
  }
  EXPECT_EQ(outcome(), "unknown");
  // The message is padded so that the check of the stored summary below shows it trimmed.
  const Answer last = feedback(trace.request_id, item("FRAME_PRESENTED", "pass", R"(,"message":"  looks right  ")"));
  ASSERT_EQ(last.status, 201) << last.body;
  EXPECT_EQ(outcome(), "pass");
  // Without a root span the first observation has no parent (and is then the trace's first
  // parentless span, which later ones hang under).
  const auto stored = observations(trace.id);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_TRUE(stored[0]["parentSpanId"].is_null());
  EXPECT_EQ(stored[2]["parentSpanId"], stored[0]["id"]);
  EXPECT_EQ(stored[2]["outputSummary"]["message"], "looks right");
  // A message becomes the error only when the outcome is a failure; here it stays in the summary
  // alone.
  EXPECT_TRUE(stored[2]["error"].is_null());
}

TEST_P(TraceFeedback, MessagesAndPathsAreChecked) {
  const auto trace = add_trace(demo_.id);
  const std::string message_error = "feedback message must be at most 512 printable bytes";
  const std::string path_error = "feedback path must be a bounded JSONPath such as $.actions or $.actions[0]";
  // An empty refusal means that the item is accepted.
  struct Case {
    std::string extra;
    std::optional<std::string> refusal;
  };
  // Escapes such as \t sit in raw strings, so the server decodes them and must refuse the
  // resulting control characters. A message may have 512 bytes but not 513. A path may have
  // leading zeros in an index, though no name may start with a digit, and "api-key" passes where
  // "API_KEY" does not. The last path is 2 + 511 = 513 bytes and gets the length message, not the
  // syntax one.
  const std::vector<Case> cases = {
      {R"(,"message":")" + std::string(512, 'm') + "\"", std::nullopt},
      {R"(,"message":")" + std::string(513, 'm') + "\"", message_error},
      {R"(,"message":"inner\ttab")", message_error},
      {R"(,"message":"line\nbreak")", message_error},
      {R"(,"message":"c1 \u0085 control")", message_error},
      {R"(,"path":"$")", std::nullopt},
      {R"(,"path":"$.a-b[007]")", std::nullopt},
      {R"(,"path":"$.api-key")", std::nullopt},
      {R"(,"path":" $.actions[0].first_name ")", std::nullopt},
      {R"(,"path":"$.Secret")", path_error},
      {R"(,"path":"$.API_KEY")", path_error},
      {R"(,"path":"$..a")", path_error},
      {R"(,"path":"$.a[]")", path_error},
      {R"(,"path":"$.1a")", path_error},
      {R"(,"path":"actions")", path_error},
      {R"(,"path":"$.a.*")", path_error},
      {R"(,"path":"$.a[0")", path_error},
      {R"(,"path":")" + std::string("$.") + std::string(511, 'a') + "\"",
       "feedback path must be at most 512 printable bytes"},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters so that the cases with 512 or more bytes don't flood the failure
    // output.
    SCOPED_TRACE(c.extra.substr(0, 40));
    const Answer answer = feedback(trace.request_id, item("OUTPUT_ACCEPTED", "pass", c.extra));
    if (c.refusal) {
      EXPECT_EQ(answer.status, 400) << answer.body;
      EXPECT_EQ(answer.code(), "INVALID_REQUEST");
      EXPECT_EQ(answer.message(), *c.refusal);
    } else {
      EXPECT_EQ(answer.status, 201) << answer.body;
    }
  }

  // A sensitive message is replaced, in the summary and the error alike; the path is kept.
  const Answer secret = feedback(
      trace.request_id, item("FRAME_PRESENTED", "fail", R"(,"message":"My Password is hunter2","path":"$.frames[2]")"));
  ASSERT_EQ(secret.status, 201) << secret.body;
  const Json stored = observations(trace.id).back();
  const std::string redacted = "Application feedback contained sensitive details; message was redacted";
  EXPECT_EQ(stored["outputSummary"]["message"], redacted);
  // The outcome is "fail", so the message would also become the error; the replacement has to
  // reach both places.
  EXPECT_EQ(stored["error"], redacted);
  EXPECT_EQ(stored["outputSummary"]["path"], "$.frames[2]");
  EXPECT_EQ(stored["attributes"]["path"], "$.frames[2]");
}

TEST_P(TraceFeedback, OffsetsCountFromTheTracesCreationWithinOneDay) {
  // Thirty hours lie beyond the limit, so the offset is held at 24 h = 86,400,000 ms.
  const auto old = add_trace(demo_.id, {.created_at = system_now() - std::chrono::hours(30)});
  // Created an hour from now, which would make the offset negative; it must be 0.
  const auto future = add_trace(demo_.id, {.created_at = system_now() + std::chrono::hours(1)});
  // Five minutes are 300,000 ms. The lower bound leaves a second of slack, and the upper bound of
  // one hour allows for a slow run.
  const auto recent = add_trace(demo_.id, {.created_at = system_now() - std::chrono::minutes(5)});
  for (const auto& [trace, low, high] : std::vector<std::tuple<wexo::testing::MadeTrace, std::uint64_t, std::uint64_t>>{
           {old, 86'400'000, 86'400'000}, {future, 0, 0}, {recent, 299'000, 3'600'000}}) {
    ASSERT_EQ(feedback(trace.request_id, item("OUTPUT_ACCEPTED", "notApplicable")).status, 201);
    const Json stored = observations(trace.id).back();
    // "notApplicable" counts as completed, not as failed or unknown.
    EXPECT_EQ(stored["status"], "completed");
    const auto start = stored["attributes"]["startOffsetMs"].get<std::uint64_t>();
    EXPECT_GE(start, low);
    EXPECT_LE(start, high);
    // Feedback marks a moment, so its start and end are equal, in line with the durationMs of 0
    // checked earlier.
    EXPECT_EQ(stored["attributes"]["endOffsetMs"], stored["attributes"]["startOffsetMs"]);
  }
}

TEST_P(TraceFeedback, CallersAndTracesAreChecked) {
  // Three traces for the access rules: one of a profile with the "tool" capability, one without a
  // profile, and one of the other App.
  const Uuid p1 = add_profile(demo_.id, "p1");
  const auto tool = add_trace(demo_.id, {.profile_id = p1, .capability_kind = std::string("tool")});
  const auto unprofiled = add_trace(demo_.id);
  const auto foreign = add_trace(other_.id);
  const std::string body = item("OUTPUT_ACCEPTED", "pass");

  // Refused before authentication: a path id that is no UUID, an extra member.
  EXPECT_EQ(call("POST", "/demo/v1/traces/not-a-uuid/feedback", body, std::nullopt).status, 400);
  const Answer extra = call("POST", "/demo/v1/traces/" + tool.request_id.to_string() + "/feedback",
                            item("OUTPUT_ACCEPTED", "pass", R"(,"score":1)"), std::nullopt);
  // Only the range is checked, but a client error other than 401 on a request without credentials
  // shows that the body is checked before the caller.
  EXPECT_GE(extra.status, 400);
  EXPECT_LT(extra.status, 500);
  EXPECT_NE(extra.status, 401);
  // The same request with a valid body does reach authentication, so the refusals above came from
  // the ID and the extra member.
  EXPECT_EQ(call("POST", "/demo/v1/traces/" + tool.request_id.to_string() + "/feedback", body, std::nullopt).status,
            401);

  // Another App's invocation, an unknown App.
  EXPECT_EQ(feedback(foreign.request_id, body).status, 404);
  EXPECT_EQ(feedback(tool.request_id, body, key_, "nope").status, 404);
  // A key of another App on this App's trace.
  const Answer foreign_key = feedback(tool.request_id, body, add_key(other_.id));
  // Here the trace does belong to the App in the path and the key is the foreign part, hence 403
  // where the cases above give 404.
  EXPECT_EQ(foreign_key.status, 403);
  EXPECT_EQ(foreign_key.code(), "agent_access_denied");
  // A selected-profile key: its profile passes, a trace without profile does not.
  const std::string selected =
      add_key(demo_.id, R"(,"agentScope":{"mode":"selected","profileIds":[")" + p1.to_string() + "\"]}");
  // The key is limited to p1, the profile this trace was made with.
  EXPECT_EQ(feedback(tool.request_id, body, selected).status, 201);
  EXPECT_EQ(feedback(unprofiled.request_id, body, selected).code(), "agent_access_denied");
  // A key without chatCompletions may not give feedback on a "tool" trace.
  const std::string no_chat = add_key(demo_.id, R"(,"permissions":{"chatCompletions":"none","embeddings":"access",)"
                                                R"("speech":"none","transcriptions":"none","realtime":"none",)"
                                                R"("runtime":"none","agents":"none","project":"none"})");
  // The key does have access to embeddings, which does not help: a "tool" trace asks for
  // chatCompletions.
  const Answer denied = feedback(tool.request_id, body, no_chat);
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.code(), "endpoint_access_denied");
  EXPECT_EQ(denied.message(), "the API key does not permit this endpoint");
  // The admin key may give feedback on any trace of the App.
  EXPECT_EQ(feedback(unprofiled.request_id, body, admin()).status, 201);
}

TEST_P(TraceFeedback, ADeploymentCredentialGivesFeedbackOnItsOwnersAppsOnly) {
  using server::auth::DeploymentOperation;
  const auto own = add_trace(demo_.id, {.capability_kind = std::string("embedding")});
  const auto foreign = add_trace(other_.id);
  const std::string body = item("OUTPUT_ACCEPTED", "pass");
  // Signed for the owner of "demo" with project_write, the operation that the refused cases below
  // show to be needed.
  const std::string owner = credential("owner-1", {DeploymentOperation::project_write});

  const Answer given = feedback(own.request_id, body, owner);
  ASSERT_EQ(given.status, 201) << given.body;
  EXPECT_EQ(given.json["traceId"], own.id.to_string());
  EXPECT_EQ(scores(own.id).size(), 1u);

  struct Case {
    std::string what;
    Uuid request_id;
    std::string authorization;
    std::string slug;
    int status;
  };
  // On another owner's App the answer is 403 whether the invocation exists or not, so it does not
  // reveal which IDs are known. Only on an App of its own does the credential get 404 for a
  // foreign invocation. The last case shows that project_read and deployment_write together do not
  // stand in for project_write.
  const std::vector<Case> refused = {
      {"another owner's App, known invocation", foreign.request_id, owner, "other", 403},
      {"another owner's App, unknown invocation", Uuid::new_v4(), owner, "other", 403},
      {"own App, another App's invocation", foreign.request_id, owner, "demo", 404},
      {"the other owner on this App", own.request_id, credential("owner-2", {DeploymentOperation::project_write}),
       "demo", 403},
      {"granting only reads", own.request_id,
       credential("owner-1", {DeploymentOperation::project_read, DeploymentOperation::deployment_write}), "demo", 403},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(feedback(c.request_id, body, c.authorization, c.slug).status, c.status);
  }
  // The foreign trace was named in two refused requests, and neither may have left a score.
  EXPECT_TRUE(scores(foreign.id).empty());
}

// Without this the TEST_P bodies above would not run; each one runs against both databases.
INSTANTIATE_TEST_SUITE_P(Dialects, TraceFeedback, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace trace_feedback_test
}  // namespace wexo::cli
