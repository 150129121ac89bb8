// The relayed capability provider end to end: a Server route running the live loop for "gw-1", a
// scripted gateway on a real loopback WebSocket, and invocations through the provider.
#include "server/relay/relayed_capability_provider.hpp"

#include <future>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "common/async/clock.hpp"
#include "common/async/own_strand.hpp"
#include "common/json/writer.hpp"
#include "gateway/relay/relay_session.hpp"
#include "server/relay/relay_dispatch.hpp"
#include "tests/server/websocket/live_gateway_server.hpp"

namespace wexo::server {
namespace relayed_provider_test {

using namespace std::chrono_literals;
using wexo::testing::GatewayAnswer;
using wexo::testing::LiveGatewayServer;
using wexo::testing::ScriptedGatewayClient;

// Runs invocations through RelayedCapabilityProvider against a live server loop and a scripted
// gateway, and checks both the outcome the caller gets and the frames the gateway saw. Tests with
// a gateway wait until its session is live, then start an invocation on the server's io and wait
// for its future. Where a test passes a ManualClock, it first waits until the relay sleeps until
// the expected deadline and then advances the clock, so long idle limits take little real time.
// The last test calls the dispatch directly on a queue that nobody reads, to see what a full queue
// does.
db::EndpointTargetRow target_of(std::string gateway_id = "gw-1") {
  db::EndpointTargetRow target;
  target.endpoint_id = Uuid::new_v4();
  target.profile_id = Uuid::new_v4();
  target.binding_id = Uuid::new_v4();
  target.gateway_id = std::move(gateway_id);
  target.agent_id = "agent-main";
  target.binding_config = Json::object();
  target.binding_config["model"] = "m1";
  return target;
}

Json chat_input() {
  return json::read_json(R"({"messages":[{"content":"hello","role":"user"}],"stream":false})").value();
}

// Metadata defaults to an empty object. The binary tests pass their own, because it travels inside
// the binary envelope and has a size limit there.
runtime::ProviderRequest request_of(runtime::InvocationData data, Json metadata = Json::object()) {
  runtime::ProviderRequest request;
  request.capability = "chat";
  request.data = std::move(data);
  request.metadata = std::move(metadata);
  return request;
}

// How long a test waits for an outcome: generous, for sanitizer builds on a loaded machine.
constexpr auto kOutcomeWait = 120s;

// The provider's call as the runtime makes it: the task holds the provider until it ends, so that a
// test that stops waiting never frees the provider under a running invocation.
asio::awaitable<runtime::ProviderOutcome> invoke_holding(std::shared_ptr<RelayedCapabilityProvider> provider,
                                                         runtime::ProviderRequest request,
                                                         runtime::InvocationCancellation cancellation,
                                                         std::optional<runtime::InvocationObserver> observer) {
  // The conditional evaluates one branch only, so the request and the cancellation are moved once,
  // and a call without an observer goes through plain `invoke`.
  auto call = observer
                  ? provider->invoke_with_observer(std::move(request), std::move(cancellation), std::move(*observer))
                  : provider->invoke(std::move(request), std::move(cancellation));
  co_return co_await std::move(call);
}

// The cancellation passed in is a copy that shares its state with the caller's, so cancelling the
// caller's object later still reaches the running task.
std::future<runtime::ProviderOutcome> spawn_invocation(
    wexo::testing::TestIo& io, std::shared_ptr<RelayedCapabilityProvider> provider, runtime::ProviderRequest request,
    runtime::InvocationCancellation cancellation, std::optional<runtime::InvocationObserver> observer = std::nullopt) {
  auto task = invoke_holding(std::move(provider), std::move(request), std::move(cancellation), std::move(observer));
  return io.spawn(std::move(task));
}

// A handle on a running invocation. Declare it after the server, the clock and whatever the
// observer refers to: locals are destroyed in reverse order, so the destructor can still wait for
// a task that uses them.
struct Invocation {
  Invocation() = default;
  // Has to be spelled out, because a class with its own destructor gets no implicit move
  // constructor. The moved-from object is left with an invalid future, and its destructor then
  // returns at once.
  Invocation(Invocation&&) = default;
  // A test that ends early cancels what still runs and waits for it: the clock and the observer
  // it was given go with the test.
  ~Invocation() {
    // The future is also invalid once get() has taken the result, so a finished and checked
    // invocation is neither cancelled nor waited for.
    if (!outcome.valid()) return;
    // Cancel comes before the wait. A relay on a ManualClock that nobody advances any more would
    // otherwise hold the test for the full 120 s.
    cancellation.cancel();
    outcome.wait_for(kOutcomeWait);
  }

  std::shared_ptr<RelayedCapabilityProvider> provider;
  runtime::InvocationCancellation cancellation;
  std::future<runtime::ProviderOutcome> outcome;
  Uuid request_id;
};

// Chooses the request id itself, so that a test can look for the same value in the invoke frame,
// in the cancel and in the registry. The invocation may not have reached the gateway when this
// returns; a test that needs the frame waits with has_invokes.
Invocation start(LiveGatewayServer& server, std::chrono::nanoseconds timeout, async::Clock* clock = nullptr,
                 runtime::ProviderRequest request = request_of(runtime::InvocationJson{chat_input()})) {
  Invocation invocation;
  invocation.request_id = Uuid::new_v4();
  invocation.provider = std::make_shared<RelayedCapabilityProvider>("agent-gateway", "chat", server.registry(),
                                                                    target_of(), invocation.request_id, timeout, clock);
  invocation.outcome = spawn_invocation(server.io, invocation.provider, std::move(request), invocation.cancellation);
  return invocation;
}

// Folds the outcome into one string, so a test can compare success, failure and a hang in a single
// check. It takes the result out of the future, so it can be called once for each invocation.
std::string error_of(std::future<runtime::ProviderOutcome>& outcome) {
  if (outcome.wait_for(kOutcomeWait) != std::future_status::ready) return "<still running>";
  auto result = outcome.get();
  return result ? "<succeeded>" : result.error().message();
}

// Counts all invokes the gateway has received so far, not new ones: the second invocation of a
// test waits for 2.
bool has_invokes(ScriptedGatewayClient& gateway, std::size_t count) {
  return gateway.wait_for(
      [&](const auto& frames) { return wexo::testing::request_frames(frames, "agent.invoke").size() >= count; });
}

// Waits (real time) until the clock's earliest sleeper is due at `deadline`.
bool sleeps_until(async::ManualClock& clock, async::Clock::steady_time deadline) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // The comparison is exact. A leftover sleep with an earlier deadline would keep the earliest one
  // from matching, and the wait would fail after 10 s instead of passing by luck.
  while (clock.next_deadline() != deadline) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(RelayedCapabilityProvider, AChatInvocationTravelsAsAgentInvokeAndItsAnswerReturns) {
  LiveGatewayServer server;
  Json output = json::read_json(R"({"choices":[{"message":{"content":"hi there","role":"assistant"}}]})").value();
  ScriptedGatewayClient gateway(server.io.executor(), server.url(), {.answers = {GatewayAnswer::result(output)}});
  ASSERT_TRUE(server.wait_live());

  Invocation invocation = start(server, 1500ms);
  ASSERT_EQ(invocation.outcome.wait_for(10s), std::future_status::ready);
  auto outcome = invocation.outcome.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  const auto* data = outcome->data.get_if<runtime::InvocationJson>();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(json::json_equal(data->value, output));
  EXPECT_TRUE(json::json_equal(outcome->metadata, Json::object()));
  EXPECT_FALSE(outcome->state.has_value());

  const auto invokes = gateway.requests("agent.invoke");
  ASSERT_EQ(invokes.size(), 1u);
  // The caller's request id is used as the frame's id, and the 1500 ms limit arrives unchanged, as
  // it lies inside the allowed range.
  EXPECT_EQ(invokes[0]["id"], invocation.request_id.to_string());
  const Json& params = invokes[0]["params"];
  EXPECT_EQ(params["timeoutMs"], 1500u);
  EXPECT_TRUE(json::json_equal(params["input"], chat_input()));
  EXPECT_EQ(params["agentId"], "agent-main");
  // The target's binding_config travels as `binding`.
  EXPECT_EQ(params["binding"]["model"], "m1");
  EXPECT_EQ(params["channelId"], 1u);
  EXPECT_FALSE(server.io.run(server.registry().is_pending(invocation.request_id)));
  EXPECT_TRUE(gateway.events("agent.cancel").empty()) << "no cancel follows an answer";
}

TEST(RelayedCapabilityProvider, GatewayErrorsAndClosesBecomeProviderErrors) {
  LiveGatewayServer server;
  // Answers are used up in order, one for each invoke: the first invocation gets the error, the
  // second the close.
  ScriptedGatewayClient gateway(server.io.executor(), server.url(),
                                {.answers = {GatewayAnswer::error("model exploded"), GatewayAnswer::close()}});
  ASSERT_TRUE(server.wait_live());
  Invocation failed = start(server, 30s);
  // The gateway's own text is kept behind the provider's name. A lost connection, below, has no
  // such text and is reported as unavailable.
  EXPECT_EQ(error_of(failed.outcome), "provider agent-gateway failed: model exploded");

  // The close comes while the relay waits for 30 s: it fails at once.
  Invocation closed = start(server, 30s);
  EXPECT_EQ(error_of(closed.outcome), "provider is not available: agent-gateway");
  EXPECT_FALSE(server.io.run(server.registry().is_pending(closed.request_id)));

  // No gateway at all: unavailable, nothing pending.
  Invocation nobody = start(server, 30s);
  EXPECT_EQ(error_of(nobody.outcome), "provider is not available: agent-gateway");
  EXPECT_FALSE(server.io.run(server.registry().is_pending(nobody.request_id)));
}

TEST(RelayedCapabilityProvider, ASilentGatewayTimesOutGetsOneCancelAndItsLateAnswerIsDropped) {
  LiveGatewayServer server;
  async::ManualClock clock;
  // No answers are scripted, so the gateway receives the invoke and stays silent.
  ScriptedGatewayClient gateway(server.io.executor(), server.url());
  ASSERT_TRUE(server.wait_live());
  Invocation invocation = start(server, 1s, &clock);
  ASSERT_TRUE(has_invokes(gateway, 1));
  // The sleep must exist before the clock moves. If the clock were advanced first, the relay would
  // count its second from the later time and the deadline would never come.
  ASSERT_TRUE(sleeps_until(clock, clock.steady_now() + 1s));
  clock.advance(1s);
  EXPECT_EQ(error_of(invocation.outcome), "agent invocation was idle for 1000 ms");
  // The caller may have its timeout before the cancel has crossed the socket, so the frame is
  // waited for.
  ASSERT_TRUE(gateway.wait_for(
      [&](const auto& frames) { return !wexo::testing::event_frames(frames, "agent.cancel").empty(); }));
  const auto cancels = gateway.events("agent.cancel");
  ASSERT_EQ(cancels.size(), 1u);
  const Json invoke = gateway.requests("agent.invoke")[0];
  EXPECT_EQ(cancels[0]["payload"]["requestId"], invocation.request_id.to_string());
  EXPECT_EQ(cancels[0]["payload"]["channelId"], wexo::testing::invoke_channel_id(invoke));
  EXPECT_FALSE(server.io.run(server.registry().is_pending(invocation.request_id)));

  // The late answer finds nobody; the session goes on.
  ASSERT_TRUE(gateway.send_result(invoke, Json("late")));
  // The heartbeat follows the late answer on the same socket. Its acknowledgement shows that the
  // server has read past the answer and kept the session.
  ASSERT_TRUE(gateway.send_text(R"({"type":"event","event":"gateway.heartbeat","payload":{"sessionId":")" +
                                server.session_id.to_string() + "\"}}"));
  EXPECT_TRUE(gateway.wait_for(
      [&](const auto& frames) { return wexo::testing::event_frames(frames, "gateway.heartbeatAck").size() == 1; }));
  // Empty means that no session has ended.
  EXPECT_TRUE(server.wait_ended(0).empty());
}

TEST(RelayedCapabilityProvider, ActivityKeepsARelayAliveOnlyForGatewaysThatReportIt) {
  for (const bool reports : {true, false}) {
    SCOPED_TRACE(reports ? "reports activity" : "no activity feature");
    LiveGatewayServer server({.features = {.invocation_activity = reports}});
    async::ManualClock clock;
    ScriptedGatewayClient gateway(server.io.executor(), server.url());
    ASSERT_TRUE(server.wait_live());
    std::vector<int> observed;
    // Atomic, because the observer may run on another thread than the test's checks.
    std::atomic<int> activity_events{0};
    runtime::InvocationObserver observer([&](runtime::InvocationObserverEvent event) {
      if (event.get_if<runtime::ActivityEvent>()) ++activity_events;
    });
    Invocation invocation;
    invocation.request_id = Uuid::new_v4();
    invocation.provider = std::make_shared<RelayedCapabilityProvider>("agent-gateway", "chat", server.registry(),
                                                                      target_of(), invocation.request_id, 30s, &clock);
    invocation.outcome =
        spawn_invocation(server.io, invocation.provider, request_of(runtime::InvocationJson{chat_input()}),
                         invocation.cancellation, observer);
    ASSERT_TRUE(has_invokes(gateway, 1));
    const Json invoke = gateway.requests("agent.invoke")[0];
    ASSERT_TRUE(sleeps_until(clock, clock.steady_now() + 30s));
    if (reports) {
      // Each round moves the deadline to 30 s after the activity: activity at 10, 20, 30 and 40 s
      // gives deadlines at 40, 50, 60 and 70 s.
      for (int i = 1; i <= 4; ++i) {  // 40 s in all
        clock.advance(10s);
        ASSERT_TRUE(gateway.send_activity(invoke));
        // Waits until the activity has taken effect. Advancing earlier could run into the old
        // deadline, which the third step reaches at 30 s.
        ASSERT_TRUE(sleeps_until(clock, clock.steady_now() + 30s)) << i;
      }
      EXPECT_EQ(invocation.outcome.wait_for(0s), std::future_status::timeout) << "alive past 30 s";
      EXPECT_EQ(activity_events.load(), 4);
      // From 40 s to exactly 70 s, the deadline set by the fourth activity.
      clock.advance(30s);
    } else {
      clock.advance(29s);
      // The 50 ms are real time, which gives a wrongly early timeout at 29 s the chance to show.
      // One more second reaches the limit.
      EXPECT_EQ(invocation.outcome.wait_for(50ms), std::future_status::timeout);
      clock.advance(1s);
    }
    EXPECT_EQ(error_of(invocation.outcome), "agent invocation was idle for 30000 ms");
  }
}

// The idle deadline's sleep follows the latest activity and goes with the relay, whichever way
// the relay ends: answered after activity, or cancelled while it waits.
TEST(RelayedCapabilityProvider, ARelayLeavesNoSleepBehindOnItsClock) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answered" : "cancelled");
    LiveGatewayServer server({.features = {.invocation_activity = true}});
    async::ManualClock clock;
    ScriptedGatewayClient gateway(server.io.executor(), server.url());
    ASSERT_TRUE(server.wait_live());
    Invocation invocation = start(server, 30s, &clock);
    ASSERT_TRUE(has_invokes(gateway, 1));
    const Json invoke = gateway.requests("agent.invoke")[0];
    ASSERT_TRUE(sleeps_until(clock, clock.steady_now() + 30s));
    clock.advance(10s);
    ASSERT_TRUE(gateway.send_activity(invoke));
    ASSERT_TRUE(sleeps_until(clock, clock.steady_now() + 30s));
    // The activity at 10 s moved the deadline from 30 s to 40 s. A count of 2 would mean that the
    // old sleep was left beside the new one.
    EXPECT_EQ(clock.sleepers(), 1u) << "one sleep, until the latest deadline";
    if (answers) {
      ASSERT_TRUE(gateway.send_result(invoke, Json("done")));
      EXPECT_EQ(error_of(invocation.outcome), "<succeeded>");
    } else {
      invocation.cancellation.cancel();
      EXPECT_EQ(error_of(invocation.outcome), "agent invocation was cancelled");
    }
    // The outcome can be ready shortly before the sleep is taken off the clock, so the count is
    // polled for up to 10 s.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (clock.sleepers() != 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(clock.sleepers(), 0u);
  }
}

TEST(RelayedCapabilityProvider, ACancelledInvocationStillQueuesTheInvokeThenItsCancel) {
  LiveGatewayServer server;
  ScriptedGatewayClient gateway(server.io.executor(), server.url());
  ASSERT_TRUE(server.wait_live());
  auto provider = std::make_shared<RelayedCapabilityProvider>("agent-gateway", "chat", server.registry(), target_of(),
                                                              Uuid::new_v4(), 30s);
  runtime::InvocationCancellation cancellation;
  // Cancelled before the invocation starts, which is the earliest a cancel can come.
  cancellation.cancel();
  auto outcome = spawn_invocation(server.io, provider, request_of(runtime::InvocationJson{chat_input()}), cancellation);
  EXPECT_EQ(error_of(outcome), "agent invocation was cancelled");
  ASSERT_TRUE(gateway.wait_for([&](const auto& frames) { return frames.size() >= 2; }));
  const auto frames = gateway.frames();
  // The raw frame list keeps the order of arrival across requests and events. The invoke has to
  // come first, so that the cancel names a request the gateway already knows.
  EXPECT_EQ(frames[0]["method"], "agent.invoke");
  EXPECT_EQ(frames[1]["event"], "agent.cancel");
  EXPECT_EQ(frames[1]["payload"]["requestId"], frames[0]["id"]);
}

TEST(RelayedCapabilityProvider, ADroppedInvocationQueuesItsCancel) {
  LiveGatewayServer server;
  async::ManualClock clock;
  ScriptedGatewayClient gateway(server.io.executor(), server.url());
  ASSERT_TRUE(server.wait_live());
  auto provider = std::make_shared<RelayedCapabilityProvider>("agent-gateway", "chat", server.registry(), target_of(),
                                                              Uuid::new_v4(), 30s, &clock);
  // The caller stops waiting (its own deadline wins the race): the relay's coroutine is abandoned.
  auto abandoned = [&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    // The operator finishes with the side that ends first and cancels the other. The gateway never
    // answers and the manual clock stands still, so the 200 ms of real time win, and they leave
    // the invoke time to reach the gateway.
    auto either =
        provider->invoke(request_of(runtime::InvocationJson{chat_input()}), runtime::InvocationCancellation{}) ||
        async::SystemClock::instance().sleep_for(200ms);
    (void)co_await std::move(either);
  };
  server.io.run(async::on_own_strand(abandoned()));  // the race's sides take turns, as in a session
  ASSERT_TRUE(gateway.wait_for(
      [&](const auto& frames) { return wexo::testing::event_frames(frames, "agent.cancel").size() == 1; }));
  const auto invoke = gateway.requests("agent.invoke").at(0);
  EXPECT_EQ(gateway.events("agent.cancel")[0]["payload"]["requestId"], invoke["id"]);
}

TEST(RelayedCapabilityProvider, TheTimeoutIsClampedToTheGatewayRange) {
  LiveGatewayServer server;
  async::ManualClock clock;
  ScriptedGatewayClient gateway(server.io.executor(), server.url(), {.answers = {GatewayAnswer::result(Json(1u))}});
  ASSERT_TRUE(server.wait_live());
  Invocation quick = start(server, 0s);
  // The first invocation must end before the second starts. That gives it the single scripted
  // answer and fixes the order of the two invokes; the second meets silence.
  ASSERT_EQ(quick.outcome.wait_for(10s), std::future_status::ready);
  Invocation slow = start(server, 900s, &clock);
  ASSERT_TRUE(has_invokes(gateway, 2));
  const auto invokes = gateway.requests("agent.invoke");
  // Both ends of the range: 0 s is raised to 500 ms, and 900 s is cut to 120,000 ms.
  EXPECT_EQ(invokes[0]["params"]["timeoutMs"], 500u);
  EXPECT_EQ(invokes[1]["params"]["timeoutMs"], 120000u);
  // The relay waits by the clamped limit itself, not by the 900 s it was asked for, so the server
  // and the gateway work with the same time.
  ASSERT_TRUE(sleeps_until(clock, clock.steady_now() + 120s));
  clock.advance(120s);
  EXPECT_EQ(error_of(slow.outcome), "agent invocation was idle for 120000 ms");
  // The largest duration must come out as the upper limit, without an overflow on the way.
  EXPECT_EQ(relay_timeout_ms(std::chrono::nanoseconds::max()), 120000u);
  // Part of a millisecond is cut off, not rounded: 1,499,999,999 ns is 1499.999999 ms and gives
  // 1499.
  EXPECT_EQ(relay_timeout_ms(1499999999ns), 1499u);
}

TEST(RelayedCapabilityProvider, TheBinaryInputLimitIsOnItsBase64Text) {
  constexpr std::size_t kLimit = 16 * 1024 * 1024;
  // Base64 turns 3 bytes into 4 characters: 12,582,912 / 3 = 4,194,304 groups, times 4 is
  // 16,777,216, which is kLimit. One byte more starts a new group and gives 16,777,220 characters.
  constexpr std::size_t kLargest = 12'582'912;  // exactly 16,777,216 base64 characters
  const Bytes largest(kLargest, 0xAB);
  auto exact = relay_invocation_input(runtime::InvocationBinary{largest}, Json());
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ((*exact)["_wexoBinary"]["data"].get_ref<const std::string&>().size(), kLimit);
  auto over = relay_invocation_input(runtime::InvocationBinary{Bytes(kLargest + 1, 0xAB)}, Json());
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "agent gateway binary input is too large");

  auto small = relay_invocation_input(runtime::InvocationBinary{Bytes{'h', 'i', '!'}}, Json());
  ASSERT_TRUE(small.has_value());
  // Three bytes make one full group, so the text has no padding, and null metadata is written as
  // null instead of being left out.
  EXPECT_EQ(json::write_json(*small), R"({"_wexoBinary":{"data":"aGkh","encoding":"base64","metadata":null}})");

  LiveGatewayServer server;
  net::WebSocketClientOptions client;  // what the gateway's session socket reads
  // The base64 text alone fills kLimit and the JSON around it adds more, so the message and the
  // frame limit both have to lie above 16 MiB.
  client.socket.max_message_bytes = gateway::RELAY_MAX_MESSAGE_BYTES;
  client.socket.max_frame_bytes = gateway::RELAY_MAX_MESSAGE_BYTES;
  ScriptedGatewayClient gateway(server.io.executor(), server.url(),
                                {.answers = {GatewayAnswer::result(Json("ok"))}, .client = client});
  ASSERT_TRUE(server.wait_live());
  // The 16 MiB exchange is slow under sanitizers: a long idle limit.
  Invocation sent = start(server, 120s, nullptr, request_of(runtime::InvocationBinary{largest}, Json()));
  EXPECT_EQ(error_of(sent.outcome), "<succeeded>");
  ASSERT_EQ(gateway.requests("agent.invoke").size(), 1u);
  const auto invokes = gateway.requests("agent.invoke");
  EXPECT_EQ(invokes[0]["params"]["input"]["_wexoBinary"]["data"].get_ref<const std::string&>().size(), kLimit);

  Invocation refused =
      start(server, 5s, nullptr, request_of(runtime::InvocationBinary{Bytes(kLargest + 1, 0xAB)}, Json()));
  EXPECT_EQ(error_of(refused.outcome), "invalid runtime definition: agent gateway binary input is too large");
  // The data is a single byte here, so the metadata alone causes the refusal.
  Invocation large_metadata =
      start(server, 5s, nullptr, request_of(runtime::InvocationBinary{Bytes{1}}, Json(std::string(65'536, 'm'))));
  EXPECT_EQ(error_of(large_metadata.outcome), "invalid runtime definition: input is too large");
  // The string has kLimit characters, and its two quotes take the JSON text over that size.
  Invocation too_large_json =
      start(server, 5s, nullptr, request_of(runtime::InvocationJson{Json(std::string(kLimit, 'j'))}));
  EXPECT_EQ(error_of(too_large_json.outcome), "invalid runtime definition: input is too large");
  EXPECT_FALSE(server.io.run(server.registry().is_pending(refused.request_id)));
  EXPECT_TRUE(server.wait_ended(0).empty()) << "the session survives refused invocations";
  // Still the one invoke from before: none of the three refused inputs was sent.
  EXPECT_EQ(gateway.requests("agent.invoke").size(), 1u);
}

TEST(RelayedCapabilityProvider, SupportsOnlyItsExactCapability) {
  // The registry is empty and no gateway is connected, so the answers rest on the provider's own
  // capability name. The match is exact, including upper and lower case.
  RelayedCapabilityProvider provider("agent-gateway", "chat", RelayRegistry(8), target_of(), Uuid::new_v4(), 1s);
  EXPECT_TRUE(provider.supports_capability("chat"));
  EXPECT_FALSE(provider.supports_capability("Chat"));
  EXPECT_FALSE(provider.supports_capability("embedding"));
}

// Without a session loop: a full queue of 8 refuses the ninth relay as busy, and a cancel for an
// earlier relay arrives after the messages queued before it.
TEST(RelayDispatch, AFullQueueIsBusyAndALaterCancelWaitsItsTurn) {
  wexo::testing::TestIo io;
  RelayRegistry registry(8);
  auto [outbound, queue] = make_gateway_outbound(8);
  io.run(registry.register_session("gw-1", RelaySession{Uuid::new_v4(), Uuid::new_v4(), outbound}));
  std::vector<runtime::InvocationCancellation> cancellations(8);
  std::vector<std::future<RelayResult>> waiting;
  // Nobody reads the queue, so each relay leaves its invoke there and then waits for a reply that
  // never comes.
  for (int i = 0; i < 8; ++i) {
    RelayRequest request{"gw-1", Uuid::new_v4(), {}, 30s};
    waiting.push_back(
        io.spawn(relay_invocation(registry, request, cancellations[i], std::nullopt, async::SystemClock::instance())));
  }
  // The relays run as spawned tasks, so the test has to wait until all eight invokes are queued
  // before it tries the ninth.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (queue.size() < 8 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(queue.size(), 8u);

  auto busy =
      std::make_shared<RelayedCapabilityProvider>("agent-gateway", "chat", registry, target_of(), Uuid::new_v4(), 30s);
  auto refused = spawn_invocation(io, busy, request_of(runtime::InvocationJson{chat_input()}), {});
  // A full queue is reported as busy, not as unavailable, because the gateway is still registered.
  // An invoke does not wait for room.
  EXPECT_EQ(error_of(refused), "runtime is busy: agent-gateway");

  cancellations[0].cancel();
  // The caller gets its cancelled result while the queue is still full: the cancel message waits
  // for room on its own and does not hold up the caller.
  ASSERT_EQ(waiting[0].wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting[0].get().error(), RelayFailure::cancelled());
  std::vector<std::size_t> kinds;
  // Eight invokes and one cancel. The first receive makes the room that the cancel is waiting for,
  // and it then lines up behind the other seven.
  for (int i = 0; i < 9; ++i) {
    auto message = io.run(queue.receive());
    ASSERT_TRUE(message.has_value());
    kinds.push_back(message->kind().index());
  }
  // Messages are compared by the index of their kind: the first eight must differ from the ninth,
  // which is the cancel.
  for (int i = 0; i < 8; ++i) EXPECT_NE(kinds[i], kinds[8]);
  EXPECT_EQ(kinds[8], protocol::AgentGatewayMessage::Kind(protocol::AgentGatewayMessage::Cancel{}).index());
  // Starts at 1, because get() above left the first future invalid and waiting on it would be
  // undefined. The others are cancelled and waited for, so that no relay still runs when the
  // registry and the cancellations are destroyed.
  for (std::size_t i = 1; i < cancellations.size(); ++i) cancellations[i].cancel();
  for (std::size_t i = 1; i < waiting.size(); ++i) waiting[i].wait();
}

}  // namespace relayed_provider_test
}  // namespace wexo::server
