// The OpenClaw chat provider: requests built from invocation inputs, answers mapped to results, and
// the failures of a call, against the scripted stand-in gateway.

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "gateway/openclaw/chat_request.hpp"
#include "gateway/openclaw/http_request.hpp"
#include "gateway/providers/openclaw_provider.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::gateway {
namespace openclaw_provider_test {

using namespace std::chrono_literals;
using wexo::testing::OpenClawReply;
using wexo::testing::OpenClawRoute;

// The parse result is unwrapped with value(), so the text given here has to be valid JSON.
SharedJson shared(std::string_view text) { return std::make_shared<const Json>(json::read_json(text).value()); }

// Member order matters: the gateway runs on the executor of io, and the provider is built from the
// port the gateway reports. Destruction runs the other way, so the provider goes first and io
// last.
struct OpenClawCalls : ::testing::Test {
  wexo::testing::TestIo io;
  wexo::testing::ScriptedOpenClawGateway gateway{io.executor()};
  std::shared_ptr<OpenClawProvider> provider =
      OpenClawProvider::create("openclaw-local", {"127.0.0.1", gateway.port()}, std::nullopt);
  SharedJson binding = std::make_shared<const Json>(Json::object());

  // Blocks until the call has finished and hands back its result. The binding is an empty object
  // and the cancellation is a default one that nobody triggers, so a call made here ends with an
  // answer, a failure or the time limit.
  ProviderCallResult call(std::string agent_id, SharedJson input, std::chrono::milliseconds timeout = 5s) {
    return io.run(provider->invoke_cancellable(std::move(agent_id), binding, std::move(input), timeout,
                                               runtime::noop_invocation_observer(), {}));
  }
  // Calling back() on an empty list is undefined, so use this only once a chat request has reached
  // the gateway, for example after asserting that a call succeeded.
  std::string last_body() const { return gateway.requests_to(OpenClawRoute::chat_completions).back().body; }
};

TEST_F(OpenClawCalls, SingleMessageRequestsAndTheirResult) {
  EXPECT_EQ(provider->provider_key(), "openclaw-local");
  EXPECT_EQ(provider->provider_type(), "openclaw");
  // The spaces around both values are part of the test: "  hi  " has to arrive as "hi", and " c1 "
  // as the user "c1".
  const auto answer = call("main", shared(R"({"message":"  hi  ","context":{"conversationId":" c1 "}})"));
  ASSERT_TRUE(answer) << answer.error().message;
  // Bodies are compared as text, so the expected strings list their members in alphabetical order,
  // whatever order the input had.
  EXPECT_EQ(last_body(),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"openclaw/main","stream":false,"user":"c1"})");
  EXPECT_EQ(json::write_json(*answer), R"({"agentId":"main","finishReason":"stop","reply":"Hello from OpenClaw.",)"
                                       R"("usage":{"completion_tokens":4,"prompt_tokens":3,"total_tokens":7}})");
  const auto seen = gateway.requests_to(OpenClawRoute::chat_completions).back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/chat/completions");
  EXPECT_EQ(seen.headers.get("content-type"), "application/json");
  EXPECT_FALSE(seen.headers.contains("authorization"));

  // These two sit on either side of the length limit for a conversation id: 128 characters are
  // sent as the user, 129 are not.
  const std::string tag128(128, 't');
  const std::string tag129(129, 't');
  struct Case {
    std::string input, body;
  };
  // Without a usable message the input is sent as JSON text, so the string hello keeps its quotes,
  // 12 becomes "12", and the object's members come out sorted. A blank message counts as missing.
  // A conversationId that is present but too long, holds a slash or is a number leaves the user
  // out altogether; the valid sessionId beside it is not used instead. Only the case without a
  // conversationId falls back to the sessionId, trimmed from " s-2 " to "s-2".
  const Case cases[] = {
      {R"({"input":"hello"})",
       R"({"messages":[{"content":"\"hello\"","role":"user"}],"model":"openclaw/main","stream":false})"},
      {R"({"message":"   ","input":{"b":1,"a":[true]}})",
       R"({"messages":[{"content":"{\"a\":[true],\"b\":1}","role":"user"}],"model":"openclaw/main","stream":false})"},
      {R"({"message":"x","context":{"conversationId":")" + tag129 + R"(","sessionId":"s1"}})",
       R"({"messages":[{"content":"x","role":"user"}],"model":"openclaw/main","stream":false})"},
      {R"({"message":"x","context":{"conversationId":"a/b","sessionId":"s1"}})",
       R"({"messages":[{"content":"x","role":"user"}],"model":"openclaw/main","stream":false})"},
      {R"({"message":"x","context":{"conversationId":7,"sessionId":"s1"}})",
       R"({"messages":[{"content":"x","role":"user"}],"model":"openclaw/main","stream":false})"},
      {R"({"message":"x","context":{"sessionId":" s-2 "}})",
       R"({"messages":[{"content":"x","role":"user"}],"model":"openclaw/main","stream":false,"user":"s-2"})"},
      {R"({"input":12,"context":{"conversationId":")" + tag128 + R"("}})",
       R"({"messages":[{"content":"12","role":"user"}],"model":"openclaw/main","stream":false,"user":")" + tag128 +
           R"("})"},
  };
  for (const Case& c : cases) {
    // The success check comes before last_body(), because after a call that sent nothing the last
    // body would belong to the previous case.
    const auto result = call("main", shared(c.input));
    ASSERT_TRUE(result) << c.input << ": " << result.error().message;
    EXPECT_EQ(last_body(), c.body) << c.input;
  }
}

TEST_F(OpenClawCalls, PassThroughKeepsTheInputAndReturnsTheCompletion) {
  // The empty choices list would be an error for a single-message call, as AnswersThatFail shows;
  // here it has to come through untouched.
  gateway.script(OpenClawRoute::chat_completions, {200, R"({"id":"c-9","choices":[],"extra":{"k":[1,2]}})"});
  const auto answer = call("main", shared(R"({"messages":[{"role":"user","content":"q"}],"model":"gpt-4o",)"
                                          R"("stream":true,"temperature":0.5,"context":{"conversationId":"c1"}})"));
  ASSERT_TRUE(answer) << answer.error().message;
  // An input with its own messages is forwarded with two members overridden: the model is replaced
  // by the agent's, and stream is turned from true to false. Temperature and context stay as they
  // were, and no user is derived from the conversationId.
  EXPECT_EQ(last_body(), R"({"context":{"conversationId":"c1"},"messages":[{"content":"q","role":"user"}],)"
                         R"("model":"openclaw/main","stream":false,"temperature":0.5})");
  EXPECT_EQ(json::write_json(*answer), R"({"choices":[],"extra":{"k":[1,2]},"id":"c-9"})");
}

TEST_F(OpenClawCalls, RefusedAgentsAndInputsSendNothing) {
  struct Case {
    std::string agent_id, input, error;
  };
  // The lengths 2 and 129 lie just outside the accepted range. A message that is not a string, a
  // null input and an input that is not an object all count as having nothing to send. In the last
  // case the x characters alone fill MAX_OPENCLAW_RESPONSE_BYTES, so the quotes and the request
  // around them push the body past that size.
  const Case cases[] = {
      {"ab", R"({"message":"x"})", "invalid agent id length"},
      {std::string(129, 'a'), R"({"message":"x"})", "invalid agent id length"},
      {"my agent", R"({"message":"x"})", "invalid agent id characters"},
      {"main", R"({"message":5})", "OpenClaw invocation requires message or input"},
      {"main", R"({"input":null})", "OpenClaw invocation requires message or input"},
      {"main", R"("hi")", "OpenClaw invocation requires message or input"},
      {"main", R"({})", "OpenClaw invocation requires message or input"},
      {"main", R"(null)", "OpenClaw invocation requires message or input"},
      {"main", R"({"input":")" + std::string(openclaw::MAX_OPENCLAW_RESPONSE_BYTES, 'x') + R"("})",
       "protocol body is too large"},
  };
  for (const Case& c : cases) {
    const auto result = call(c.agent_id, shared(c.input));
    ASSERT_FALSE(result) << c.agent_id;
    EXPECT_EQ(result.error(), (ProviderCallError{c.error, PROVIDER_CALL_FAILED})) << c.agent_id;
  }
  // This has to be checked before the accepted call below, which does reach the gateway.
  EXPECT_TRUE(gateway.requests().empty());
  // One id with letters of both cases, a digit and the four marks dot, colon, underscore and
  // hyphen, which has to appear unchanged in the model name.
  const auto accepted = call("Ag.1:x_y-z", shared(R"({"message":"x"})"));
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_NE(last_body().find(R"("model":"openclaw/Ag.1:x_y-z")"), std::string::npos);
}

TEST_F(OpenClawCalls, AnswersThatFail) {
  struct Case {
    OpenClawReply reply;
    std::string error;
  };
  // Both 401 and 403 give the token message, even when the body has a message of its own. Other
  // failures use the trimmed error.message, or the status when the body is not JSON. With status
  // 200 the body must be JSON and hold a reply that is a non-blank string, so a list of text parts
  // is refused. The last body is one byte over the limit and is reported by its size, not as
  // invalid JSON.
  const Case cases[] = {
      {{401, R"({"error":{"message":"no"}})"}, "OpenClaw agent invocation requires an agent provider token"},
      {{403, ""}, "OpenClaw agent invocation requires an agent provider token"},
      {{500, R"({"error":{"message":" overloaded "}})"}, "overloaded"},
      {{502, "<html>bad gateway</html>", "text/html"}, "OpenClaw agent invocation failed with status 502"},
      {{200, "<html>hello</html>", "text/html"}, "OpenClaw returned an invalid chat completion"},
      {{200, "", std::nullopt}, "OpenClaw returned an invalid chat completion"},
      {{200, R"({"choices":[{"message":{"content":"   "}}]})"}, "OpenClaw chat completion did not contain a reply"},
      {{200, R"({"choices":[{"message":{"content":[{"type":"text","text":"hi"}]}}]})"},
       "OpenClaw chat completion did not contain a reply"},
      {{200, R"({"choices":[]})"}, "OpenClaw chat completion did not contain a reply"},
      {{200, std::string(openclaw::MAX_OPENCLAW_RESPONSE_BYTES + 1, ' ')}, "OpenClaw response is too large"},
  };
  for (const Case& c : cases) {
    gateway.script(OpenClawRoute::chat_completions, c.reply);
    const auto result = call("main", shared(R"({"message":"x"})"));
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), (ProviderCallError{c.error, PROVIDER_CALL_FAILED}));
  }
}

TEST_F(OpenClawCalls, ALargestCompletionWithoutFinishReasonOrUsage) {
  std::string completion = R"({"choices":[{"message":{"content":" ok "}}],"pad":")";
  // The 2 leaves room for the closing quote and brace. The opening part is 51 bytes long, so 51 +
  // (limit - 53) + 2 gives exactly the limit, the largest body that is still accepted.
  completion += std::string(openclaw::MAX_OPENCLAW_RESPONSE_BYTES - completion.size() - 2, 'p') + "\"}";
  ASSERT_EQ(completion.size(), openclaw::MAX_OPENCLAW_RESPONSE_BYTES);
  gateway.script(OpenClawRoute::chat_completions, {200, completion});
  const auto answer = call("default", shared(R"({"message":"x"})"));
  ASSERT_TRUE(answer) << answer.error().message;
  // Members absent from the completion appear as null in the result and are not left out, so a
  // caller finds the same four members each time.
  EXPECT_EQ(json::write_json(*answer), R"({"agentId":"default","finishReason":null,"reply":"ok","usage":null})");
  EXPECT_NE(last_body().find(R"("model":"openclaw/default")"), std::string::npos);
}

TEST_F(OpenClawCalls, TheTokenIsSentAsBearer) {
  // Replaces the fixture's provider, which has no token, with one that does; both talk to the same
  // gateway.
  provider = OpenClawProvider::create("openclaw-local", {"127.0.0.1", gateway.port()}, "agent-token");
  ASSERT_TRUE(call("main", shared(R"({"message":"x"})")));
  EXPECT_EQ(gateway.requests_to(OpenClawRoute::chat_completions).back().headers.get("authorization"),
            "Bearer agent-token");
}

TEST_F(OpenClawCalls, CancellationAndTheTimeLimitEndAPendingCall) {
  // The reply is held back for 10 seconds, longer than the test waits, and the call's own limit is
  // 30 seconds, so only the cancellation can end this call in time.
  gateway.script(OpenClawRoute::chat_completions, {200, "{}", "application/json", 10s});
  runtime::InvocationCancellation cancellation;
  auto pending = io.spawn(provider->invoke_cancellable("main", binding, shared(R"({"message":"x"})"), 30s,
                                                       runtime::noop_invocation_observer(), cancellation));
  // Cancelling before the request has arrived would test a call that had not got as far as waiting
  // for its answer.
  ASSERT_TRUE(gateway.wait_for_requests(1));
  cancellation.cancel();
  // The 5 seconds are shorter than the reply's delay, so a future that is ready by then cannot
  // have been ended by the answer.
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get().error(), (ProviderCallError{"provider invocation cancelled", PROVIDER_CALL_FAILED}));

  gateway.script(OpenClawRoute::chat_completions, {200, "{}", "application/json", 10s});
  // Here the cancellation is never triggered, and the 200 ms limit runs out long before the 10
  // second reply.
  const auto late = call("main", shared(R"({"message":"x"})"), 200ms);
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().message.find("timed out"), std::string::npos) << late.error().message;
}

}  // namespace openclaw_provider_test
}  // namespace wexo::gateway
