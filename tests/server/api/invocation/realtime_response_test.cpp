// One assistant turn of a realtime session, in process on both dialects: the profile's "realtime"
// capability through an OpenAI-compatible connection (the mock server) or a fake gateway session,
// the trace and span it leaves, its timeouts and failures, and the realtime event senders.
#include "server/api/invocation/realtime_response.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "common/json/writer.hpp"
#include "server/api/invocation/chat_invocation.hpp"
#include "server/db/release_rows.hpp"
#include "server/websocket/realtime_events.hpp"
#include "tests/server/api/invocation/gateway_chat_fixture.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/running_server.hpp"

namespace wexo::server::api {
namespace realtime_response_test {

using wexo::testing::ChatProfileSpec;
using wexo::testing::FakeGatewayReply;
using wexo::testing::FakeGatewaySession;
using wexo::testing::json_text;
using wexo::testing::MockRoute;

// Used on both sides and has to match: SetUp puts it in the server config, and the HTTP test
// passes it to add_provider_connection when it stores the connection.
constexpr std::string_view kProviderSecret = "realtime-provider-secret-0123456789";
// Applied with regex_match, so the whole id must fit: the prefix and then exactly 32 lowercase hex
// digits. A dashed or uppercase UUID fails.
const std::regex kEventId("event-[0-9a-f]{32}");

// One user item for each text, in the given order. An empty list gives an empty conversation,
// which a turn refuses.
std::vector<Json> conversation(std::initializer_list<std::string_view> texts) {
  std::vector<Json> items;
  for (std::string_view text : texts) {
    Json item = Json::object();
    item["content"] = std::string(text);
    item["role"] = "user";
    items.push_back(std::move(item));
  }
  return items;
}

// The smallest answer that holds a string at /choices/0/message/content, the place the reply text
// is read from. The content is assigned after parsing, so quotes or backslashes in it need no
// escaping.
Json chat_answer(std::string_view content) {
  Json answer = json_text(R"({"choices":[{"message":{"role":"assistant"}}]})");
  answer["choices"][0]["message"]["content"] = std::string(content);
  return answer;
}

// The event with its random id replaced by "ID", after checking the id's form.
std::string with_id_masked(Json event) {
  // The check below is an EXPECT because ASSERT works only in functions returning void. A
  // malformed id is reported and the comparison still goes on. The event is taken by value, so
  // masking leaves the caller's copy alone.
  const std::string id = event["event_id"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, kEventId)) << id;
  event["event_id"] = "ID";
  return json::write_json(event);
}

// Runs turns on a second AppState that differs from the fixture's own in its config. Fake gateways
// register through state() while turns run on rt(), so both states must reach the same gateways.
// Copying the state and swapping just the config pointer keeps it that way.
class RealtimeResponseTest : public wexo::testing::GatewayChatFixture {
 protected:
  void SetUp() override {
    GatewayChatFixture::SetUp();
    // A fatal failure or a skip in the base SetUp returns from that function alone, so it has to
    // be checked here before state() is read.
    if (HasFatalFailure() || IsSkipped()) return;
    // The same state with a provider secret key, so the App can hold a provider connection.
    ServerConfig config = *state().config;
    config.provider_secret_key = std::string(kProviderSecret);
    realtime_state_.emplace(state());
    // The config sits behind a pointer to const, so the key is set on a copy of the struct and the
    // pointer is replaced. The config behind state() stays as it was.
    realtime_state_->config = std::make_shared<const ServerConfig>(std::move(config));
  }

  // Dereferences the optional unchecked, so it may be called only after SetUp has run to its end.
  const AppState& rt() { return *realtime_state_; }

  // Built in memory and not inserted here; turn hands the row straight to the code under test.
  // Each call draws a new id, and that id decides which profile version a session lands on when a
  // rollout is split.
  db::RealtimeSessionRow session_for(const Uuid& profile_id) {
    return db::RealtimeSessionRow{.id = Uuid::new_v4(),
                                  .project_id = demo_.id,
                                  .profile_id = profile_id,
                                  .api_key_id = std::nullopt,
                                  .expires_at = {},
                                  .created_at = {}};
  }
  // Blocks until the coroutine has finished. The id passed as text is the value that the HTTP test
  // finds again as the trace's selection key and as the "user" field of the provider request.
  Result<RealtimeResponse, ApiError> turn(const db::RealtimeSessionRow& session, const std::vector<Json>& items) {
    return io_.run(generate_realtime_response(rt(), session, session.id.to_string(), "demo", items));
  }
  // An unexpected reply comes back as "succeeded: ...", so the caller's comparison fails and shows
  // the text instead of reading an error that isn't there.
  std::string failure(const db::RealtimeSessionRow& session, const std::vector<Json>& items) {
    auto outcome = turn(session, items);
    if (outcome) return "succeeded: " + outcome->text;
    return outcome.error().body_message();
  }
  // The spec is a copy, so forcing the kind doesn't reach the caller's. The version id is dropped
  // here; the rollout test needs it and therefore calls add_chat_profile itself.
  Uuid add_realtime_profile(ChatProfileSpec spec) {
    spec.kind = "realtime";
    return wexo::testing::add_chat_profile(io_, db(), demo_.id, spec).profile_id;
  }
  // The provider type chooses the road a turn takes, while provider_key stays "openclaw" for each
  // type. The resource id comes out again as the agent_id of the relayed call.
  static ChatProfileSpec gateway_spec(std::string slug, std::string provider_type, std::string gateway) {
    ChatProfileSpec spec;
    spec.slug = std::move(slug);
    // Reads spec.slug because the parameter slug has already been moved from.
    spec.name = "Voice " + spec.slug;
    spec.provider_type = std::move(provider_type);
    spec.provider_key = "openclaw";
    spec.resource_id = std::string("agent-main");
    spec.config = Json::object();
    spec.config["gatewayId"] = std::move(gateway);
    return spec;
  }

  // Optional because it can be filled only once the base SetUp has made the state it copies.
  std::optional<AppState> realtime_state_;
};

TEST_P(RealtimeResponseTest, AnEmptyConversationFailsBeforeAnythingIsWritten) {
  // Gateway gw-1 is neither assigned nor connected. Getting the conversation error, not a gateway
  // error, shows that the items are checked first.
  const Uuid profile = add_realtime_profile(gateway_spec("voice", "openclaw", "gw-1"));
  auto outcome = turn(session_for(profile), {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(failed(outcome.error()).summary(),
            "400 INVALID_REQUEST a conversation item is required before response.create");
  EXPECT_EQ(with_id_masked(realtime_error_event("response_failed", outcome.error().body_message())),
            R"({"error":{"code":"response_failed","message":"a conversation item is required before response.create",)"
            R"("type":"invalid_request_error"},"event_id":"ID","type":"error"})");
  // No trace row at all, unlike the later failures, which each leave a trace with a status.
  EXPECT_EQ(trace_count(), 0u);
}

TEST_P(RealtimeResponseTest, AnHttpTurnRecordsOnlySizesAndTheProvidersUsage) {
  wexo::testing::MockOpenAiServer mock(io_.executor());
  // The connection name "mock" is what the trace later reports as its provider key.
  wexo::testing::add_provider_connection(io_, db(), "demo", "mock", "openai-compatible", mock.base_url() + "/v1",
                                         std::string(kProviderSecret));
  ChatProfileSpec spec;
  spec.slug = "voice";
  // Of these settings just temperature reaches the span's model parameters. The null maxTokens,
  // the object responseFormat, the array topP and the unrelated gatewayId are all left out there,
  // without failing the turn.
  spec.config = json_text(
      R"({"temperature":0.3,"gatewayId":"ignored","maxTokens":null,"responseFormat":{"type":"text"},"topP":[1]})");
  const Uuid profile = add_realtime_profile(spec);
  // Compared character for character with the span's usage at the end, so its keys are in the
  // alphabetical order that write_json produces. The nested "extra" shows that members nobody
  // interprets are kept.
  const std::string usage = R"({"completion_tokens":1,"extra":{"kept":[1,2]},"prompt_tokens":9,"total_tokens":10})";
  mock.script(MockRoute::chat_completions,
              {.body = R"({"choices":[{"message":{"role":"assistant","content":"ok"}}],"usage":)" + usage + "}"});
  // The content is an array, so there is no string to take as the reply. The é takes two bytes in
  // UTF-8, which makes the size in bytes differ from the number of characters. There is no usage
  // member either.
  const std::string odd = R"({"choices":[{"message":{"content":["é"],"role":"assistant"}}],"id":"c-1"})";
  // Both answers are scripted up front and used in order: the first turn gets "ok", the second
  // gets this one.
  mock.script(MockRoute::chat_completions, {.body = odd});

  const db::RealtimeSessionRow session = session_for(profile);
  const auto items = conversation({"hello", "and more"});
  auto first = turn(session, items);
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(first->text, "ok");
  EXPECT_TRUE(std::regex_match(first->id, std::regex("resp-[0-9a-f]{32}"))) << first->id;

  const auto sent = mock.requests_to(MockRoute::chat_completions);
  // Must hold before sent[0] is read. It also shows that one turn makes one provider call.
  ASSERT_EQ(sent.size(), 1u);
  const Json body = json_text(sent[0].body);
  EXPECT_EQ(json::write_json(body["messages"]),
            R"([{"content":"hello","role":"user"},{"content":"and more","role":"user"}])");
  EXPECT_EQ(body["user"], session.id.to_string());
  EXPECT_EQ(body["stream"], false);

  std::set<Uuid> seen;  // traces a millisecond apart share their time
  const auto trace = unseen_trace(seen);
  EXPECT_EQ(trace.status, "completed");
  EXPECT_EQ(trace.operation, "realtime.response");
  EXPECT_EQ(trace.capability_kind, "realtime");
  EXPECT_EQ(trace.provider_key, "mock");
  EXPECT_EQ(trace.selection_key, session.id.to_string());
  EXPECT_EQ(trace.profile_id, profile);
  EXPECT_FALSE(trace.endpoint_id);
  EXPECT_FALSE(trace.gateway_session_id);
  // A count stands in for the conversation: the texts "hello" and "and more" don't appear in the
  // trace, nor in the span's input summary below.
  EXPECT_EQ(json::write_json(trace.request), R"({"messageCount":2})");
  ASSERT_TRUE(trace.response);
  // Two, for the two bytes of "ok".
  EXPECT_EQ(json::write_json(*trace.response), R"({"characters":2})");
  const auto span = root_span(trace.id);
  // The root span's id is the trace's request id, so either one leads to the other.
  EXPECT_EQ(span.id, trace.request_id);
  EXPECT_EQ(span.name, "realtime.response");
  EXPECT_EQ(span.status, "completed");
  EXPECT_EQ(span.model, "gpt-test");
  EXPECT_EQ(span.capability_kind, "realtime");
  // All four are optional and are dereferenced below, so a missing one has to stop the test here.
  ASSERT_TRUE(span.model_parameters && span.input_summary && span.output_summary && span.usage);
  EXPECT_EQ(json::write_json(*span.model_parameters), R"({"temperature":0.3})");
  EXPECT_EQ(json::write_json(*span.input_summary), R"({"messageCount":2})");
  EXPECT_EQ(json::write_json(*span.output_summary), R"({"characters":2})");
  EXPECT_EQ(json::write_json(*span.usage), usage);
  EXPECT_EQ(json::write_json(span.attributes), "{}");

  // No string at /choices/0/message/content: the whole answer is the reply; its size counts bytes.
  auto second = turn(session, conversation({"again"}));
  ASSERT_TRUE(second) << second.error().debug();
  EXPECT_EQ(second->text, odd);
  EXPECT_NE(second->id, first->id);
  const auto later = unseen_trace(seen);
  ASSERT_TRUE(later.response);
  EXPECT_EQ(json::write_json(*later.response), R"({"characters":)" + std::to_string(second->text.size()) + "}");
  // The second answer carried no usage, and the span leaves it unset rather than recording zeros.
  EXPECT_FALSE(root_span(later.id).usage);
}

TEST_P(RealtimeResponseTest, TheReplyTextIsTheFirstChoicesStringContentElseTheWholeAnswer) {
  struct Case {
    std::string output;
    std::string text;
  };
  // The second case passes because the path step "0" also matches an object member of that name.
  // The number 7 and the empty choices have no string to offer, so the whole answer is written out
  // as JSON. For the same reason the bare string "plain" comes back with its quotes.
  const std::vector<Case> cases = {
      {R"({"choices":[{"message":{"content":"hi"}},{"message":{"content":"no"}}]})", "hi"},
      {R"({"choices":{"0":{"message":{"content":"keyed"}}}})", "keyed"},
      {R"({"choices":[{"message":{"content":7}}]})", R"({"choices":[{"message":{"content":7}}]})"},
      {R"({"choices":[]})", R"({"choices":[]})"},
      {R"("plain")", R"("plain")"},
  };
  for (const Case& c : cases) EXPECT_EQ(realtime_reply_text(json_text(c.output)), c.text) << c.output;
}

TEST_P(RealtimeResponseTest, TheProfilesRequestTimeoutIsClampedAndAnOddOneIgnored) {
  std::set<Uuid> seen;  // traces of one millisecond share their time: each check takes the new one
  FakeGatewaySession gateway(io_, state(), "gw-runtime", {}, FakeGatewayReply::output(chat_answer("from the gateway")));
  // The flag allows remote invocation on the deployment. The wexo-runtime type is refused without
  // it, before any timeout matters.
  assign_gateway("gw-runtime", true);
  struct Case {
    std::string slug;
    std::string runtime;
    std::uint64_t relayed_ms;
  };
  // Compared with relayed_ms, so the count has to be in milliseconds. It is the fallback for
  // values that are not usable as a timeout.
  const std::uint64_t server = static_cast<std::uint64_t>(wexo::testing::kGatewayChatServerTimeout.count());
  // Whole numbers are clamped to 500..120000: 100 becomes 500, 200000 becomes 120000 and 2500
  // passes through. The negative -5 is not raised to 500; like 1.5 and the string "900" it is
  // ignored, and the server's timeout applies.
  const std::vector<Case> cases = {
      {"short", R"({"requestTimeoutMs":100})", 500},       {"long", R"({"requestTimeoutMs":200000})", 120000},
      {"plain", R"({"requestTimeoutMs":2500})", 2500},     {"negative", R"({"requestTimeoutMs":-5})", server},
      {"fraction", R"({"requestTimeoutMs":1.5})", server}, {"text", R"({"requestTimeoutMs":"900"})", server}};
  // Counts across all cases, because one gateway session serves the whole loop and keeps its
  // earlier invokes. Waiting for the nth invoke makes back() the one of this case.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    ChatProfileSpec spec = gateway_spec(c.slug, "wexo-runtime", "gw-runtime");
    spec.runtime = json_text(c.runtime);
    const Uuid profile = add_realtime_profile(spec);
    const db::RealtimeSessionRow session = session_for(profile);
    auto outcome = turn(session, conversation({"hi"}));
    ASSERT_TRUE(outcome) << outcome.error().debug();
    EXPECT_EQ(outcome->text, "from the gateway");
    ASSERT_TRUE(gateway.wait_for_invokes(++sent));
    const wexo::testing::RelayedInvoke invoke = gateway.invokes().back();
    EXPECT_EQ(invoke.params.timeout_ms, c.relayed_ms);
    const auto trace = unseen_trace(seen);
    EXPECT_EQ(trace.status, "completed");
    EXPECT_EQ(invoke.request_id, trace.request_id);
    // The relay addresses the capability: its id in the endpoint and binding slots.
    EXPECT_EQ(invoke.params.profile_id, profile);
    // Equality is as far as this can go: add_realtime_profile returns the profile's id, not the
    // capability's.
    EXPECT_EQ(invoke.params.endpoint_id, invoke.params.binding_id);
    EXPECT_EQ(invoke.params.agent_id, "agent-main");
    // The model sent to the gateway is the profile's slug, and the user is the session's id.
    EXPECT_EQ(json::write_json(invoke.params.input), R"({"messages":[{"content":"hi","role":"user"}],"model":")" +
                                                         c.slug + R"(","stream":false,"user":")" +
                                                         session.id.to_string() + R"("})");
    EXPECT_EQ(root_span(trace.id).status, "completed");
  }
}

TEST_P(RealtimeResponseTest, ACompletionStartMustBeANonNegativeInteger) {
  struct Case {
    std::string metadata;
    std::optional<std::int64_t> start;
  };
  // Zero is the lowest value accepted. The last number is 2^64 - 1: it is an integer and not
  // negative, but it doesn't fit in int64, where a plain cast would turn it into -1. It is dropped
  // like the wrong types.
  const std::vector<Case> cases = {{R"({"completionStartMs":12})", 12},
                                   {R"({"completionStartMs":0})", 0},
                                   {R"({"completionStartMs":-1})", std::nullopt},
                                   {R"({"completionStartMs":12.5})", std::nullopt},
                                   {R"({"completionStartMs":"12"})", std::nullopt},
                                   {R"({"completionStartMs":18446744073709551615})", std::nullopt},
                                   {R"({})", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(completion_start_of(json_text(c.metadata)), c.start) << c.metadata;
}

TEST_P(RealtimeResponseTest, EachProviderTypeTakesItsRoadOrIsRefused) {
  std::set<Uuid> seen;  // traces of one millisecond share their time: each check takes the new one
  FakeGatewaySession claw(io_, state(), "gw-claw", {}, FakeGatewayReply::output(chat_answer("claw")));
  // Has no scripted reply because no call should arrive; its list of invokes is checked to be
  // empty below.
  FakeGatewaySession runtime(io_, state(), "gw-runtime");
  assign_gateway("gw-claw", false);
  assign_gateway("gw-runtime", false);  // no remote invocation on its deployment
  const auto items = conversation({"hi"});

  const Uuid outside = add_realtime_profile(gateway_spec("outside", "wexo-runtime", "gw-runtime"));
  EXPECT_EQ(
      failure(session_for(outside), items),
      "the agent is not assigned to a deployment that allows remote invocation; turn on "
      "Allow remote invocation (remoteInvocationEnabled) in the settings of the deployment that holds its gateway");
  {
    const auto trace = unseen_trace(seen);
    // The trace names the reason while its root span says just "failed"; the span's status is the
    // coarser of the two.
    EXPECT_EQ(trace.status, "unavailable");
    EXPECT_EQ(root_span(trace.id).status, "failed");
  }
  EXPECT_TRUE(runtime.invokes().empty());

  // Points at gw-claw, which is connected, so the provider type is the one thing that can make
  // this turn fail.
  ChatProfileSpec unknown = gateway_spec("unknown", "llama-cpp", "gw-claw");
  EXPECT_EQ(failure(session_for(add_realtime_profile(unknown)), items),
            "provider type llama-cpp does not support chat");
  {
    const auto trace = unseen_trace(seen);
    EXPECT_EQ(trace.status, "failed");
    EXPECT_EQ(trace.error, "provider type llama-cpp does not support chat");
    const auto span = root_span(trace.id);
    EXPECT_EQ(span.status, "failed");
    EXPECT_EQ(span.error, trace.error);
  }
  ChatProfileSpec no_gateway = gateway_spec("no-gateway", "openclaw", "x");
  // Drops the gatewayId that gateway_spec filled in, so the "x" above is never used.
  no_gateway.config = Json::object();
  EXPECT_EQ(failure(session_for(add_realtime_profile(no_gateway)), items), "Gateway capability is missing gatewayId");
  // Passing seen matters as much as the status: it takes this trace out of the running, so the
  // loop below doesn't pick it up as its own.
  EXPECT_EQ(unseen_trace(seen).status, "failed");

  // OpenClaw skips the remote-invocation check; an unmanaged source lays the persona first.
  struct Case {
    std::string slug;
    std::string source;
    bool persona_first;
  };
  // A source without the flag behaves as managed: {} sends the user's message alone, and so does
  // true. Just an explicit false puts the system prompt in front.
  const std::vector<Case> cases = {{"unmanaged", R"({"managed":false})", true},
                                   {"managed", R"({"managed":true})", false},
                                   {"absent", R"({})", false}};
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    ChatProfileSpec spec = gateway_spec(c.slug, "openclaw", "gw-claw");
    spec.persona = json_text(R"({"systemPrompt":"Be brief."})");
    spec.source = json_text(c.source);
    auto outcome = turn(session_for(add_realtime_profile(spec)), items);
    ASSERT_TRUE(outcome) << outcome.error().debug();
    EXPECT_EQ(outcome->text, "claw");
    ASSERT_TRUE(claw.wait_for_invokes(++sent));
    // Looks at what the gateway received, since the scripted reply is "claw" whatever messages are
    // sent.
    const std::string messages = json::write_json(claw.invokes().back().params.input["messages"]);
    EXPECT_EQ(messages, c.persona_first ? R"([{"content":"Be brief.","role":"system"},{"content":"hi","role":"user"}])"
                                        : R"([{"content":"hi","role":"user"}])");
    EXPECT_EQ(unseen_trace(seen).status, "completed");
  }
}

TEST_P(RealtimeResponseTest, GatewayFailuresAreTracedWithTheirStatus) {
  // Nothing reads this again; the local keeps the returned value alive until the test ends.
  auto busy_queue = wexo::testing::register_busy_gateway(io_, state(), "gw-busy");
  FakeGatewaySession silent(io_, state(), "gw-silent", {}, FakeGatewayReply::silence());
  // All three are assigned with remote invocation allowed, so no turn stops at that refusal. No
  // session is ever opened for gw-absent, which is what makes it unavailable.
  for (const char* gateway : {"gw-absent", "gw-busy", "gw-silent"}) assign_gateway(gateway, true);
  struct Case {
    std::string gateway;
    std::string message;
    std::string status;
  };
  // Three gateway failures with three trace statuses, while the root span is "failed" in each. The
  // message is the same in the error and in the trace.
  const std::vector<Case> cases = {{"gw-absent", "agent gateway is not available", "unavailable"},
                                   {"gw-busy", "agent gateway is busy", "rejected"},
                                   {"gw-silent", "agent request timed out", "timed_out"}};
  std::set<Uuid> seen;  // traces a millisecond apart share their time
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gateway);
    ChatProfileSpec spec = gateway_spec(c.gateway, "wexo-runtime", c.gateway);
    // 500 is the lowest value the clamp lets through, so the silent gateway costs about half a
    // second instead of the server's full timeout.
    spec.runtime = json_text(R"({"requestTimeoutMs":500})");
    EXPECT_EQ(failure(session_for(add_realtime_profile(spec)), conversation({"hi"})), c.message);
    const auto trace = unseen_trace(seen);
    EXPECT_EQ(trace.status, c.status);
    EXPECT_EQ(trace.error, c.message);
    EXPECT_EQ(root_span(trace.id).status, "failed");
  }
}

TEST_P(RealtimeResponseTest, EveryTurnOfOneSessionRunsTheSameVersion) {
  FakeGatewaySession gateway(io_, state(), "gw-claw", {}, FakeGatewayReply::output(chat_answer("ok")));
  assign_gateway("gw-claw", false);
  ChatProfileSpec spec = gateway_spec("split", "openclaw", "gw-claw");
  // Set by hand because this test calls add_chat_profile directly, to keep the id of the first
  // version for the rollout.
  spec.kind = "realtime";
  const auto first = wexo::testing::add_chat_profile(io_, db(), demo_.id, spec);
  const auto second = wexo::testing::add_profile_version(io_, db(), first.profile_id, spec);
  // The weights add up to 10000, so the versions take 40% and 60% of the sessions.
  auto rolled = io_.run(db().set_profile_rollout(first.profile_id, {{first.id, 4000}, {second.id, 6000}}));
  ASSERT_TRUE(rolled) << rolled.error().debug();

  // Two sessions whose ids fall on different versions, found by asking the resolution itself.
  std::map<Uuid, db::RealtimeSessionRow> by_version;  // version id -> a session landing on it
  // Each try has a new random session id. With these shares, 200 tries that all land on one
  // version have a chance of about 0.6^200, so the limit serves to end the loop if the split
  // doesn't work.
  for (int tries = 0; tries < 200 && by_version.size() < 2; ++tries) {
    const db::RealtimeSessionRow session = session_for(first.profile_id);
    // Asks with the same kind and the same session id text that a turn uses; otherwise the version
    // found here could differ from the one the turn runs.
    auto resolved = io_.run(db().resolve_invocation_profile(demo_.id, first.profile_id.to_string(), std::nullopt,
                                                            "realtime", session.id.to_string()));
    ASSERT_TRUE(resolved) << resolved.error().debug();
    // emplace leaves an existing entry alone, so the first session found for a version is the one
    // that stays.
    by_version.emplace(resolved->profile_version_id, session);
  }
  ASSERT_EQ(by_version.size(), 2u);
  std::set<Uuid> seen;  // turns a millisecond apart share their time, so "newest" cannot pick the last one
  for (const auto& [version, session] : by_version) {
    // Three turns for each session, so a version drawn anew on every turn would show: it would
    // match all six times with a chance of 0.4^3 * 0.6^3, about 1.4%.
    for (int n = 0; n < 3; ++n) {
      auto outcome = turn(session, conversation({"turn"}));
      ASSERT_TRUE(outcome) << outcome.error().debug();
      EXPECT_EQ(unseen_trace(seen).profile_version_id, version);
    }
  }
}

TEST_P(RealtimeResponseTest, AFailedSpanWriteAfterTheAnswerStillReturnsTheReply) {
  FakeGatewaySession gateway(io_, state(), "gw-claw", {}, FakeGatewayReply::output(chat_answer("kept")));
  assign_gateway("gw-claw", false);
  const Uuid profile = add_realtime_profile(gateway_spec("voice", "openclaw", "gw-claw"));
  // Called after the setup and right before the turn. Updates are refused but inserts are not: the
  // root span still gets its row and stays "pending", while the trace is completed.
  refuse_span_updates();
  auto outcome = turn(session_for(profile), conversation({"hi"}));
  ASSERT_TRUE(outcome) << outcome.error().debug();
  EXPECT_EQ(outcome->text, "kept");
  // One turn means one trace here, so the newest is certain to be the right one.
  const auto trace = newest_trace();
  EXPECT_EQ(trace.status, "completed");
  ASSERT_TRUE(trace.response);
  EXPECT_EQ(json::write_json(*trace.response), R"({"characters":4})");
  EXPECT_EQ(root_span(trace.id).status, "pending");
}

// TEST_P bodies run only once they are instantiated; this runs each of them on both database
// dialects.
WEXO_GATEWAY_CHAT_DIALECTS(RealtimeResponseTest);

TEST(RealtimeEvents, TheSendersWriteOneTextFrameAndReportAClosedSocket) {
  wexo::testing::TestIo io;
  // A promise can be moved but not copied, so it is shared for the handler's lambda to stay
  // copyable. Shared ownership also keeps it alive if an ASSERT ends the test while the handler is
  // still running.
  auto sent = std::make_shared<std::promise<std::pair<bool, bool>>>();
  auto after_close = std::make_shared<std::promise<std::pair<bool, bool>>>();
  auto running = wexo::testing::start_server(io, [&](net::HttpRequest) -> asio::awaitable<net::HttpResponse> {
    co_return net::accept_websocket([sent, after_close](net::WebSocket socket) -> asio::awaitable<void> {
      // Written with "type" before "session" and "b" before "a", so the sorted frame the client
      // expects can't be a mere echo of this text.
      const Json event = json_text(R"({"type":"session.updated","session":{"b":1,"a":[true]}})");
      const bool plain = co_await send_realtime_event(socket, event);
      const bool error = co_await send_realtime_error_event(socket, "response_failed", "agent request timed out");
      sent->set_value({plain, error});
      // Reads until the client's close arrives or the receive fails. The late sends have to come
      // after that, since on an open socket they would succeed.
      for (;;) {
        auto message = co_await socket.receive();
        if (!message || message->kind == net::WebSocketMessage::Kind::close) break;
      }
      const bool late_plain = co_await send_realtime_event(socket, event);
      const bool late_error = co_await send_realtime_error_event(socket, "x", "y");
      after_close->set_value({late_plain, late_error});
    });
  });
  auto connected = io.run(net::connect_websocket("ws://" + running.server.local_address().to_string() + "/"));
  ASSERT_TRUE(connected.has_value()) << connected.error().message;
  net::WebSocket client = *connected;
  auto first = io.run(client.receive());
  ASSERT_TRUE(first) << first.error().message;
  // Compares the whole message, so the event has to arrive as a single text frame with nothing
  // added to it.
  EXPECT_EQ(*first, net::WebSocketMessage::text(R"({"session":{"a":[true],"b":1},"type":"session.updated"})"));
  auto second = io.run(client.receive());
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_EQ(second->kind, net::WebSocketMessage::Kind::text);
  EXPECT_EQ(with_id_masked(json_text(second->data)),
            R"({"error":{"code":"response_failed","message":"agent request timed out","type":"invalid_request_error"},)"
            R"("event_id":"ID","type":"error"})");
  // Searches the raw frame, since the check above parses it and replaces the id before comparing.
  EXPECT_TRUE(second->data.find(R"("event_id":"event-)") != std::string::npos);
  auto results = sent->get_future();
  // Waits with a limit, so a handler that gets stuck fails the test instead of hanging it in
  // get().
  ASSERT_EQ(results.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(results.get(), std::make_pair(true, true));

  // Lets the handler out of its receive loop. It comes after the first results are read, because
  // the second promise is set only once the close has been seen.
  ASSERT_TRUE(io.run(client.close()));
  auto late = after_close->get_future();
  ASSERT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(late.get(), std::make_pair(false, false));
  // Two events of the same type still get different ids.
  EXPECT_NE(realtime_event("x")["event_id"], realtime_event("x")["event_id"]);
}

}  // namespace realtime_response_test
}  // namespace wexo::server::api
