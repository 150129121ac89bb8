// Chat capabilities served by Agent Gateways ("wexo-runtime" and "openclaw") and the admin key's
// endpoint path of the unscoped chat route, in process on both dialects, against fake gateway
// sessions registered in the relay registry.
#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "server/api/invocation/capability_targets.hpp"
#include "server/db/binding_rows.hpp"
#include "tests/server/api/invocation/gateway_chat_fixture.hpp"

namespace wexo::server::api {
namespace gateway_chat_targets_test {

using wexo::testing::ChatProfileSpec;
using wexo::testing::FakeGatewayReply;
using wexo::testing::FakeGatewaySession;
using wexo::testing::json_text;

// The model is spliced into the JSON text unescaped, so it must hold no quote or backslash. The
// body has no "stream" member; the relayed input gains one.
std::string chat_body(std::string_view model) {
  return R"({"model":")" + std::string(model) + R"(","messages":[{"role":"user","content":"Hello"}]})";
}
// What a gateway receives for chat_body("runner"): the caller's request plus "stream":false. Tests
// compare it as written text, where object keys come out in alphabetical order, and replace
// "model" when they call another slug.
const Json kSentInput =
    json_text(R"({"messages":[{"content":"Hello","role":"user"}],"model":"runner","stream":false})");

// Helpers for profiles whose chat capability names a gateway. Profiles go into the App "demo" that
// SetUp created; placing the gateway on the App's deployment is a separate step, left to each
// test, because several tests check what happens without it.
class GatewayChatTargets : public wexo::testing::GatewayChatFixture {
 protected:
  // Gives back the profile's id rather than the version's, since bindings and endpoints are
  // attached to the profile.
  Uuid add_profile(ChatProfileSpec spec) {
    return wexo::testing::add_chat_profile(io_, db(), demo_.id, spec).profile_id;
  }
  // A capability on agent "agent-main" whose config holds nothing but the gateway id. The provider
  // key is "openclaw" for both provider types, so a "wexo-runtime" test can tell this fallback
  // from a key set in the config.
  static ChatProfileSpec gateway_spec(std::string slug, std::string provider_type, std::string gateway) {
    ChatProfileSpec spec;
    spec.slug = std::move(slug);
    // Reads spec.slug because the parameter was moved from on the line above.
    spec.name = "Agent " + spec.slug;
    spec.provider_type = std::move(provider_type);
    spec.provider_key = "openclaw";
    spec.resource_id = std::string("agent-main");
    spec.config = Json::object();
    spec.config["gatewayId"] = std::move(gateway);
    return spec;
  }
};

// Calls the same profile in three states: its gateway on no deployment, on a deployment with
// remote invocation off, and on one with it on. The first two must give the same refusal and relay
// nothing; the third must relay a request whose input, binding and timeout are checked in full.
TEST_P(GatewayChatTargets, AWexoRuntimeTargetNeedsADeploymentOfTheAppThatAllowsRemoteInvocation) {
  FakeGatewaySession gateway(io_, state(), "gw-runtime");
  ChatProfileSpec runner = gateway_spec("runner", "wexo-runtime", " gw-runtime ");
  runner.name = "Runner";
  // The config mixes keys that the relayed binding replaces with one that it keeps. "capability"
  // becomes "chat", "persona" becomes the version's persona, and "providerKey" turns from "x" into
  // the runtime provider key "local", while "temperature" passes through. The spaces around the
  // gateway id must not stop the session registered as "gw-runtime" from being found.
  runner.config = json_text(R"({"gatewayId":" gw-runtime ","runtimeProviderKey":"local","providerKey":"x",
                                "capability":"old","persona":"old","temperature":0.5})");
  runner.persona = json_text(R"({"systemPrompt":"Be brief."})");
  // Longer than the Server's own 45000 ms, and relayed as 120000 below: the profile's timeout is
  // not cut down to the Server's.
  runner.runtime = json_text(R"({"requestTimeoutMs":120000})");
  add_profile(runner);
  // The contrast to "runner": a runtime provider key of the wrong type and no requestTimeoutMs, so
  // both fallbacks show in a single call.
  ChatProfileSpec numeric = gateway_spec("numeric", "wexo-runtime", "gw-runtime");
  numeric.config["runtimeProviderKey"] = 7;
  add_profile(numeric);

  const std::string unavailable =
      "503 AGENT_DEPLOYMENT_UNAVAILABLE the agent is not assigned to a deployment that allows remote invocation; "
      "turn on Allow remote invocation (remoteInvocationEnabled) in the settings of the deployment that holds its gateway";
  EXPECT_EQ(chat("demo", chat_body("runner")).summary(), unavailable);
  // The gateway now has a deployment, so what still causes the refusal is the remote invocation
  // flag.
  assign_gateway("gw-runtime", false);
  EXPECT_EQ(chat("demo", chat_body("runner")).summary(), unavailable);
  {
    // Both refused calls carry the same status and error, so these checks do not depend on which
    // of the two traces is listed first.
    const auto trace = newest_trace();
    EXPECT_EQ(trace.status, "unavailable");
    EXPECT_EQ(
        trace.error,
        "the agent is not assigned to a deployment that allows remote invocation; turn on "
        "Allow remote invocation (remoteInvocationEnabled) in the settings of the deployment that holds its gateway");
    // The refused call's trace still names the gateway's session, although nothing was sent to it.
    EXPECT_EQ(trace.gateway_session_id, gateway.session_id());
    const auto span = root_span(trace.id);
    EXPECT_EQ(span.status, "failed");
    EXPECT_EQ(span.error, trace.error);
  }
  EXPECT_TRUE(gateway.invokes().empty()) << "nothing is relayed before the deployment check passes";

  assign_gateway("gw-runtime", true);
  const wexo::testing::ChatCall answered = chat("demo", chat_body("runner"));
  ASSERT_EQ(answered.status, 200) << answered.summary();
  EXPECT_EQ(answered.body["choices"][0]["message"]["content"], "fake gateway reply");
  EXPECT_EQ(answered.body["model"], "runner");
  const auto invokes = gateway.invokes();
  ASSERT_EQ(invokes.size(), 1u);
  const protocol::InvokeParams& params = invokes[0].params;
  // The completion id is a nine-character prefix followed by the request id, so substr(9) leaves
  // the id under which the gateway was invoked.
  EXPECT_EQ(invokes[0].request_id.to_string(), answered.body["id"].get<std::string>().substr(9));
  EXPECT_EQ(params.agent_id, "agent-main");
  EXPECT_EQ(params.timeout_ms, 120000u);
  EXPECT_EQ(json::write_json(params.input), json::write_json(kSentInput));
  // The gateway id is sent with its spaces as stored; the trimming serves the lookup alone. The
  // profile's name and slug are added to what the config held.
  EXPECT_EQ(json::write_json(params.binding),
            R"({"capability":"chat","gatewayId":" gw-runtime ","persona":{"systemPrompt":"Be brief."},)"
            R"("profileName":"Runner","profileSlug":"runner","providerKey":"local","runtimeProviderKey":"local",)"
            R"("temperature":0.5})");
  const auto trace = newest_trace();
  EXPECT_EQ(trace.status, "completed");
  EXPECT_EQ(trace.provider_key, "openclaw");
  EXPECT_EQ(trace.gateway_session_id, gateway.session_id());
  EXPECT_EQ(root_span(trace.id).status, "completed");

  // A runtime provider key that is not a string gives the capability's own provider key.
  ASSERT_EQ(chat("demo", chat_body("numeric")).status, 200);
  ASSERT_TRUE(gateway.wait_for_invokes(2));
  const auto second = gateway.invokes()[1].params;
  EXPECT_EQ(second.binding["providerKey"], "openclaw");
  // The odd value itself is still passed on as the number 7; "providerKey" alone falls back.
  EXPECT_EQ(second.binding["runtimeProviderKey"], 7u);
  // With no timeout in the profile's runtime, the Server's request timeout of 45000 ms is relayed.
  EXPECT_EQ(second.timeout_ms, static_cast<std::uint64_t>(wexo::testing::kGatewayChatServerTimeout.count()));
}

// The binding slot of the relayed request names the App's binding of the profile to the gateway's
// agent, so the gateway keys its routes by it; a profile without such a binding sends the capability.
TEST_P(GatewayChatTargets, TheRelayedBindingIsTheProfilesBindingToTheGatewaysAgent) {
  // The first call, made with no binding, records what the capability sends. The second, made once
  // bindings exist, must differ from it in the binding slot and agree with it in the endpoint
  // slot.
  FakeGatewaySession gateway(io_, state(), "gw-runtime");
  assign_gateway("gw-runtime", true);
  const Uuid profile = add_profile(gateway_spec("bound", "wexo-runtime", "gw-runtime"));
  ASSERT_EQ(chat("demo", chat_body("bound")).status, 200);
  ASSERT_TRUE(gateway.wait_for_invokes(1));
  const protocol::InvokeParams unbound = gateway.invokes()[0].params;
  EXPECT_EQ(unbound.binding_id, unbound.endpoint_id) << "no binding: the capability stands in";

  // Near misses for the same profile: the first has the right agent on another gateway, the second
  // the right gateway with another agent. A lookup that matched on one of the two alone could pick
  // either of them.
  const struct {
    const char* gateway;
    const char* agent;
  } others[] = {{"gw-other", "agent-main"}, {"gw-runtime", "agent-other"}};
  // The near misses are stored before the real binding, so taking the profile's first binding
  // would give the wrong id.
  for (const auto& other : others) {
    auto made = io_.run(
        db().create_binding(db::NewBinding{Uuid::new_v4(), profile, "wexo-runtime", other.gateway, other.agent}));
    ASSERT_TRUE(made.has_value()) << made.error().debug();
  }
  auto binding =
      io_.run(db().create_binding(db::NewBinding{Uuid::new_v4(), profile, "wexo-runtime", "gw-runtime", "agent-main"}));
  ASSERT_TRUE(binding.has_value()) << binding.error().debug();
  ASSERT_EQ(chat("demo", chat_body("bound")).status, 200);
  ASSERT_TRUE(gateway.wait_for_invokes(2));
  const protocol::InvokeParams bound = gateway.invokes()[1].params;
  EXPECT_EQ(bound.binding_id, binding->id);
  EXPECT_EQ(bound.endpoint_id, unbound.endpoint_id) << "the capability still stands in the endpoint slot";
}

// What the relayed road reads of the App's deployments and bindings is kept between calls, and a
// change made through this Server is seen by the very next call: taking remote invocation or the
// gateway off the deployment stops the relay at once, and a binding removed is no longer sent.
TEST_P(GatewayChatTargets, ChangesToTheDeploymentAndBindingAreSeenByTheNextRelayedCall) {
  const std::string unavailable =
      "503 AGENT_DEPLOYMENT_UNAVAILABLE the agent is not assigned to a deployment that allows remote invocation; "
      "turn on Allow remote invocation (remoteInvocationEnabled) in the settings of the deployment that holds its gateway";
  // Two ways to make the same deployment unfit for relaying. Both must end in the same refusal.
  const struct {
    const char* name;
    bool remove_gateway;  // else remote invocation is turned off
  } changes[] = {{"remote invocation turned off", false}, {"gateway taken off the deployment", true}};
  FakeGatewaySession gateway(io_, state(), "gw-runtime");
  add_profile(gateway_spec("runner", "wexo-runtime", "gw-runtime"));
  // The number of requests the gateway should have received so far. It grows across the rounds (2,
  // then 4) because the fake session keeps its list for the whole test.
  std::size_t relayed = 0;
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    // Restores the working state at the start of each round, undoing the change made by the round
    // before.
    assign_gateway("gw-runtime", true);
    // Two calls, so that the second can be answered from what the first left behind; the change
    // below must then reach past that kept state.
    for (int call = 0; call < 2; ++call) ASSERT_EQ(chat("demo", chat_body("runner")).status, 200);
    relayed += 2;
    ASSERT_TRUE(gateway.wait_for_invokes(relayed));
    if (change.remove_gateway) {
      // An update that sets no value serves here to obtain the deployment's row, whose id the
      // removal needs.
      auto deployment =
          io_.run(db().update_deployment_settings(demo_.id, "development", std::nullopt, std::nullopt, std::nullopt));
      ASSERT_TRUE(deployment.has_value()) << deployment.error().debug();
      auto removed = io_.run(db().remove_deployment_gateway(deployment->id, demo_.id, "gw-runtime"));
      ASSERT_TRUE(removed.has_value()) << removed.error().debug();
      // Exactly one row must go. With zero the gateway would not have been on the deployment, and
      // the refusal below would prove nothing about the removal.
      ASSERT_EQ(*removed, 1);
    } else {
      // Places the gateway again on the deployment that already holds it; what differs is the
      // flag, now off.
      assign_gateway("gw-runtime", false);
    }
    EXPECT_EQ(chat("demo", chat_body("runner")).summary(), unavailable);
    EXPECT_EQ(gateway.invokes().size(), relayed) << "nothing more is relayed";
  }

  // The last round took the gateway off the deployment, so it has to be placed again before the
  // binding part.
  assign_gateway("gw-runtime", true);
  const Uuid profile = add_profile(gateway_spec("bound", "wexo-runtime", "gw-runtime"));
  auto binding =
      io_.run(db().create_binding(db::NewBinding{Uuid::new_v4(), profile, "wexo-runtime", "gw-runtime", "agent-main"}));
  ASSERT_TRUE(binding.has_value()) << binding.error().debug();
  // Again two calls, so that the binding has been read and may be kept before it is deleted.
  for (int call = 0; call < 2; ++call) ASSERT_EQ(chat("demo", chat_body("bound")).status, 200);
  relayed += 2;
  ASSERT_TRUE(gateway.wait_for_invokes(relayed));
  // Six requests have been relayed by now, so index relayed - 1 = 5 is the latest. The call after
  // the deletion is the seventh, at index 6.
  EXPECT_EQ(gateway.invokes()[relayed - 1].params.binding_id, binding->id);
  auto deleted = io_.run(db().delete_binding(binding->id));
  ASSERT_TRUE(deleted.has_value()) << deleted.error().debug();
  ASSERT_EQ(chat("demo", chat_body("bound")).status, 200);
  ASSERT_TRUE(gateway.wait_for_invokes(relayed + 1));
  const protocol::InvokeParams unbound = gateway.invokes()[relayed].params;
  EXPECT_EQ(unbound.binding_id, unbound.endpoint_id) << "the binding removed: the capability stands in";
}

// First the relayed calls, which vary in whether the profile's persona is put in front of the
// messages, then the refused ones, each with its trace. The closing counts show that no refusal
// reached a gateway.
TEST_P(GatewayChatTargets, AnOpenClawTargetRelaysToAGatewayOfTheApp) {
  FakeGatewaySession gateway(io_, state(), "gw-claw");
  // This session is live in the relay registry but is never placed on a deployment of the App, so
  // a refusal cannot come from the gateway being offline.
  FakeGatewaySession foreign(io_, state(), "gw-foreign");
  assign_gateway("gw-claw", false);  // remote invocation plays no part for OpenClaw
  const Json persona = json_text(R"({"systemPrompt":"You are terse."})");
  struct Case {
    std::string slug;
    std::string source;
    bool overlaid;
  };
  // The persona is added just for a "managed" that is the boolean false. The text "false" and an
  // absent key count as managed, and then the messages are relayed as the caller sent them.
  const std::vector<Case> relayed = {{"unmanaged", R"({"managed":false})", true},
                                     {"managed-true", R"({"managed":true})", false},
                                     {"managed-text", R"({"managed":"false"})", false},
                                     {"managed-absent", R"({})", false}};
  for (const Case& c : relayed) {
    ChatProfileSpec spec = gateway_spec(c.slug, "openclaw", "gw-claw");
    spec.persona = persona;
    spec.source = json_text(c.source);
    add_profile(spec);
  }
  std::size_t sent = 0;
  for (const Case& c : relayed) {
    SCOPED_TRACE(c.slug);
    const wexo::testing::ChatCall answer = chat("demo", chat_body(c.slug));
    ASSERT_EQ(answer.status, 200) << answer.summary();
    ASSERT_TRUE(gateway.wait_for_invokes(++sent));
    const Json input = gateway.invokes().back().params.input;
    Json expected = kSentInput;
    // The relayed input keeps the model the caller named, which is the profile's slug.
    expected["model"] = c.slug;
    if (c.overlaid) {
      // The system prompt goes before the user's message. For "unmanaged" the messages are thus a
      // system "You are terse." followed by the user's "Hello".
      expected["messages"].insert(expected["messages"].begin(),
                                  json_text(R"({"content":"You are terse.","role":"system"})"));
    }
    EXPECT_EQ(json::write_json(input), json::write_json(expected));
    EXPECT_EQ(newest_trace().gateway_session_id, gateway.session_id());
  }

  // The gateway id "x" given here is dropped again by the empty config on the next line.
  ChatProfileSpec no_gateway = gateway_spec("no-gateway", "openclaw", "x");
  no_gateway.config = Json::object();
  add_profile(no_gateway);
  ChatProfileSpec no_resource = gateway_spec("no-resource", "openclaw", "gw-claw");
  no_resource.resource_id = std::nullopt;
  add_profile(no_resource);
  // Three spaces count as no gateway id. The source names a working gateway to show that it is not
  // used as a substitute when the config's id is blank.
  ChatProfileSpec blank = gateway_spec("blank-gateway", "openclaw", "   ");
  blank.source = json_text(R"({"gatewayId":"gw-claw"})");
  add_profile(blank);
  add_profile(gateway_spec("foreign", "openclaw", "gw-foreign"));
  struct Refusal {
    std::string slug;
    std::string answer;
  };
  // A capability that lacks a needed value is the request's fault and gives 400. A complete one
  // whose gateway is on no deployment of the App gives 503, with the same text as for
  // "wexo-runtime", although the flag plays no part for OpenClaw.
  const std::vector<Refusal> refusals = {
      {"no-gateway", "400 INVALID_REQUEST Gateway capability is missing gatewayId"},
      {"no-resource", "400 INVALID_REQUEST Gateway capability is missing resourceId"},
      {"blank-gateway", "400 INVALID_REQUEST Gateway capability is missing gatewayId"},
      {"foreign",
       "503 AGENT_DEPLOYMENT_UNAVAILABLE the agent is not assigned to a deployment that allows remote invocation; "
       "turn on Allow remote invocation (remoteInvocationEnabled) in the settings of the deployment that holds its gateway"},
  };
  // Filled once with the traces of the relayed calls, so that each refusal below has exactly one
  // trace that is not yet in the set.
  std::set<Uuid> seen;
  (void)unseen_trace(seen);
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.slug);
    EXPECT_EQ(chat("demo", chat_body(r.slug)).summary(), r.answer);
    const auto trace = unseen_trace(seen);
    // The trace tells the two kinds of refusal apart (503 is "unavailable", 400 is "failed"),
    // whereas the root span is "failed" for both.
    EXPECT_EQ(trace.status, r.answer.starts_with("503") ? "unavailable" : "failed");
    EXPECT_EQ(root_span(trace.id).status, "failed");
    if (r.slug == "blank-gateway") {
      EXPECT_FALSE(trace.gateway_session_id) << "no session is looked up";
    }
  }
  // Still four, the number of relayed cases: the refusals added nothing.
  EXPECT_EQ(gateway.invokes().size(), relayed.size());
  EXPECT_TRUE(foreign.invokes().empty()) << "another App's gateway is never reached";
}

// Hands a row built by hand straight to invoke_chat_capability, without the chat route or a stored
// profile.
TEST_P(GatewayChatTargets, AGatewayCapabilityConfigMustBeAnObject) {
  FakeGatewaySession gateway(io_, state(), "gw-claw");
  // The gateway is connected and placed, and the row below has its agent, which leaves the config
  // as the one thing to refuse.
  assign_gateway("gw-claw", false);
  db::ResolvedProfileCapabilityRow row;
  row.profile_id = Uuid::new_v4();
  row.profile_slug = "odd";
  row.profile_name = "Odd";
  row.capability_id = Uuid::new_v4();
  row.capability_kind = "chat";
  row.provider_type = "openclaw";
  row.provider_key = "openclaw";
  row.resource_id = "agent-main";
  // A gateway id in the source must not rescue a config that is no object.
  row.source = json_text(R"({"gatewayId":"gw-claw"})");
  // Both are valid JSON, so they parse, and the refusal comes from the type check.
  for (const std::string config : {"null", "[1]"}) {
    SCOPED_TRACE(config);
    row.capability_config = json_text(config);
    auto outcome = io_.run(
        invoke_chat_capability(std::chrono::seconds(5), kSentInput, state(), "demo", row, demo_.id, Uuid::new_v4()));
    ASSERT_FALSE(outcome);
    // The fixture's failed() turns the error into the same summary text that the route's answers
    // are compared by.
    EXPECT_EQ(failed(outcome.error()).summary(), "400 INVALID_REQUEST Gateway capability config must be an object");
  }
  EXPECT_TRUE(gateway.invokes().empty());
}

// Two gateways of one App, one that takes no more work and one whose agent reports an error.
// Together with the 503 cases elsewhere they fix the trace status for each answer: 429 is
// "rejected", 502 is "failed" and 503 is "unavailable".
TEST_P(GatewayChatTargets, BusyAndFailingGatewaysAreAnsweredAndTracedWithTheirStatus) {
  auto busy_queue = wexo::testing::register_busy_gateway(io_, state(), "gw-busy");
  FakeGatewaySession failing(io_, state(), "gw-failing", {FakeGatewayReply::error("the agent fell over")});
  assign_gateway("gw-busy", false);
  assign_gateway("gw-failing", false);
  add_profile(gateway_spec("busy", "openclaw", "gw-busy"));
  add_profile(gateway_spec("failing", "openclaw", "gw-failing"));

  EXPECT_EQ(chat("demo", chat_body("busy")).summary(), "429 BACKPRESSURE agent gateway is busy");
  EXPECT_EQ(newest_trace().status, "rejected");
  EXPECT_EQ(chat("demo", chat_body("failing")).summary(), "502 AGENT_GATEWAY_ERROR the agent fell over");
  const auto trace = newest_trace();
  // The gateway's own error text is carried unchanged into the answer, the trace and the root
  // span.
  EXPECT_EQ(trace.status, "failed");
  EXPECT_EQ(trace.error, "the agent fell over");
  EXPECT_EQ(root_span(trace.id).error, "the agent fell over");
  EXPECT_EQ(failing.invokes().size(), 1u);
}

// Adds endpoints to the gateway fixture for calls that name an endpoint as the model. None of
// these tests places a gateway on a deployment: an endpoint takes its gateway and agent from its
// binding.
class AdminEndpointChat : public GatewayChatTargets {
 protected:
  // An endpoint of a profile of the App, bound to `agent` on `gateway` with `config`; its binding is
  // listed for the App unless `listed` is false.
  db::AgentEndpointRow add_endpoint(std::string slug, std::int32_t timeout_ms, std::string config, bool enabled = true,
                                    std::string gateway = "gw-endpoint", bool listed = true) {
    // The profile is made on the first call and shared by later endpoints, so a test's endpoints
    // differ in binding and slug but not in profile. A gateway given in a later call affects that
    // call's binding alone.
    if (!profile_) profile_ = add_profile(gateway_spec("endpoint-profile", "openclaw", gateway));
    // The agent id is built from the slug here, before the slug is moved into the endpoint below:
    // "support" gives "agent-support".
    db::NewBinding binding{.id = Uuid::new_v4(),
                           .profile_id = *profile_,
                           .provider = "openclaw",
                           .gateway_id = std::move(gateway),
                           .agent_id = "agent-" + slug,
                           .config = json_text(config)};
    auto bound = io_.run(db().create_binding(std::move(binding)));
    // The helper returns a row, and gtest's ASSERT macros work just in functions that return void,
    // hence EXPECT.
    EXPECT_TRUE(bound) << bound.error().debug();
    // Without this listing the endpoint exists and is enabled, yet neither its slug nor its id
    // reaches it.
    if (listed) {
      auto listing = io_.run(db().add_project_binding(demo_.id, bound->id));
      EXPECT_TRUE(listing) << listing.error().debug();
    }
    // The timeout must be positive here, as the schema's check refuses zero and below;
    // store_endpoint_timeout writes such values afterwards.
    db::NewEndpoint endpoint{.id = Uuid::new_v4(),
                             .slug = std::move(slug),
                             .name = "Endpoint",
                             .profile_id = *profile_,
                             .binding_id = bound->id,
                             .enabled = enabled,
                             .request_timeout_ms = timeout_ms};
    auto created = io_.run(db().create_endpoint(std::move(endpoint)));
    EXPECT_TRUE(created) << created.error().debug();
    return std::move(created).value();
  }
  // Empty until the first add_endpoint of the test.
  std::optional<Uuid> profile_;
};

// Starts with models that name nothing and must leave no trace, then follows one call by id
// through the answer, the relayed request, the trace and the span. The last part checks how the
// span's model is chosen.
TEST_P(AdminEndpointChat, TheAdminKeyNamesAnEndpointByIdOrSlugAndIsRelayedToItsAgent) {
  // The reply has no "model", so the "support" in the answer checked below is put there by the
  // Server.
  FakeGatewaySession gateway(
      io_, state(), "gw-endpoint",
      {FakeGatewayReply::output(
          json_text(R"({"choices":[{"message":{"content":"hi","role":"assistant"}}],"usage":{"total_tokens":3}})"))});
  // Setting keys whose values are null, an object or an array stay out of the span.
  const std::string config =
      R"({"maxTokens":null,"model":" m-support ","resourceId":"r","response_format":{"type":"json"},)"
      R"("temperature":0.2,"voice":["a"]})";
  const auto support = add_endpoint("support", 2500, config);
  const auto shadow = add_endpoint("shadow", 2500, R"({"resourceId":"r-shadow"})");

  // A blank model is treated like a missing one. An unknown model is a 404 instead, and neither
  // kind of failure is traced to an endpoint.
  EXPECT_EQ(chat(std::nullopt, R"({"model":"   ","messages":[{"role":"user","content":"Hello"}]})").summary(),
            "400 INVALID_REQUEST model is required");
  EXPECT_EQ(chat(std::nullopt, R"({"messages":[{"role":"user","content":"Hello"}]})").summary(),
            "400 INVALID_REQUEST model is required");
  EXPECT_EQ(chat(std::nullopt, chat_body("nobody")).summary(), "404 NOT_FOUND resource not found");
  EXPECT_EQ(trace_count(support.id) + trace_count(shadow.id), 0u);

  const wexo::testing::ChatCall answer = chat(std::nullopt, chat_body(support.id.to_string()));
  ASSERT_EQ(answer.status, 200) << answer.summary();
  // The call named the endpoint by id, but the answer names it by slug.
  EXPECT_EQ(answer.body["model"], "support");
  EXPECT_EQ(answer.body["choices"][0]["message"]["content"], "hi");
  const auto invokes = gateway.invokes();
  ASSERT_EQ(invokes.size(), 1u);
  EXPECT_EQ(invokes[0].params.agent_id, "agent-support");
  EXPECT_EQ(invokes[0].params.endpoint_id, support.id);
  EXPECT_EQ(invokes[0].params.timeout_ms, 2500u);
  // The binding's config is relayed whole, with its null and nested values and no profile fields
  // added. Its keys are written in alphabetical order above so that the texts can be compared
  // directly.
  EXPECT_EQ(json::write_json(invokes[0].params.binding), config);
  EXPECT_EQ(trace_count(shadow.id), 0u);
  // The endpoint's id is needed to find this trace: the unscoped route records no App, so
  // newest_trace() without an argument would not list it.
  const auto trace = newest_trace(support.id);
  EXPECT_EQ(trace.status, "completed");
  EXPECT_EQ(trace.endpoint_id, support.id);
  EXPECT_FALSE(trace.project_id);
  EXPECT_FALSE(trace.profile_version_id);
  EXPECT_EQ(trace.provider_key, "agent-gateway");
  EXPECT_EQ(trace.capability_kind, "chat");
  EXPECT_EQ(trace.gateway_session_id, gateway.session_id());
  const auto span = root_span(trace.id);
  EXPECT_EQ(span.status, "completed");
  // The span's model is trimmed, from " m-support " to "m-support", while the model parameters
  // below keep the stored spaces.
  EXPECT_EQ(span.model, "m-support");
  EXPECT_EQ(span.provider_key, "agent-gateway");
  ASSERT_TRUE(span.model_parameters);
  // "resourceId" is missing too, although its value is a plain string: it is not one of the
  // setting keys.
  EXPECT_EQ(json::write_json(*span.model_parameters), R"({"model":" m-support ","temperature":0.2})");
  ASSERT_TRUE(span.usage);
  EXPECT_EQ(json::write_json(*span.usage), R"({"total_tokens":3})");
  // The answer was not streamed, so no start of the completion is recorded.
  EXPECT_FALSE(span.completion_start_ms);
  EXPECT_EQ(span.attributes["endpointId"], support.id.to_string());
  EXPECT_EQ(span.attributes["agentId"], "agent-support");
  EXPECT_EQ(span.attributes["gatewayId"], "gw-endpoint");

  // By slug; the span model falls back to the binding's resourceId.
  ASSERT_EQ(chat(std::nullopt, chat_body(support.id.to_string())).status, 200);
  // Here "model" is present but a number, and that blocks the fallback: the span names no model
  // although a resourceId is there. The next endpoint has no "model" at all, so its resourceId is
  // used, trimmed to "r-slug".
  const auto by_slug = add_endpoint("by-slug", 2500, R"({"model":7,"resourceId":"r-slug"})");
  const auto by_resource = add_endpoint("by-resource", 2500, R"({"resourceId":" r-slug "})");
  ASSERT_EQ(chat(std::nullopt, chat_body("by-slug")).status, 200);
  EXPECT_FALSE(root_span(newest_trace(by_slug.id).id).model) << "a model that is not a string names none";
  ASSERT_EQ(chat(std::nullopt, chat_body("by-resource")).status, 200);
  EXPECT_EQ(root_span(newest_trace(by_resource.id).id).model, "r-slug");
}

// One resolution on both roads: an endpoint's slug ranks before another endpoint's id, and an
// endpoint is reached only through an enabled App that lists its binding. On the App's own route a
// profile of the model's name comes first; an endpoint serves when no profile does.
TEST_P(AdminEndpointChat, BothRoadsResolveEndpointsWithinTheAppsThatListThem) {
  FakeGatewaySession gateway(io_, state(), "gw-endpoint");
  const auto support = add_endpoint("support", 2500, "{}");
  // This endpoint's slug is the text of the other endpoint's id, so one model string fits both and
  // the order of the lookup decides.
  const auto shadow = add_endpoint(support.id.to_string(), 2500, "{}");
  const auto unlisted = add_endpoint("unlisted", 2500, "{}", true, "gw-endpoint", false);

  ASSERT_EQ(chat(std::nullopt, chat_body(support.id.to_string())).status, 200);
  EXPECT_EQ(gateway.invokes().back().params.endpoint_id, shadow.id) << "the slug ranks before the id";
  EXPECT_EQ(trace_count(support.id), 0u);
  EXPECT_EQ(chat(std::nullopt, chat_body("unlisted")).summary(), "404 NOT_FOUND resource not found");
  EXPECT_EQ(chat(std::nullopt, chat_body(unlisted.id.to_string())).summary(), "404 NOT_FOUND resource not found");
  EXPECT_EQ(trace_count(unlisted.id), 0u);

  // The App's route: by the endpoint's slug, id or agent, traced with the App. SQLite reads the id
  // in any form; PostgreSQL only in its own lowercase text, which is the shadow's slug here.
  std::vector<std::string> models{"support", "agent-support"};
  // The usual text of the id would find the shadow by its slug, so the id is given in its other
  // form, which fits "support" alone.
  if (GetParam() == sql::Dialect::sqlite) models.push_back(support.id.to_simple_string());
  for (const std::string& model : models) {
    SCOPED_TRACE(model);
    // Counted anew in each round, since the traces of earlier rounds stay; each call must add
    // exactly one.
    const std::size_t before = trace_count(support.id);
    const wexo::testing::ChatCall answer = chat("demo", chat_body(model));
    ASSERT_EQ(answer.status, 200) << answer.summary();
    // Whether the model was the slug, the agent or the id, the answer carries the endpoint's slug.
    EXPECT_EQ(answer.body["model"], "support");
    EXPECT_EQ(gateway.invokes().back().params.endpoint_id, support.id);
    ASSERT_EQ(trace_count(support.id), before + 1);
    // On the App's route the endpoint's trace also names the App, unlike the trace of an unscoped
    // call.
    EXPECT_EQ(newest_trace(support.id).project_id, demo_.id);
  }
  EXPECT_EQ(chat("demo", chat_body("unlisted")).summary(), "404 NOT_FOUND resource not found");
  // The endpoints' profile is a profile of the App: the profile is looked at first, and it answers.
  const std::size_t app_traces = trace_count();
  const std::size_t support_traces = trace_count(support.id);
  // The profile's gateway is on no deployment, so the profile refuses, while its endpoints, which
  // need no deployment, have just answered. The refusal therefore shows which of the two was
  // chosen.
  EXPECT_EQ(chat("demo", chat_body("endpoint-profile")).code, "AGENT_DEPLOYMENT_UNAVAILABLE");
  EXPECT_EQ(trace_count(), app_traces + 1);
  EXPECT_EQ(trace_count(support.id), support_traces) << "the profile answered, not its endpoint";
  // Disabling the App closes both roads to its endpoints; the App's own road says why.
  auto disabling = io_.run(db().pool().execute(sql::Statement::both("UPDATE projects SET enabled = FALSE")));
  ASSERT_TRUE(disabling.has_value()) << disabling.error().debug();
  // The unscoped route hides the disabled App behind the same 404 as an unknown model, while the
  // route that names the App answers 403.
  EXPECT_EQ(chat(std::nullopt, chat_body("support")).summary(), "404 NOT_FOUND resource not found");
  EXPECT_EQ(chat("demo", chat_body("support")).summary(), "403 app_disabled this App is disabled");
}

// A disabled endpoint is first shown to be unreachable by slug and by id. Then stored timeouts are
// followed to the gateway, and last endpoint_request_timeout is called directly at the edges of
// its range.
TEST_P(AdminEndpointChat, StoredTimeoutsOfZeroOrBelowMeanTheServersRequestTimeout) {
  FakeGatewaySession gateway(io_, state(), "gw-endpoint");
  const auto disabled = add_endpoint("disabled", 2500, "{}", false);
  EXPECT_EQ(chat(std::nullopt, chat_body("disabled")).summary(), "404 NOT_FOUND resource not found");
  EXPECT_EQ(chat(std::nullopt, chat_body(disabled.id.to_string())).summary(), "404 NOT_FOUND resource not found");
  // The stored timeout in milliseconds and the one the gateway must be given for it.
  struct Case {
    std::string slug;
    std::int32_t stored;
    std::uint64_t relayed;
  };
  const std::uint64_t server = static_cast<std::uint64_t>(wexo::testing::kGatewayChatServerTimeout.count());
  const std::vector<Case> cases = {{"negative", -1, server}, {"zero", 0, server}, {"short", 700, 700}};
  for (const Case& c : cases) {
    // Created with a value the schema accepts and overwritten on the next line. As 30000 is not an
    // expected result in the table, a call that used the first value would fail.
    const auto endpoint = add_endpoint(c.slug, 30000, "{}");
    store_endpoint_timeout(endpoint.id, c.stored);
  }
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    const wexo::testing::ChatCall answer = chat(std::nullopt, chat_body(c.slug));
    EXPECT_EQ(answer.status, 200) << answer.summary();
    ASSERT_TRUE(gateway.wait_for_invokes(++sent));
    EXPECT_EQ(gateway.invokes().back().params.timeout_ms, c.relayed);
  }
  // Zero and negative values give the second argument, the Server's timeout; 1 is the smallest
  // stored value that counts and gives 1 ms.
  EXPECT_EQ(endpoint_request_timeout(0, std::chrono::milliseconds(30000)), std::chrono::milliseconds(30000));
  EXPECT_EQ(endpoint_request_timeout(-1, std::chrono::milliseconds(30000)), std::chrono::milliseconds(30000));
  EXPECT_EQ(endpoint_request_timeout(1, std::chrono::milliseconds(30000)), std::chrono::milliseconds(1));
}

TEST_P(AdminEndpointChat, AnEndpointWhoseGatewayIsAbsentIsTracedUnavailable) {
  // No session is registered as "gw-absent". The endpoint itself is enabled and listed, so it is
  // found and the call fails at the gateway lookup.
  const auto lonely = add_endpoint("lonely", 2500, R"({"resourceId":"r"})", true, "gw-absent");
  EXPECT_EQ(chat(std::nullopt, chat_body("lonely")).summary(),
            "503 AGENT_GATEWAY_UNAVAILABLE agent gateway is not available");
  const auto trace = newest_trace(lonely.id);
  EXPECT_EQ(trace.status, "unavailable");
  // With no session found there is none to record, but the call is still traced to the endpoint.
  EXPECT_FALSE(trace.gateway_session_id);
  EXPECT_EQ(root_span(trace.id).status, "failed");
}

TEST_P(AdminEndpointChat, AFailedSpanWriteAfterTheGatewayAnsweredStillAnswers) {
  FakeGatewaySession gateway(io_, state(), "gw-endpoint");
  const auto support = add_endpoint("support", 2500, "{}");
  // Set after the endpoint is stored and before the call. Updates of spans fail from here on,
  // while inserting them still works, so the call can open its span but not close it.
  refuse_span_updates();
  const wexo::testing::ChatCall answer = chat(std::nullopt, chat_body("support"));
  ASSERT_EQ(answer.status, 200) << answer.summary();
  EXPECT_EQ(answer.body["choices"][0]["message"]["content"], "fake gateway reply");
  const auto trace = newest_trace(support.id);
  EXPECT_EQ(trace.status, "completed");
  // The span keeps the status it was inserted with, while the trace, whose update is not refused,
  // is completed.
  EXPECT_EQ(root_span(trace.id).status, "pending");
}

// Runs the suite's tests once per dialect. The derived suite needs a line of its own, because
// gtest does not pass an instantiation on to a derived fixture.
WEXO_GATEWAY_CHAT_DIALECTS(GatewayChatTargets);
WEXO_GATEWAY_CHAT_DIALECTS(AdminEndpointChat);

}  // namespace gateway_chat_targets_test
}  // namespace wexo::server::api
