// The in-process provider: requests built from binding and input, answers, time limits; the
// OpenAI-compatible entries of providers.json; and a chat invocation against the mock OpenAI server.

#include <gtest/gtest.h>

#include <thread>

#include "common/async/channel.hpp"
#include "common/json/reader.hpp"
#include "gateway/providers/in_process_provider.hpp"
#include "gateway/providers/openai_compatible_provider.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::gateway {
namespace in_process_provider_test {

using namespace std::chrono_literals;
using wexo::testing::TestIo;

Json parsed(std::string_view text) { return json::read_json(text).value(); }

// A runtime provider that serves the given capabilities and answers with `answer`, or never.
class FakeRuntimeProvider final : public runtime::CapabilityProvider {
 public:
  explicit FakeRuntimeProvider(std::vector<std::string> capabilities) : capabilities_(std::move(capabilities)) {}
  // Names are compared exactly. The answer decides whether InProcessProvider::create succeeds and
  // which requests are refused before they reach the provider.
  bool supports_capability(std::string_view capability) const override {
    return std::find(capabilities_.begin(), capabilities_.end(), capability) != capabilities_.end();
  }
  // Records the request first and then ends in one of three ways: it waits for cancellation, never
  // finishes, or returns the answer. Recording first lets a test look at calls that never end.
  asio::awaitable<runtime::ProviderOutcome> invoke_with_observer(runtime::ProviderRequest request,
                                                                 runtime::InvocationCancellation cancellation,
                                                                 runtime::InvocationObserver) override {
    {
      // The lock ends with this block, before any co_await. Held across a suspension, it would
      // block the test thread that polls the recorded calls.
      std::lock_guard lock(mutex);
      seen.push_back(request);
      cancellations.push_back(cancellation);
    }
    // Tested before answer, so the default "ok" does not end a call that is meant to wait.
    if (ends_when_cancelled) {
      co_await cancellation.cancelled_quietly();
      co_return unexpected(runtime::RuntimeError(runtime::RuntimeError::Cancelled{}));
    }
    if (!answer) {
      // Nothing is ever sent on this channel, so receive() stays suspended and only the caller's
      // time limit or cancellation can end the call.
      auto never = std::make_shared<async::Channel<int>>(1);
      while (true) co_await never->receive();
    }
    // The answer is copied, so the same fake can serve several calls.
    co_return runtime::ProviderResponse{*answer, Json::object(), std::nullopt};
  }

  // Empty means the call never finishes. Tests change this field and the flag below only while no
  // call is running, as the mutex does not cover them.
  std::optional<runtime::InvocationData> answer = runtime::InvocationData(runtime::InvocationJson{Json("ok")});
  bool ends_when_cancelled = false;  // waits for its cancellation, then fails as cancelled
  // Guards seen and cancellations, which the coroutine fills while the test thread may be reading
  // them.
  std::mutex mutex;
  std::vector<runtime::ProviderRequest> seen;
  // The kept handles still report a cancel() that comes after they were stored, so tests can ask
  // them once the call is over.
  std::vector<runtime::InvocationCancellation> cancellations;

 private:
  std::vector<std::string> capabilities_;
};

TEST(InProcessRequest, ANullBindingGivesTheDefaults) {
  FakeRuntimeProvider provider({"chat"});
  // With nothing in the binding, the agent key "agent-7" serves as endpoint, agent id and agent
  // name, while "local", the provider key, becomes the agent's provider.
  auto request = in_process_request(provider, "local", "agent-7", Json(nullptr), Json("hello"));
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->capability, "chat");
  EXPECT_EQ(request->project_id, "gateway");
  EXPECT_EQ(request->endpoint, "agent-7");
  EXPECT_EQ(request->agent.name, "agent-7");
  EXPECT_EQ(request->agent.id, "agent-7");
  EXPECT_EQ(request->agent.provider, "local");
  EXPECT_EQ(request->agent.capabilities, std::vector<std::string>{"chat"});
  EXPECT_EQ(request->session_id, "gateway-session");
  EXPECT_TRUE(json::json_equal(request->agent.metadata, Json::object()));
  // The binding is passed on inside the metadata even when it is null, next to a fixed source
  // name.
  EXPECT_TRUE(json::json_equal(request->metadata, parsed(R"({"binding":null,"source":"agent-gateway"})")));
  EXPECT_TRUE(json::json_equal(request->state, Json::object()));
  EXPECT_EQ(request->state_revision, 0u);
  EXPECT_EQ(request->data, runtime::InvocationData(runtime::InvocationJson{Json("hello")}));
}

TEST(InProcessRequest, BindingMembersAreTrimmedAndTyped) {
  FakeRuntimeProvider provider({"chat"});
  // A capability of only blanks is empty after trimming and falls back to "chat", while " shop "
  // becomes "shop". agentName replaces the agent key as the name.
  const Json binding = parsed(R"({"capability":"  ","projectId":" shop ","endpoint":"e","sessionId":"s",
                                  "agentName":"Ada","persona":{"tone":"dry"}})");
  auto request = in_process_request(provider, "local", "a", binding, Json(1));
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->capability, "chat");
  EXPECT_EQ(request->project_id, "shop");
  EXPECT_EQ(request->agent.name, "Ada");
  EXPECT_TRUE(json::json_equal(request->agent.metadata, parsed(R"({"tone":"dry"})")));
  // Only an object persona becomes agent metadata; a string is dropped without an error and leaves
  // an empty object.
  auto text_persona = in_process_request(provider, "local", "a", parsed(R"({"persona":"dry"})"), Json(1));
  EXPECT_TRUE(json::json_equal(text_persona->agent.metadata, Json::object()));
}

TEST(InProcessRequest, BinaryInput) {
  FakeRuntimeProvider provider({"chat"});
  struct Case {
    const char* input;
    // The trailing ": " selects the prefix comparison below, used where the decoder's own reason
    // follows the fixed text.
    std::string error;  // empty: the bytes "hi"; else the exact text or its prefix (ending in ": ")
  };
  // Encoding and data are trimmed, so " aGk= " decodes to the two bytes "hi". Without its padding,
  // "aGk" fails to decode. The encoding name is case-sensitive, a marker that is not an object has
  // no encoding at all, and blank data counts as missing.
  for (const Case& c : {
           Case{R"({"_wexoBinary":{"encoding":" base64 ","data":" aGk= "}})", ""},
           Case{R"({"_wexoBinary":{"encoding":"base64","data":"aGk"}})", "binary gateway input could not be decoded: "},
           Case{R"({"_wexoBinary":true,"bytes":2})", "binary gateway input must use base64 encoding"},
           Case{R"({"_wexoBinary":{"encoding":"BASE64","data":"aGk="}})",
                "binary gateway input must use base64 encoding"},
           Case{R"({"_wexoBinary":{"encoding":"base64","data":"   "}})", "binary gateway input is missing data"},
       }) {
    auto request = in_process_request(provider, "local", "a", Json(nullptr), parsed(c.input));
    if (c.error.empty()) {
      ASSERT_TRUE(request) << request.error();
      EXPECT_EQ(request->data, runtime::InvocationData(runtime::InvocationBinary{Bytes{'h', 'i'}}));
    } else if (c.error.ends_with(": ")) {
      ASSERT_FALSE(request) << c.input;
      EXPECT_TRUE(request.error().starts_with(c.error)) << request.error();
      // The message must be longer than the prefix, so a reason has to follow it.
      EXPECT_GT(request.error().size(), c.error.size());
    } else {
      ASSERT_FALSE(request) << c.input;
      EXPECT_EQ(request.error(), c.error);
    }
  }
}

TEST(InProcessRequest, AnUnsupportedCapabilityFailsBeforeTheInputIsRead) {
  FakeRuntimeProvider provider({"chat"});
  // Both the binding and the input are bad here. The capability error must win, which shows that
  // the input is not looked at first.
  auto request = in_process_request(provider, "local", "a", parsed(R"({"capability":"embedding"})"),
                                    parsed(R"({"_wexoBinary":true})"));
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(), "in-process provider does not support capability embedding");
}

// The fake is shared between the fixture and the provider, so a test can change its behaviour
// after the provider has been created.
struct InProcessCalls : ::testing::Test {
  TestIo io;
  // Must be declared before provider, whose initializer uses it; members are initialized in
  // declaration order.
  std::shared_ptr<FakeRuntimeProvider> runtime_provider =
      std::make_shared<FakeRuntimeProvider>(std::vector<std::string>{"chat"});
  std::shared_ptr<InProcessProvider> provider = InProcessProvider::create("local", runtime_provider).value();
  // This is a pointer to a JSON null, not a null pointer, so requests get the default capability
  // and names.
  SharedJson binding = std::make_shared<const Json>(nullptr);
  SharedJson input = std::make_shared<const Json>("hi");
};

TEST_F(InProcessCalls, AnswersAndFailures) {
  EXPECT_EQ(provider->provider_type(), "wexo-runtime");
  EXPECT_EQ(provider->provider_key(), "local");
  auto ok = io.run(provider->invoke("a", binding, input, 5s));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, Json("ok"));
  // Callers receive JSON, so a binary answer becomes a failed call even though the runtime
  // provider itself succeeded.
  runtime_provider->answer = runtime::InvocationData(runtime::InvocationBinary{Bytes{1, 2}});
  auto bytes = io.run(provider->invoke_cancellable("a", binding, input, 5s, runtime::noop_invocation_observer(), {}));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), (ProviderCallError{"in-process provider returned binary data", PROVIDER_CALL_FAILED}));
  // "speech" is not a gateway capability, so create() refuses the provider up front instead of
  // failing on each call.
  auto none = InProcessProvider::create("x", std::make_shared<FakeRuntimeProvider>(std::vector<std::string>{"speech"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "in-process provider must support at least one gateway capability");
}

TEST_F(InProcessCalls, TheTimeLimitStopsTheRuntimeProviderButLeavesTheCallersCancellationAlone) {
  // Without an answer the fake never returns, so only the 1 ms limit can end the calls below.
  runtime_provider->answer.reset();
  auto limited = io.run(provider->invoke_with_activity("a", binding, input, 1ms, runtime::noop_invocation_observer()));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), (ProviderCallError{"in-process provider request timed out", PROVIDER_CALL_TIMED_OUT}));
  runtime::InvocationCancellation caller;
  auto cancellable =
      io.run(provider->invoke_cancellable("a", binding, input, 1ms, runtime::noop_invocation_observer(), caller));
  ASSERT_FALSE(cancellable);
  EXPECT_EQ(cancellable.error(), (ProviderCallError{"in-process provider request timed out", PROVIDER_CALL_TIMED_OUT}));
  // A relayed invocation whose caller's state is set counts as cancelled by the Server, and goes
  // unanswered.
  EXPECT_FALSE(caller.is_cancelled());
  std::lock_guard lock(runtime_provider->mutex);
  // One handle comes from each of the two calls. Both are cancelled although the caller's own is
  // not, so the provider must hand the runtime a separate state that it can cancel on timeout.
  ASSERT_EQ(runtime_provider->cancellations.size(), 2u);
  for (const auto& seen : runtime_provider->cancellations) EXPECT_TRUE(seen.is_cancelled());
}

TEST_F(InProcessCalls, TheCallersCancellationReachesTheRuntimeProvider) {
  runtime_provider->ends_when_cancelled = true;
  runtime::InvocationCancellation caller;
  // The 30 s limit leaves time for the cancellation to come first, and spawn returns at once so
  // that this thread can trigger it.
  auto pending =
      io.spawn(provider->invoke_cancellable("a", binding, input, 30s, runtime::noop_invocation_observer(), caller));
  // Waits until the fake has recorded the call, for at least 10 s in the worst case (10000 rounds
  // of 1 ms), so that cancel() meets an invocation already running. The sleep is outside the lock,
  // or the coroutine could hardly get in to record itself.
  for (int i = 0; i < 10000; ++i) {
    {
      std::lock_guard lock(runtime_provider->mutex);
      if (!runtime_provider->cancellations.empty()) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  caller.cancel();
  auto ended = pending.get();
  ASSERT_FALSE(ended);
  // A cancelled call is reported with the runtime's public message and the general failure code,
  // not the timeout code.
  EXPECT_EQ(ended.error(),
            (ProviderCallError{runtime::RuntimeError(runtime::RuntimeError::Cancelled{}).public_message(),
                               PROVIDER_CALL_FAILED}));
  std::lock_guard lock(runtime_provider->mutex);
  EXPECT_TRUE(runtime_provider->cancellations.at(0).is_cancelled());
}

// The config is given as JSON text, so each case shows just the settings it depends on. The key
// "lm" returns later as descriptor id and name and in error messages.
AgentProviderDefinition entry(const char* config, std::string url = "http://127.0.0.1:1/v1") {
  AgentProviderDefinition definition;
  definition.key = "lm";
  definition.type = "openai-compatible";
  definition.url = std::move(url);
  definition.config = parsed(config);
  return definition;
}

TEST(OpenAiCompatibleEntries, ALoopbackServerThatIsDownIsAnnounced) {
  auto announced =
      advertise_openai_compatible_provider(entry(R"({"model":"llama"})"), std::string("connection refused"));
  ASSERT_TRUE(announced);
  const Json& metadata = announced->descriptor.metadata;
  EXPECT_EQ(announced->descriptor.id, "lm");
  EXPECT_EQ(announced->descriptor.name, "lm");
  EXPECT_EQ(metadata["executionLocation"], "local");
  EXPECT_TRUE(json::json_equal(metadata["capabilities"], parsed(R"(["chat"])")));
  EXPECT_TRUE(json::json_equal(metadata["inputModalities"], parsed(R"(["text","image"])")));
  // A model that is not configured is listed as null rather than left out.
  EXPECT_TRUE(json::json_equal(metadata["models"], parsed(R"({"chat":"llama","embedding":null})")));
  // The type seen from outside is the one InProcessProvider reports; the entry's own type moves to
  // localProviderType.
  EXPECT_EQ(metadata["providerType"], "wexo-runtime");
  EXPECT_EQ(metadata["localProviderType"], "openai-compatible");
  EXPECT_EQ(metadata["modelLoaded"], false);
  // The same loopback address with a configured location of "remote" is not announced when the
  // server is down.
  EXPECT_FALSE(advertise_openai_compatible_provider(entry(R"({"model":"llama","executionLocation":"remote"})"),
                                                    std::string("down")));
  // The address outweighs the config here: an entry that calls itself local but points to another
  // host is announced as remote.
  auto remote = advertise_openai_compatible_provider(
      entry(R"({"model":"llama","executionLocation":"local"})", "https://models.example/v1"), std::nullopt);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->descriptor.metadata["executionLocation"], "remote");
}

TEST(OpenAiCompatibleEntries, ModelsAndModalities) {
  // embModel alone is enough to build a provider. With no chat model the input is text only,
  // whereas the chat entry above also lists image.
  auto embedding = build_openai_compatible_provider(entry(R"({"embModel":"e5"})"));
  ASSERT_TRUE(embedding) << embedding.error();
  EXPECT_TRUE(json::json_equal(embedding->descriptor.metadata["capabilities"], parsed(R"(["embedding"])")));
  EXPECT_TRUE(json::json_equal(embedding->descriptor.metadata["inputModalities"], parsed(R"(["text"])")));
  // A blank chatModel counts as unset, so the general model setting takes its place.
  auto fallback = build_openai_compatible_provider(entry(R"({"chatModel":"  ","model":"m"})"));
  EXPECT_EQ(fallback->descriptor.metadata["models"]["chat"], "m");
  struct Case {
    const char* config;
    const char* error;
  };
  // Leaving inputModalities out is fine, but once given it must be a non-empty array of strings.
  // The bad element stands second, so checking only the first would not be enough.
  for (const Case& c : {
           Case{R"({})", "OpenAI-compatible provider lm requires config.chatModel or config.embeddingModel"},
           Case{R"({"model":"m","inputModalities":"text"})",
                "OpenAI-compatible provider config.inputModalities must be an array"},
           Case{R"({"model":"m","inputModalities":[]})",
                "OpenAI-compatible provider config.inputModalities must not be empty"},
           Case{R"({"model":"m","inputModalities":["text",3]})",
                "OpenAI-compatible provider config.inputModalities must contain strings"},
       }) {
    auto refused = build_openai_compatible_provider(entry(c.config));
    ASSERT_FALSE(refused) << c.config;
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST(OpenAiCompatibleEntries, TheModelTableKeepsTheFirstAgentOfAKey) {
  const std::vector<protocol::AgentDescriptor> agents = {
      {"a", "A", parsed(R"({"providerKey":"lm","models":{"chat":"first","embedding":null}})")},
      {"b", "B", parsed(R"({"providerKey":"lm","models":{"chat":"second","embedding":" e5 "}})")},
      {"c", "C", parsed(R"({"providerKey":"  ","models":{"chat":"own"}})")},
  };
  // Rows are keyed by provider key and capability, and the first usable model wins. "lm" keeps
  // "first" for chat, but takes its embedding model from the second agent, trimmed to "e5",
  // because the first one has null there. A blank providerKey falls back to the agent id, "c".
  const auto table = provider_model_table(agents);
  EXPECT_EQ(table.at({"lm", "chat"}), "first");
  EXPECT_EQ(table.at({"lm", "embedding"}), "e5");
  EXPECT_EQ(table.at({"c", "chat"}), "own");
  // Null or missing models add no row, which leaves two rows for "lm" and one for "c".
  EXPECT_EQ(table.size(), 3u);
}

TEST(OpenAiCompatibleEntries, AnEntrysProviderAnswersAChatInvocationThroughTheMockServer) {
  // Must be declared before the server, which runs on its executor; locals are destroyed in
  // reverse order, so the server goes first.
  TestIo io;
  wexo::testing::MockOpenAiServer server(io.executor());
  auto definition = entry(R"({"chatModel":"mock-chat"})", server.base_url() + "/v1");
  definition.auth = AgentProviderAuthDefinition{std::string("sk-test-token"), std::nullopt};
  auto announced = build_openai_compatible_provider(definition);
  ASSERT_TRUE(announced) << announced.error();
  auto input = std::make_shared<const Json>(parsed(R"({"messages":[{"role":"user","content":"hi"}]})"));
  // The null binding selects the default capability, chat, which leads to the chat completions
  // route.
  auto answer = io.run(announced->provider->invoke_cancellable("agent-1", std::make_shared<const Json>(nullptr), input,
                                                               10s, runtime::noop_invocation_observer(), {}));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["id"], "chatcmpl-mock");
  const auto seen = server.requests_to(wexo::testing::MockRoute::chat_completions);
  // Exactly one request shows that the call was neither repeated nor preceded by another one on
  // this route.
  ASSERT_EQ(seen.size(), 1u);
  // The input names no model, so this value must come from chatModel in the entry's config. The
  // bearer header likewise comes from the entry's auth.
  EXPECT_EQ(json::read_json(seen[0].body).value()["model"], "mock-chat");
  EXPECT_EQ(seen[0].headers.get("authorization").value_or(""), "Bearer sk-test-token");
}

}  // namespace in_process_provider_test
}  // namespace wexo::gateway
