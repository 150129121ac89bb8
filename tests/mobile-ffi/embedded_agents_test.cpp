// The in-app gateway's side of the embedded runtime, in process: how an invocation from the Server
// finds its runtime endpoint, how the provider runs it (time limit, output, outbox, observers), and
// the descriptors and model table announced from the manifest.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "mobile-ffi/boundary/embedded_agents.hpp"
#include "tests/support/run_async.hpp"

namespace wexo::testing {
namespace embedded_agents_test {

using mobile_ffi::EmbeddedRuntimeAgentProvider;
using mobile_ffi::resolve_embedded_invocation;

// Unwraps the reader's result without a check, so it suits only text known to be valid JSON, such
// as the literals in these tests.
Json parsed(std::string_view text) { return json::read_json(text).value(); }

// Selects the branch taken in ScriptedProvider::invoke. echo has no test of its own there: it is
// what remains after hang and binary are ruled out, so a new value without its own branch would
// echo as well.
enum class Answer { echo, binary, hang };

// Answers with its input, with the bytes 1, 2, 255, or never (until its wait is cancelled).
class ScriptedProvider final : public runtime::CapabilityProvider {
 public:
  explicit ScriptedProvider(Answer answer) : answer_(answer) {}
  // Accepts any capability, so no outcome in these tests depends on the provider refusing one.
  bool supports_capability(std::string_view) const override { return true; }
  boost::asio::awaitable<runtime::ProviderOutcome> invoke(runtime::ProviderRequest request,
                                                          runtime::InvocationCancellation) override {
    if (answer_ == Answer::hang) {
      // The timer lives in the coroutine frame and waits an hour, far beyond the 20 ms and 5 ms
      // limits used below. Cancelling the wait makes the co_await throw, so a cancelled run leaves
      // here and does not reach the responses further down.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    // 255 does not fit a signed byte and is not valid UTF-8, so a conversion that treated the
    // bytes as signed numbers or as text would show up in the BinaryOutput test.
    if (answer_ == Answer::binary) {
      co_return runtime::ProviderResponse{runtime::InvocationData(runtime::InvocationBinary{Bytes{1, 2, 255}}),
                                          Json::object(), std::nullopt};
    }
    co_return runtime::ProviderResponse{std::move(request.data), Json::object(), std::nullopt};
  }

 private:
  Answer answer_;
};

// Builds one agent for each way of choosing an endpoint: solo has one endpoint, multi has two,
// named has two of which one bears the agent's own name, lonely has none, and alien sits on the
// second provider. The agent ghost in the cases below is deliberately absent here.
runtime::RuntimeApplication routing_runtime() {
  auto runtime = runtime::RuntimeApplication::create("p").value();
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot be used
  // in a function that returns the runtime.
  EXPECT_TRUE(runtime.register_provider("prov", std::make_shared<ScriptedProvider>(Answer::echo)).has_value());
  EXPECT_TRUE(runtime.register_provider("prov2", std::make_shared<ScriptedProvider>(Answer::echo)).has_value());
  // The same string serves as id and display name. The third field names a provider registered
  // above, just as the endpoints further down name agents registered here, so the three groups
  // stay in this order.
  for (const char* agent : {"solo", "multi", "named", "lonely", "other"}) {
    EXPECT_TRUE(runtime.register_agent({agent, agent, "prov", {"chat"}, Json::object()}).has_value());
  }
  EXPECT_TRUE(runtime.register_agent({"alien", "alien", "prov2", {"chat"}, Json::object()}).has_value());
  // Each pair is the endpoint name, then the agent that owns it. The entry x gives named a second
  // endpoint; without it that agent would be resolved as one with a single endpoint, and the match
  // by name would go untested.
  const std::pair<const char*, const char*> endpoints[] = {{"only", "solo"},  {"alpha", "multi"},
                                                           {"beta", "multi"}, {"named", "named"},
                                                           {"x", "named"},    {"foreign", "other"}};
  for (const auto& [name, agent] : endpoints) {
    EXPECT_TRUE(runtime.register_endpoint({name, agent, "chat", 30000}).has_value());
  }
  return runtime;
}

TEST(EmbeddedAgentRouting, ChoosesTheEndpointAndSession) {
  const runtime::RuntimeApplication runtime = routing_runtime();
  const Json input = parsed(R"({"messages":[1]})");
  // With an empty binding, the agent's single endpoint is taken without being named, the session
  // id falls back to a fixed default, and the metadata holds just the source marker.
  auto solo = resolve_embedded_invocation(runtime, "prov", "solo", Json::object(), input);
  ASSERT_TRUE(solo.has_value()) << solo.error();
  EXPECT_EQ(solo->endpoint, "only");
  EXPECT_EQ(solo->session_id, "gateway-session");
  EXPECT_EQ(json::write_json(solo->metadata), R"({"source":"agent-gateway"})");
  EXPECT_EQ(solo->data, runtime::InvocationData(runtime::InvocationJson{input}));

  constexpr std::string_view kMultiple = "the embedded agent has multiple endpoints; set binding.runtimeEndpoint";
  struct Case {
    const char* agent;
    const char* binding;
    // Holds either the expected endpoint name or the expected error text. One column is enough
    // because no endpoint name in the table equals an error text.
    std::string_view endpoint_or_error;
  };
  // A string in runtimeEndpoint is trimmed and wins over source.runtimeEndpoint: "\tbeta\n" beside
  // a nested alpha gives beta. The nested value counts only when the outer key is absent: with 5
  // or null outside, alpha is ignored and multi is ambiguous. A blank or non-string value means no
  // choice, so solo still resolves to only. A chosen name must belong to the agent: foreign exists
  // but is owned by other, nowhere does not exist, and both give the same error.
  const Case cases[] = {
      {"multi", "{}", kMultiple},
      {"multi", "null", kMultiple},
      {"named", "{}", "named"},
      {"multi", R"({"runtimeEndpoint":" beta "})", "beta"},
      {"multi", R"({"runtimeEndpoint":"\tbeta\n","source":{"runtimeEndpoint":"alpha"}})", "beta"},
      {"multi", R"({"source":{"runtimeEndpoint":"alpha"}})", "alpha"},
      {"multi", R"({"runtimeEndpoint":5,"source":{"runtimeEndpoint":"alpha"}})", kMultiple},
      {"multi", R"({"runtimeEndpoint":null,"source":{"runtimeEndpoint":"alpha"}})", kMultiple},
      {"multi", R"({"runtimeEndpoint":"   "})", kMultiple},
      {"solo", R"({"runtimeEndpoint":5})", "only"},
      {"multi", R"({"runtimeEndpoint":"foreign"})",
       "the configured embedded runtime endpoint does not belong to this agent"},
      {"solo", R"({"runtimeEndpoint":"nowhere"})",
       "the configured embedded runtime endpoint does not belong to this agent"},
      {"lonely", "{}", "the embedded agent has no runtime endpoint"},
      {"ghost", "{}", "the embedded agent is not registered"},
      {"alien", "{}", "the embedded agent belongs to another provider"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_embedded_invocation(runtime, "prov", c.agent, parsed(c.binding), input);
    // Folds success and failure into one string, so a case that wrongly succeeds prints the
    // endpoint it chose, and one that wrongly fails prints its error.
    const std::string got = resolved ? resolved->endpoint : resolved.error();
    EXPECT_EQ(got, c.endpoint_or_error) << c.agent << " " << c.binding;
  }

  // Blank and non-string session ids fall back to the default. Other strings are kept exactly as
  // given: " s1" keeps its leading space, whereas an endpoint name is trimmed.
  for (const auto& [binding, session] :
       {std::pair{R"({"sessionId":" \t "})", "gateway-session"}, std::pair{R"({"sessionId":" s1"})", " s1"},
        std::pair{R"({"sessionId":7})", "gateway-session"}, std::pair{R"({"sessionId":"chat-1"})", "chat-1"}}) {
    // solo resolves without naming an endpoint, so these bindings can carry a session id alone.
    auto resolved = resolve_embedded_invocation(runtime, "prov", "solo", parsed(binding), input);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->session_id, session) << binding;
  }
}

// A runtime with one endpoint "e" of agent "a" on provider "prov" answering as told, whose trace
// observer counts finished invocations.
struct ProviderFixture {
  runtime::RuntimeApplication runtime = runtime::RuntimeApplication::create("p").value();
  // Shared with the observer's lambda, which holds its own reference, so the counter outlives the
  // fixture if the observer does. It is atomic so that the count holds whichever thread delivers
  // the event.
  std::shared_ptr<std::atomic<int>> finished = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<EmbeddedRuntimeAgentProvider> provider;
  boost::asio::io_context io;

  // idle_ms becomes the endpoint's own time limit. The default of 30 seconds is far above what the
  // echo and binary runs need; the idle case in TimeLimits passes 5.
  explicit ProviderFixture(Answer answer, std::uint64_t idle_ms = 30000) {
    EXPECT_TRUE(runtime.register_provider("prov", std::make_shared<ScriptedProvider>(answer)).has_value());
    EXPECT_TRUE(runtime.register_agent({"a", "A", "prov", {"chat"}, Json::object()}).has_value());
    EXPECT_TRUE(runtime.register_endpoint({"e", "a", "chat", idle_ms}).has_value());
    EXPECT_TRUE(runtime
                    .set_trace_observer(std::make_shared<const runtime::TraceObserver>(
                        [finished = finished](runtime::RuntimeTraceEvent event) {
                          // Other event kinds give a null pointer here and are not counted, so the
                          // counter rises by one per ended run. The expression increments the
                          // atomic behind the shared pointer, not the pointer.
                          if (event.get_if<runtime::RuntimeTraceEvent::InvocationFinished>() != nullptr) ++*finished;
                        }))
                    .has_value());
    // Made after the registrations and the observer are in place. The tests look for traces
    // through the fixture's own runtime member, so their checks hold only as long as runs made by
    // the provider are recorded in that same outbox.
    provider = std::make_shared<EmbeddedRuntimeAgentProvider>("prov", runtime, runtime::InvocationWorker::create());
  }

  // The binding stays empty because agent "a" has the single endpoint "e", which is then chosen
  // without being named. The limit is the caller's; the endpoint's idle limit applies beside it.
  gateway::ProviderCallResult invoke(std::chrono::milliseconds limit, std::string_view input = "{\"q\":1}") {
    auto binding = std::make_shared<const Json>(Json::object());
    auto value = std::make_shared<const Json>(parsed(input));
    return run_on(io, provider->invoke("a", binding, value, limit));
  }
  // Sends the bare number 2, so its output cannot be confused with the object that invoke sends by
  // default. The cancellation is the caller's, who may have triggered it already.
  gateway::ProviderCallResult invoke_cancellable(runtime::InvocationCancellation cancellation) {
    auto binding = std::make_shared<const Json>(Json::object());
    auto value = std::make_shared<const Json>(parsed("2"));
    return run_on(io, provider->invoke_cancellable("a", binding, value, std::chrono::milliseconds(1),
                                                   runtime::noop_invocation_observer(), std::move(cancellation)));
  }
  // Looking at the pending traces leaves them in place, so the count adds up over a fixture's
  // life: the first test below sees 1, 2, 3 and then 4.
  std::size_t outbox() const { return runtime.pending_traces(1000).value().size(); }
};

// The steps share one fixture and their counts build on each other, so a run added or moved in
// between shifts the expected numbers after it.
TEST(EmbeddedAgentProvider, RunsTheTracedInvocation) {
  ProviderFixture fixture(Answer::echo);
  EXPECT_EQ(fixture.provider->provider_key(), "prov");
  EXPECT_EQ(fixture.provider->provider_type(), "wexo-runtime");
  const gateway::ProviderCallResult echoed = fixture.invoke(std::chrono::seconds(30));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message;
  EXPECT_EQ(json::write_json(*echoed), R"({"q":1})");
  EXPECT_EQ(fixture.outbox(), 1u);
  EXPECT_EQ(fixture.finished->load(), 1);
  // No representable deadline: no limit.
  ASSERT_TRUE(fixture.invoke(std::chrono::milliseconds::max()).has_value());
  EXPECT_EQ(fixture.outbox(), 2u);
  // invoke_cancellable does not apply the 1 ms limit; it runs the same steps.
  const gateway::ProviderCallResult observed = fixture.invoke_cancellable(runtime::InvocationCancellation());
  ASSERT_TRUE(observed.has_value()) << observed.error().message;
  EXPECT_EQ(json::write_json(*observed), "2");
  EXPECT_EQ(fixture.outbox(), 3u);
  // One finished event for each of the three runs so far: two through invoke and one through
  // invoke_cancellable.
  EXPECT_EQ(fixture.finished->load(), 3);
  const auto records = fixture.runtime.pending_traces(1000).value();
  EXPECT_EQ(records.back().status, "completed");

  // A cancelled run fails, is not a time-out, and is recorded as cancelled.
  runtime::InvocationCancellation cancelled;
  // Cancelled before the call is made, so the outcome does not depend on timing.
  cancelled.cancel();
  const gateway::ProviderCallResult refused = fixture.invoke_cancellable(cancelled);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, gateway::PROVIDER_CALL_FAILED);
  // Compared with the public text of the runtime's own error and not with a literal, so rewording
  // that error does not break this check.
  EXPECT_EQ(refused.error().message, runtime::RuntimeError(runtime::RuntimeError::Cancelled()).public_message());
  EXPECT_EQ(fixture.runtime.pending_traces(1000).value().back().status, "cancelled");

  // Routing failures never reach the runtime.
  auto binding = std::make_shared<const Json>(Json::object());
  // The one empty object serves as both binding and input, since resolving the unregistered agent
  // fails before either matters.
  const gateway::ProviderCallResult unknown =
      run_on(fixture.io, fixture.provider->invoke("ghost", binding, binding, std::chrono::seconds(1)));
  EXPECT_EQ(unknown.error(),
            (gateway::ProviderCallError{"the embedded agent is not registered", gateway::PROVIDER_CALL_FAILED}));
  // Three completed runs and the cancelled one make four. The ghost call added no record.
  EXPECT_EQ(fixture.outbox(), 4u);
}

TEST(EmbeddedAgentProvider, BinaryOutput) {
  ProviderFixture fixture(Answer::binary);
  // The output arrives as JSON although the provider answered in raw bytes: the provider under
  // test turns them into an object with a format marker and a list of numbers from 0 to 255.
  const gateway::ProviderCallResult output = fixture.invoke(std::chrono::seconds(30));
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(json::write_json(*output), R"({"bytes":[1,2,255],"format":"binary"})");
}

TEST(EmbeddedAgentProvider, TimeLimits) {
  // The endpoint's idle limit stays at 30 seconds, so the caller's 20 ms must be what ends this
  // run.
  ProviderFixture limited(Answer::hang);
  const gateway::ProviderCallResult late = limited.invoke(std::chrono::milliseconds(20));
  EXPECT_EQ(late.error(),
            (gateway::ProviderCallError{"embedded runtime request timed out", gateway::PROVIDER_CALL_TIMED_OUT}));

  // The reverse arrangement: an idle limit of 5 ms under a request limit of an hour. Both limits
  // report the timed-out kind, but each has its own message, which is how the two can be told
  // apart.
  ProviderFixture idle(Answer::hang, 5);
  const gateway::ProviderCallResult idled = idle.invoke(std::chrono::hours(1));
  ASSERT_FALSE(idled.has_value());
  EXPECT_EQ(idled.error().message, runtime::RuntimeError(runtime::RuntimeError::IdleTimeout(5)).public_message());
  EXPECT_EQ(idled.error().kind, gateway::PROVIDER_CALL_TIMED_OUT);
  // Running into the idle limit is recorded as an error, while the run cancelled by its caller in
  // the first test is recorded as cancelled.
  EXPECT_EQ(idle.runtime.pending_traces(1000).value().back().status, "error");
}

// Covers the edge cases of both builders. The agent listed has an array where an object would be
// merged. The agent own names a provider absent from the manifest, and its metadata already holds
// providerType and capabilities, which clash with generated keys. The provider spare is used by no
// agent.
runtime::RuntimeManifest descriptor_manifest() {
  runtime::RuntimeManifest manifest;
  manifest.schema_version = 1;
  manifest.project_id = "p";
  manifest.providers = {{"prov", "llama", {"chat", "embeddings"}, parsed(R"({"threads":4})"), {{"model", "res:m"}}},
                        {"spare", "native", {"chat"}, Json(), {}}};
  manifest.agents = {
      {"listed", "Listed", "prov", {"chat"}, parsed(R"([1,2])")},
      {"own",
       "Own",
       "elsewhere",
       {"chat", "embeddings"},
       parsed(
           R"({"keep":true,"providerType":"mine","capabilities":"mine","model":"m1","models":{"embeddings":"e1"}})")},
  };
  return manifest;
}

TEST(EmbeddedAgentDescriptors, MetadataFromTheAgentAndItsProvider) {
  const auto descriptors = mobile_ffi::build_agent_descriptors(descriptor_manifest());
  ASSERT_EQ(descriptors.size(), 2u);
  EXPECT_EQ(descriptors[0].id, "listed");
  EXPECT_EQ(descriptors[0].name, "Listed");
  // The array [1,2] contributes nothing to the result. The manifest's type llama appears as
  // localProviderType, because providerType carries the gateway's own fixed value, the same one
  // that provider_type() returns.
  EXPECT_EQ(json::write_json(descriptors[0].metadata),
            R"({"capabilities":["chat"],"localProviderType":"llama","providerCapabilities":["chat","embeddings"],)"
            R"("providerKey":"prov","providerResources":{"model":"res:m"},"providerSettings":{"threads":4},)"
            R"("providerType":"wexo-runtime"})");
  // A provider the manifest does not require adds none of its members; the gateway's replace the agent's.
  EXPECT_EQ(json::write_json(descriptors[1].metadata),
            R"({"capabilities":["chat","embeddings"],"keep":true,"model":"m1","models":{"embeddings":"e1"},)"
            R"("providerKey":"elsewhere","providerType":"wexo-runtime"})");

  // Yields one provider per manifest entry, in manifest order, including spare, which has no
  // agent. The runtime passed in has nothing registered, so building them does not require the
  // manifest to have been applied.
  const auto providers = mobile_ffi::build_gateway_providers(
      descriptor_manifest(), runtime::RuntimeApplication::create("p").value(), runtime::InvocationWorker::create());
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[0]->provider_key(), "prov");
  EXPECT_EQ(providers[1]->provider_key(), "spare");
}

TEST(EmbeddedAgentDescriptors, ModelTable) {
  const auto descriptors = mobile_ffi::build_agent_descriptors(descriptor_manifest());
  // Rows are keyed by provider and capability. For own, embeddings has an entry in models and gets
  // e1, while chat has none and falls back to model, m1. The agent listed names no model and adds
  // no row.
  const telemetry::ProviderModelIndex table = mobile_ffi::build_model_table(descriptors);
  EXPECT_EQ(table, (telemetry::ProviderModelIndex{{{"elsewhere", "chat"}, "m1"}, {{"elsewhere", "embeddings"}, "e1"}}));

  // Malformed members are passed over without an error: the capability 3, the model 5 for chat,
  // and a capabilities value that is a string and not a list. Where two descriptors cover the same
  // pair, the later one wins, so k with embeddings ends up as e2 and not e1.
  std::vector<protocol::AgentDescriptor> bare = {
      {"k", "K", parsed(R"({"capabilities":["chat","embeddings",3],"models":{"embeddings":"e1","chat":5}})")},
      {"later", "L", parsed(R"({"providerKey":"k","capabilities":["embeddings"],"model":"e2"})")},
      {"none", "N", parsed(R"({"capabilities":"chat","model":"m"})")}};
  EXPECT_EQ(mobile_ffi::build_model_table(bare), (telemetry::ProviderModelIndex{{{"k", "embeddings"}, "e2"}}));
}

}  // namespace embedded_agents_test
}  // namespace wexo::testing
