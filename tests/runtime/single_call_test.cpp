// A single provider call answers as a runtime made for that one call does.
#include "runtime/single_call.hpp"

#include "common/async/clock.hpp"
#include "runtime/application.hpp"
#include "tests/support/io_pump.hpp"
#include "tests/support/run_async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wexo::runtime {
namespace single_call_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Answer = Result<ProviderResponse, RuntimeError>;

// "chat" (unless told otherwise) answering with its input and a new state, or sleeping on the clock
// with an activity event now and then; it keeps the requests it was given.
class EchoProvider final : public CapabilityProvider {
 public:
  // Without a clock the provider answers at once. With one it sleeps long enough for an idle limit
  // to strike, and the clock must outlive the provider, which keeps only a pointer.
  explicit EchoProvider(async::ManualClock* sleeps_on = nullptr, std::string capability = "chat")
      : sleeps_on_(sleeps_on), capability_(std::move(capability)) {}

  // The match is exact, with no trimming or lowering of case, so a name that was not normalized
  // before the question is turned down.
  bool supports_capability(std::string_view capability) const override { return capability == capability_; }

  asio::awaitable<ProviderOutcome> invoke_with_observer(ProviderRequest request, InvocationCancellation,
                                                        InvocationObserver observer) override {
    {
      // The lock covers only the push and is gone before the first co_await, so the mutex is not
      // held while the coroutine is suspended.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    ++running;
    // The count goes down in a destructor, so it also falls when the coroutine is dropped in the
    // middle of a sleep and never reaches its co_return. The idle limit test relies on that to see
    // that the provider has really ended.
    struct Done {
      std::atomic<int>& running;
      ~Done() { --running; }
    } done{running};
    // One event at 600 ms, then an hour of silence, which far outlasts the 1000 ms timeout of the
    // default definition.
    if (sleeps_on_ != nullptr) {
      co_await sleeps_on_->sleep_for(600ms);
      observer(InvocationObserverEvent::Activity{});
      co_await sleeps_on_->sleep_for(1h);
    }
    // A state is returned on purpose, so that the comparison test can check that it does not show
    // up in the caller's answer.
    co_return ProviderResponse{std::move(request.data), Json::object({{"contentType", "text/plain"}}),
                               Json::object({{"turns", 1}})};
  }

  // Returns a copy made under the lock, so the caller can read it while the provider goes on
  // recording.
  std::vector<ProviderRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::atomic<int> running{0};

 private:
  async::ManualClock* sleeps_on_;
  std::string capability_;
  std::mutex mutex_;
  std::vector<ProviderRequest> requests_;
};

// The defaults form a call that succeeds, and each failing case changes one field of it. Some
// fields must agree: endpoint_agent with agent_id, capability with an entry of capabilities, and
// provider_capability with capability.
struct Definition {
  std::string project = "app";
  std::string agent_id = "agent-1";
  std::string agent_name = "Helper";
  std::vector<std::string> capabilities{"chat"};
  std::string endpoint = "helper";
  std::string endpoint_agent = "agent-1";
  std::string capability = "chat";
  std::uint64_t timeout_ms = 1000;
  std::string session = "s-1";
  std::string provider_capability = "chat";
};

// Must carry the same values as through_a_runtime, down to the input "hello" and the requestId,
// because the test compares the requests that both roads hand to the provider.
SingleCall single_call(const Definition& d, std::shared_ptr<CapabilityProvider> provider) {
  return SingleCall{.project_id = d.project,
                    .provider_id = "server-provider",
                    .provider = std::move(provider),
                    .agent = {d.agent_id, d.agent_name, "server-provider", d.capabilities, Json::object()},
                    .endpoint = {d.endpoint, d.endpoint_agent, d.capability, d.timeout_ms},
                    .session_id = d.session,
                    .input = InvocationData::Json{Json("hello")},
                    .metadata = Json::object({{"requestId", "r-1"}})};
}

// The road single calls replace: a runtime made for the call, filled, invoked once.
asio::awaitable<Answer> through_a_runtime(Definition d, std::shared_ptr<CapabilityProvider> provider) {
  // Each step needs the one before it: the agent names the provider and the endpoint names the
  // agent. The first refusal becomes the answer, which fixes the error that a single call has to
  // give for the same definition.
  auto created = RuntimeApplication::create(d.project);
  if (!created) co_return unexpected(created.error());
  const RuntimeApplication app = std::move(created).value();
  if (auto r = app.register_provider("server-provider", std::move(provider)); !r) co_return unexpected(r.error());
  if (auto r = app.register_agent({d.agent_id, d.agent_name, "server-provider", d.capabilities, Json::object()}); !r) {
    co_return unexpected(r.error());
  }
  if (auto r = app.register_endpoint({d.endpoint, d.endpoint_agent, d.capability, d.timeout_ms}); !r) {
    co_return unexpected(r.error());
  }
  InvocationInput input{d.endpoint, d.session, InvocationData::Json{Json("hello")},
                        Json::object({{"requestId", "r-1"}})};
  auto invoking = app.invoke(std::move(input), InvocationCancellation(), noop_invocation_observer());
  auto outcome = co_await std::move(invoking);
  if (!outcome) co_return unexpected(outcome.error());
  // Only data and metadata are taken from the runtime's outcome; the state is left empty, as the
  // single call's answer must be.
  co_return ProviderResponse{std::move(outcome->data), std::move(outcome->metadata), std::nullopt};
}

// Runs each definition down both roads with a provider of its own and compares the results, so the
// expected errors are not written out here but come from the runtime itself.
TEST(SingleCall, AnswersAndFailsAsARuntimeMadeForTheCall) {
  struct Case {
    const char* name;
    Definition definition;
  };
  // Builds a definition from the defaults plus one change, so a case shows just what sets it
  // apart.
  const auto with = [](auto change) {
    Definition d;
    change(d);
    return d;
  };
  const Case cases[] = {
      {"answered", Definition{}},
      {"capabilities normalized", with([](Definition& d) {
         // " Chat " and "chat" are the same name once trimmed and lowered. The provider knows only
         // "chat", so the requested "CHAT" has to be lowered too before it can match.
         d.capabilities = {" Chat ", "chat", "embedding"};
         d.capability = "CHAT";
       })},
      {"project", with([](Definition& d) { d.project = "has space"; })},
      {"agent id", with([](Definition& d) { d.agent_id = ""; })},
      {"blank agent name", with([](Definition& d) { d.agent_name = "  "; })},
      {"no capability", with([](Definition& d) { d.capabilities.clear(); })},
      {"bad capability", with([](Definition& d) { d.capabilities = {"ch at"}; })},
      {"endpoint name", with([](Definition& d) { d.endpoint = "a/b"; })},
      {"endpoint of another agent", with([](Definition& d) { d.endpoint_agent = "agent-2"; })},
      {"capability not listed", with([](Definition& d) { d.capability = "embedding"; })},
      {"no timeout", with([](Definition& d) { d.timeout_ms = 0; })},
      {"timeout too long", with([](Definition& d) { d.timeout_ms = 900001; })},
      {"session", with([](Definition& d) { d.session = "a b"; })},
      {"provider without the capability", with([](Definition& d) { d.provider_capability = "embedding"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto expected_provider = std::make_shared<EchoProvider>(nullptr, c.definition.provider_capability);
    const Answer expected = wexo::testing::run_on(io, through_a_runtime(c.definition, expected_provider));
    auto provider = std::make_shared<EchoProvider>(nullptr, c.definition.provider_capability);
    const Answer answer = wexo::testing::run_on(io, invoke_single_call(single_call(c.definition, provider)));
    // The message is built only on a mismatch, when exactly one side has failed, so it prints the
    // error of that side.
    ASSERT_EQ(answer.has_value(), expected.has_value()) << (answer ? expected.error() : answer.error());
    if (!answer) {
      // The variant index compares the kind of error and the next check its text, as two kinds
      // could share a message.
      EXPECT_EQ(answer.error().variant().index(), expected.error().variant().index());
      EXPECT_EQ(answer.error().message(), expected.error().message());
      // A refused definition must be turned down before the provider is invoked.
      EXPECT_TRUE(provider->requests().empty());
      continue;
    }
    EXPECT_EQ(answer->data, expected->data);
    EXPECT_EQ(answer->metadata, expected->metadata);
    EXPECT_FALSE(answer->state);  // the session's state goes with the call
    const auto requests = provider->requests();
    const auto expected_requests = expected_provider->requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(expected_requests.size(), 1u);
    const ProviderRequest& got = requests[0];
    const ProviderRequest& want = expected_requests[0];
    EXPECT_EQ(got.project_id, want.project_id);
    EXPECT_EQ(got.endpoint, want.endpoint);
    EXPECT_EQ(got.session_id, want.session_id);
    EXPECT_EQ(got.agent, want.agent);
    EXPECT_EQ(got.capability, want.capability);
    EXPECT_EQ(got.metadata, want.metadata);
    // Both calls open a session that has no earlier turns, so state and revision must look the
    // same to the provider.
    EXPECT_EQ(got.state, want.state);
    EXPECT_EQ(got.state_revision, want.state_revision);
    EXPECT_EQ(got.data, want.data);
  }
}

// The endpoint's timeout is the idle limit, counted from the provider's latest event: an event at
// 600 ms, then silence, end a 1000 ms limit at 1600 ms, with the call cancelled and dropped.
TEST(SingleCall, TheIdleLimitRunsFromTheProvidersLatestEvent) {
  async::ManualClock clock;
  wexo::testing::IoPump io;
  auto provider = std::make_shared<EchoProvider>(&clock);
  InvocationCancellation cancellation;
  auto task = io.spawn(invoke_single_call(single_call(Definition{}, provider), cancellation, clock));
  // Time may move only once both sleeps are registered, the provider's 600 ms and the call's own
  // idle wait. Advancing earlier would let a late sleeper start counting from the wrong moment.
  ASSERT_TRUE(wexo::testing::settle(io, [&] { return clock.sleepers() >= 2; }));
  io.advance(clock, 600ms);
  io.advance(clock, 999ms);
  // The clock stands at 1599 ms. A limit counted from the start of the call would have struck at
  // 1000 ms already; one counted from the event has 1 ms left.
  EXPECT_FALSE(task->done());
  io.advance(clock, 1ms);
  ASSERT_TRUE(wexo::testing::settle(io, [&] { return task->done(); }));
  const Answer answer = task->get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().is<RuntimeError::IdleTimeout>());
  EXPECT_TRUE(cancellation.is_cancelled());
  // The answer may be ready before the provider's coroutine has unwound, so the test waits for the
  // count instead of reading it once.
  EXPECT_TRUE(wexo::testing::settle(io, [&] { return provider->running == 0; }));
}

TEST(SingleCall, ACancelledCallNeverReachesTheProvider) {
  asio::io_context io;
  auto provider = std::make_shared<EchoProvider>();
  InvocationCancellation cancellation;
  // Cancelled before the call starts, so the empty request list shows that the cancellation is
  // looked at before the provider is invoked.
  cancellation.cancel();
  const Answer answer =
      wexo::testing::run_on(io, invoke_single_call(single_call(Definition{}, provider), cancellation));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().is<RuntimeError::Cancelled>());
  EXPECT_TRUE(provider->requests().empty());
}

}  // namespace single_call_test
}  // namespace wexo::runtime
