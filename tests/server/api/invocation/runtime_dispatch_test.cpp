// The single provider call of every provider-backed invocation and the mapping of its errors.

#include "server/api/invocation/runtime_dispatch.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "common/json/writer.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::server::api {
namespace runtime_dispatch_test {

using runtime::RuntimeError;

// Answers with its script and keeps what each call received.
class ScriptedProvider final : public runtime::CapabilityProvider {
 public:
  // The outcome is either a response or a wrapped RuntimeError, so one class plays both the
  // working and the failing provider.
  explicit ScriptedProvider(runtime::ProviderOutcome outcome) : outcome_(std::move(outcome)) {}
  // Must agree with the capability the fixture's dispatch asks for.
  bool supports_capability(std::string_view capability) const override { return capability == "chat"; }
  asio::awaitable<runtime::ProviderOutcome> invoke_with_observer(runtime::ProviderRequest request,
                                                                 runtime::InvocationCancellation,
                                                                 runtime::InvocationObserver) override {
    // Nothing is awaited while the lock is held, so the coroutine can't suspend with it and resume
    // on another thread.
    std::lock_guard lock(mutex_);
    seen.push_back(std::move(request));
    // Returns a copy of the member, so the same script answers every call.
    co_return outcome_;
  }
  std::mutex mutex_;
  // The tests read this without the lock, which works because io_.run has returned by then and the
  // calls are over.
  std::vector<runtime::ProviderRequest> seen;

 private:
  runtime::ProviderOutcome outcome_;
};

TEST(ApiErrorFromProviderError, MapsEveryRuntimeErrorKind) {
  struct Case {
    RuntimeError error;
    unsigned status;
    std::string code;
    std::string message;
  };
  // Messages fall into three groups. Errors about the request keep their own text. Unavailable,
  // busy and timeout errors get a fixed text, so "down" and "full" are lost. Internal ones hide
  // theirs: "disk" becomes "Internal server error". For ProviderFailed the provider's name picks
  // the code, and case counts: "agent-gateway" gives AGENT_GATEWAY_ERROR, "Agent-Gateway" gives
  // PROVIDER_ERROR.
  const Case cases[] = {
      {RuntimeError::InvalidDefinition("bad input"), 400, "INVALID_REQUEST", "bad input"},
      {RuntimeError::EndpointNotRegistered("chat"), 400, "INVALID_REQUEST", "chat"},
      {RuntimeError::AgentNotRegistered("a1"), 400, "INVALID_REQUEST", "a1"},
      {RuntimeError::ProviderNotRegistered("p1"), 400, "INVALID_REQUEST", "p1"},
      {RuntimeError::CapabilityNotSupported("p1", "chat"), 400, "INVALID_REQUEST",
       "provider p1 does not support capability chat"},
      {RuntimeError::IdleTimeout(500), 504, "REQUEST_TIMEOUT", "agent request timed out"},
      {RuntimeError::Cancelled(), 504, "REQUEST_TIMEOUT", "agent request timed out"},
      {RuntimeError::ProviderUnavailable("down"), 503, "AGENT_GATEWAY_UNAVAILABLE", "agent gateway is not available"},
      {RuntimeError::Busy("full"), 429, "BACKPRESSURE", "agent gateway is busy"},
      {RuntimeError::ProviderFailed("agent-gateway", "gateway said no"), 502, "AGENT_GATEWAY_ERROR", "gateway said no"},
      {RuntimeError::ProviderFailed("http-provider", "gateway said no"), 502, "PROVIDER_ERROR", "gateway said no"},
      {RuntimeError::ProviderFailed("Agent-Gateway", "x"), 502, "PROVIDER_ERROR", "x"},
      {RuntimeError::Snapshot("torn"), 400, "INVALID_REQUEST", "torn"},
      {RuntimeError::Store("disk"), 500, "INTERNAL_ERROR", "Internal server error"},
      {RuntimeError::EffectLimitExceeded(3), 500, "INTERNAL_ERROR", "Internal server error"},
      {RuntimeError::InvocationNotFound("i"), 500, "INTERNAL_ERROR", "Internal server error"},
      {RuntimeError::Internal(), 500, "INTERNAL_ERROR", "Internal server error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message());
    const ApiError mapped = api_error_from_provider_error(c.error);
    EXPECT_EQ(mapped.status(), c.status);
    EXPECT_EQ(mapped.code(), c.code);
    EXPECT_EQ(mapped.body_message(), c.message);
  }
}

TEST(EndpointTimeout, WholeMillisecondsClampedToOneAndTheLongestEndpointLimit) {
  // 600 seconds are 600000 ms, cut to the limit of 120000. Zero and negative values become 1, so a
  // timeout of zero is never passed on. The largest possible duration checks that the clamp comes
  // before any narrowing.
  EXPECT_EQ(endpoint_timeout_ms(std::chrono::seconds(600)), 120000u);
  EXPECT_EQ(endpoint_timeout_ms(std::chrono::milliseconds(0)), 1u);
  EXPECT_EQ(endpoint_timeout_ms(std::chrono::milliseconds(-5)), 1u);
  EXPECT_EQ(endpoint_timeout_ms(std::chrono::milliseconds(30000)), 30000u);
  EXPECT_EQ(endpoint_timeout_ms(std::chrono::milliseconds::max()), 120000u);
}

class RuntimeDispatch : public ::testing::Test {
 protected:
  // Only the provider and the agent name vary; the rest of the request is fixed. The provider
  // pointer is copied into it, so the test can still read seen afterwards.
  Result<DispatchOutput, ApiError> dispatch(std::shared_ptr<ScriptedProvider> provider,
                                            std::string agent_name = "Helper") {
    DispatchRequest request{.runtime_project = "demo",
                            .agent_name = std::move(agent_name),
                            .endpoint_name = "helper",
                            .capability = "chat",
                            .timeout = std::chrono::seconds(600),
                            .provider = provider,
                            .input = runtime::InvocationData::Json{Json("hi")},
                            .agent_id = agent_id_,
                            .invocation_id = invocation_id_};
    return io_.run(dispatch_invocation(std::move(request)));
  }

  wexo::testing::TestIo io_;
  // Fixed ids, so the tests can spell out the strings the provider should receive.
  const Uuid agent_id_ = Uuid::parse("11111111-2222-4333-8444-555555555555").value();
  const Uuid invocation_id_ = Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
};

TEST_F(RuntimeDispatch, RunsTheProviderOnceUnderTheProfileNames) {
  Json metadata = Json::object();
  // Stored as an unsigned number; it has to come back unchanged in the output's metadata.
  metadata["completionStartMs"] = json::json_unsigned(12);
  auto provider = std::make_shared<ScriptedProvider>(
      runtime::ProviderResponse{runtime::InvocationData::Json{Json("hello")}, metadata, std::nullopt});
  for (int round = 0; round < 2; ++round) {  // the same invocation id twice: each call has its own runtime
    auto output = dispatch(provider);
    ASSERT_TRUE(output) << output.error().debug();
    // get_if gives a pointer that is dereferenced unchecked, so this relies on the scripted
    // response holding JSON data.
    EXPECT_EQ(json::write_json(output->data.get_if<runtime::InvocationData::Json>()->value), R"("hello")");
    EXPECT_EQ(json::write_json(output->metadata), R"({"completionStartMs":12})");
  }
  // Two dispatches and two calls: the provider is asked once for each, with no retry. It also
  // guards the seen[0] below.
  ASSERT_EQ(provider->seen.size(), 2u);
  const runtime::ProviderRequest& seen = provider->seen[0];
  EXPECT_EQ(seen.project_id, "demo");
  EXPECT_EQ(seen.endpoint, "helper");
  // The invocation id serves as the session id, and again as the requestId in the metadata.
  EXPECT_EQ(seen.session_id, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  EXPECT_EQ(seen.agent.id, "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(seen.agent.name, "Helper");
  // A fixed name under which dispatch registers the provider; the request has no field for it.
  EXPECT_EQ(seen.agent.provider, "server-provider");
  EXPECT_EQ(seen.capability, "chat");
  EXPECT_EQ(json::write_json(seen.metadata), R"({"requestId":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"})");
}

TEST_F(RuntimeDispatch, ProviderAndRegistrationErrorsAreMapped) {
  // This provider fails on every call, which the blank-name case below relies on.
  auto failing = std::make_shared<ScriptedProvider>(unexpected(
      RuntimeError(RuntimeError::ProviderFailed("http-provider", "provider chat completion failed: HTTP 500"))));
  auto failed = dispatch(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "PROVIDER_ERROR");
  // The provider's own text gets through, not a general message.
  EXPECT_EQ(failed.error().display(), "provider chat completion failed: HTTP 500");

  // Uses the failing provider on purpose. Had the call reached it, the code would be
  // PROVIDER_ERROR; INVALID_REQUEST shows that a name of three spaces is refused at registration,
  // before the provider runs.
  auto blank_name = dispatch(failing, "   ");
  ASSERT_FALSE(blank_name);
  EXPECT_EQ(blank_name.error().code(), "INVALID_REQUEST");
}

}  // namespace runtime_dispatch_test
}  // namespace wexo::server::api
