// The profile test of OpenClaw profiles, in process on both dialects against fake gateway sessions:
// the persona preview of a version that is not active, and failures recorded "failed".
#include <gtest/gtest.h>

#include "tests/server/api/invocation/gateway_chat_fixture.hpp"

namespace wexo::server::api {
namespace profile_preview_test {

using wexo::testing::ChatProfileSpec;
using wexo::testing::FakeGatewaySession;
using wexo::testing::json_text;

// Runs profile tests against a fake gateway session and checks the answer, the parameters the
// gateway received and the stored trace with its root span. Each test registers its sessions,
// assigns a gateway, stores a profile and only then calls test_profile. Before indexing into
// invokes(), a test waits for the expected number of calls. The helpers build the stored profile,
// the "Hello" request and the text of the sent messages.
class ProfilePreview : public wexo::testing::GatewayChatFixture {
 protected:
  // The slug "claw" and the resource id "claw-agent" differ on purpose in what they reach: the
  // first appears as the model of the relayed request, the second as the model of the span. source
  // is JSON text: "{}" counts as managed, {"managed":false} does not.
  static ChatProfileSpec claw_spec(std::string persona, std::string source, std::string gateway = "gw-claw") {
    ChatProfileSpec spec;
    spec.slug = "claw";
    spec.name = "Claw";
    spec.provider_type = "openclaw";
    spec.provider_key = "openclaw";
    spec.resource_id = std::string("claw-agent");
    spec.config = Json::object();
    spec.config["gatewayId"] = std::move(gateway);
    spec.persona = Json::object();
    spec.persona["systemPrompt"] = std::move(persona);
    spec.source = json_text(source);
    return spec;
  }
  // With nullopt the request names no version, and the active one is tested.
  static TestProfile hello(std::optional<Uuid> version) {
    TestProfile body;
    body.version_id = version;
    body.input = Json("Hello");
    return body;
  }
  // Written out as text, so the order of the messages and any extra member count in the
  // comparison.
  static std::string messages_of(const protocol::InvokeParams& params) {
    return json::write_json(params.input["messages"]);
  }
};

TEST_P(ProfilePreview, AnotherVersionOfAManagedOpenClawProfileIsTestedWithItsPersonaOverlaid) {
  FakeGatewaySession gateway(io_, state(), "gw-claw");
  assign_gateway("gw-claw", false);
  const auto active = wexo::testing::add_chat_profile(io_, db(), demo_.id, claw_spec("Old persona.", "{}"));
  // Adding a version does not activate it: the draft becomes version 2 while version 1 stays
  // active, which is what makes the first call below a preview.
  const auto draft = wexo::testing::add_profile_version(io_, db(), active.profile_id, claw_spec("New persona.", "{}"));

  const wexo::testing::ChatCall previewed = test_profile(active.profile_id, hello(draft.id));
  ASSERT_EQ(previewed.status, 200) << previewed.summary();
  EXPECT_EQ(previewed.body["previewMode"], "persona-overlay");
  EXPECT_EQ(previewed.body["versionId"], draft.id.to_string());
  EXPECT_EQ(previewed.body["version"], 2u);
  EXPECT_EQ(previewed.body["providerKey"], "openclaw");
  EXPECT_EQ(previewed.body["output"]["choices"][0]["message"]["content"], "fake gateway reply");
  ASSERT_TRUE(gateway.wait_for_invokes(1));
  const auto sent = gateway.invokes()[0].params;
  // The whole input is compared, so the persona must come as one system message ahead of the
  // user's and nothing else may be added.
  EXPECT_EQ(json::write_json(sent.input),
            R"({"messages":[{"content":"New persona.","role":"system"},{"content":"Hello","role":"user"}],)"
            R"("model":"claw","stream":false,"user":null})");
  // Read before the second test_profile call, which would leave a newer trace.
  const auto trace = newest_trace();
  EXPECT_EQ(trace.operation, "profile.test");
  EXPECT_EQ(trace.status, "completed");
  EXPECT_EQ(trace.profile_version_id, draft.id);
  EXPECT_EQ(trace.gateway_session_id, gateway.session_id());
  const auto span = root_span(trace.id);
  EXPECT_EQ(span.name, "agent.test");
  EXPECT_EQ(span.model, "claw-agent");
  ASSERT_TRUE(span.input_summary);
  // messageCount is 2 for a single "Hello", because the summary is taken with the persona's system
  // message already added: 1 + 1.
  EXPECT_EQ(json::write_json(*span.input_summary),
            R"({"imageCount":0,"mediaBytes":0,"messageCount":2,"model":"claw","previewMode":"persona-overlay"})");
  EXPECT_EQ(span.duration_ms, previewed.body["latencyMs"].get<std::int64_t>());

  // The active version: no preview, the request as built.
  const wexo::testing::ChatCall current = test_profile(active.profile_id, hello(std::nullopt));
  ASSERT_EQ(current.status, 200) << current.summary();
  EXPECT_TRUE(current.body["previewMode"].is_null());
  ASSERT_TRUE(gateway.wait_for_invokes(2));
  // "Old persona." is not sent: for a managed profile the system message comes from the overlay
  // alone.
  EXPECT_EQ(messages_of(gateway.invokes()[1].params), R"([{"content":"Hello","role":"user"}])");
}

TEST_P(ProfilePreview, AnUnmanagedOpenClawProfileGetsItsPersonaFromTheTargetAlone) {
  FakeGatewaySession gateway(io_, state(), "gw-claw");
  assign_gateway("gw-claw", false);
  const auto active =
      wexo::testing::add_chat_profile(io_, db(), demo_.id, claw_spec("Old persona.", R"({"managed":false})"));
  const auto draft = wexo::testing::add_profile_version(io_, db(), active.profile_id,
                                                        claw_spec("New persona.", R"({"managed":false})"));
  const wexo::testing::ChatCall answer = test_profile(active.profile_id, hello(draft.id));
  ASSERT_EQ(answer.status, 200) << answer.summary();
  // A draft is tested here too, yet no preview is reported: the target already supplies the
  // persona. An overlay on top would send "New persona." twice, which the single system message
  // below rules out.
  EXPECT_TRUE(answer.body["previewMode"].is_null());
  ASSERT_TRUE(gateway.wait_for_invokes(1));
  EXPECT_EQ(messages_of(gateway.invokes()[0].params),
            R"([{"content":"New persona.","role":"system"},{"content":"Hello","role":"user"}])");
}

TEST_P(ProfilePreview, AFailedTestIsRecordedFailedWhateverTheError) {
  auto busy_queue = wexo::testing::register_busy_gateway(io_, state(), "gw-busy");
  // This gateway has a live session but is never assigned to the App, so the refusal below comes
  // from the missing assignment, not from an absent gateway.
  FakeGatewaySession foreign(io_, state(), "gw-foreign");
  assign_gateway("gw-busy", false);
  const auto busy = wexo::testing::add_chat_profile(io_, db(), demo_.id, claw_spec("P.", "{}", "gw-busy"));
  ChatProfileSpec elsewhere = claw_spec("P.", "{}", "gw-foreign");
  elsewhere.slug = "elsewhere";
  const auto foreign_profile = wexo::testing::add_chat_profile(io_, db(), demo_.id, elsewhere);

  // The caller still gets the specific error, 429 here, while the trace and its root span record
  // plain "failed".
  EXPECT_EQ(test_profile(busy.profile_id, hello(std::nullopt)).summary(), "429 BACKPRESSURE agent gateway is busy");
  auto trace = newest_trace();
  EXPECT_EQ(trace.status, "failed");
  EXPECT_EQ(trace.error, "agent gateway is busy");
  EXPECT_EQ(root_span(trace.id).status, "failed");
  // A gateway that does not serve the App is refused before anything is relayed, for the admin too.
  EXPECT_EQ(
      test_profile(foreign_profile.profile_id, hello(std::nullopt)).summary(),
      "503 AGENT_DEPLOYMENT_UNAVAILABLE the agent is not assigned to a deployment that allows remote invocation; "
      "turn on Allow remote invocation (remoteInvocationEnabled) in the settings of the deployment that holds its gateway");
  // trace still holds the busy call's row, so the newest one has to be fetched again.
  trace = newest_trace();
  EXPECT_EQ(trace.status, "failed");
  EXPECT_EQ(trace.operation, "profile.test");
  EXPECT_TRUE(foreign.invokes().empty());
}

TEST_P(ProfilePreview, AFailedSpanWriteAfterTheGatewayAnsweredStillAnswers) {
  FakeGatewaySession gateway(io_, state(), "gw-claw");
  assign_gateway("gw-claw", false);
  const auto active = wexo::testing::add_chat_profile(io_, db(), demo_.id, claw_spec("P.", "{}"));
  // Set after the profile is stored and before the call, so only writes made during the test
  // itself are refused.
  refuse_span_updates();
  const wexo::testing::ChatCall answer = test_profile(active.profile_id, hello(std::nullopt));
  ASSERT_EQ(answer.status, 200) << answer.summary();
  EXPECT_EQ(answer.body["output"]["choices"][0]["message"]["content"], "fake gateway reply");
  const auto trace = newest_trace();
  EXPECT_EQ(trace.status, "completed");
  // The span was inserted as "pending" and its closing update was refused, so it stays that way,
  // while the trace is completed by a write of its own.
  EXPECT_EQ(root_span(trace.id).status, "pending");
}

// TEST_P bodies run only once they are instantiated; this gives them their dialects.
WEXO_GATEWAY_CHAT_DIALECTS(ProfilePreview);

}  // namespace profile_preview_test
}  // namespace wexo::server::api
