// The running relay session against a scripted Server: heartbeats, the Server's errors,
// invocation intake (duplicates, the concurrency limit, the provider choice), bad frames, silence,
// Ctrl-C, and what never reaches the console.

#include "tests/gateway/relay/relay_session_test_support.hpp"

#include "common/json/writer.hpp"
#include "gateway/relay/invocation_intake.hpp"

#include <fmt/format.h>

namespace wexo::gateway::testing {
namespace relay_session_loop_test {

using namespace std::chrono_literals;
using wexo::testing::event_frames;
using wexo::testing::invoke_frame;

// Puts n in hex into the first and last group, so different numbers give different ids in UUID
// form: 65 becomes 00000041-0000-4000-8000-000000000041.
std::string request_id(int n) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", n, n); }

const Json& error_of(const Json& response) { return response.at("error"); }

// Adds the connected starting point that the tests share. Settings in config, such as quiet,
// capture or live_monitor, must be made before connect(), which starts the session with them.
class RelayLoopTest : public RelaySessionTest {
 protected:
  // Fills the record with a token, gateway id and generation before the session starts, then waits
  // until it is connected. The ASSERT here only leaves this helper: a failed connection marks the
  // test as failed, but the calling test still runs on.
  void connect(std::vector<AgentGatewayProviderRef> providers = {}, std::uint64_t heartbeat_ms = 30000) {
    config.providers = std::move(providers);
    record.device_token = device_token();
    record.gateway_id = kGatewayId;
    record.token_generation = 1;
    serve_welcome(std::nullopt, heartbeat_ms);
    start();
    // failure() is asked for only when the session has already ended; a session that is merely
    // slow is reported as still running.
    ASSERT_TRUE(wait_connected()) << (ended() ? failure() : "still running");
  }
  bool send(const std::string& frame) { return server->send_text(frame); }
  // The doubled braces are fmt's escape for literal ones: 7 gives {"n":7}. The number lets a test
  // match an echoed input to its call.
  Json invoke_input(int n) { return Json::parse(fmt::format(R"({{"n":{}}})", n)); }
};

// The matching heartbeat is acknowledged first, which shows the session was healthy, so the
// failure that follows can only come from the foreign session id.
TEST_F(RelayLoopTest, HeartbeatIsAckedAtOnceAndAnotherSessionFails) {
  connect();
  ASSERT_TRUE(send(wexo::testing::heartbeat_frame(kSessionId)));
  ASSERT_TRUE(server->wait_for([](const auto& f) { return !event_frames(f, "gateway.heartbeatAck").empty(); }));
  EXPECT_EQ(event_frames(server->frames(), "gateway.heartbeatAck").front().at("payload").at("sessionId"), kSessionId);
  (void)send(wexo::testing::heartbeat_frame("99999999-0000-4000-8000-000000000000"));  // the gateway may drop first
  EXPECT_EQ(failure(), "server heartbeat session does not match");
}

TEST_F(RelayLoopTest, ServerErrorEvents) {
  struct Case {
    std::string code;
    std::optional<std::string> failure;  // none: ended
    // Text that stderr must contain. When empty for an ended session, no line mentioning "Agent
    // Gateway" may appear at all.
    std::string printed;
  };
  // Each case sends the message "another", a 0x01 control character, a space and "gateway". The
  // control character is expected to come out as a space, which is why the texts below have two
  // spaces in a row.
  const std::vector<Case> cases{
      {"SESSION_REPLACED", std::nullopt, "Agent Gateway session replaced: another  gateway\n"},
      {"CREDENTIAL_REVOKED", std::nullopt, ""},
      {"GATEWAY_DISABLED", "server rejected agent gateway: another  gateway", ""},
  };
  // Console output has to be on, otherwise the check for the printed line could not succeed and
  // the check for no line would prove nothing.
  config.quiet = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Drops the reports of the previous case, so that reports.back() below belongs to this
    // session.
    status.events.clear();
    connect();
    ::testing::internal::CaptureStderr();
    // The gateway may drop the socket before the Server's write has completed: the outcome tells.
    (void)send(wexo::testing::gateway_error_frame(c.code, "another\x01 gateway"));
    // The session must be over before the capture is read, so that everything it printed is
    // included.
    RelaySessionOutcome result = finish();
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.failure) {
      auto* failed = std::get_if<RelaySessionOutcome::Failed>(&result.kind);
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->error, *c.failure);
    } else {
      auto* done = std::get_if<RelaySessionOutcome::Ended>(&result.kind);
      ASSERT_NE(done, nullptr);
      // Ended by the Server, not by Ctrl-C: stop is true only in the interrupt test below.
      EXPECT_FALSE(done->stop);
      const auto reports = status.all<RelayStatusEvent>();
      if (c.printed.empty()) {
        EXPECT_EQ(err.find("Agent Gateway"), std::string::npos) << err;
        // A revoked credential must not be shown as a session that is about to reconnect, unlike a
        // replaced one.
        EXPECT_NE(reports.back().state, RelayStatus::reconnecting);
      } else {
        EXPECT_NE(err.find(c.printed), std::string::npos) << err;
        EXPECT_EQ(reports.back().state, RelayStatus::reconnecting);
        EXPECT_EQ(reports.back().message, "Agent Gateway session replaced: another  gateway");
      }
    }
    // Takes down this case's Server before the next round of connect() sets up its own.
    server.reset();
  }
}

TEST_F(RelayLoopTest, RunningRequestIdIsADuplicateUntilItEnds) {
  // This provider holds its calls until release(), which keeps the first request running for as
  // long as the test needs.
  auto provider = std::make_shared<GatedProvider>("only");
  connect({provider});
  const std::string id = request_id(1);
  ASSERT_TRUE(send(invoke_frame(id, 1, Json::object(), invoke_input(1))));
  // The first call must be running before its id is sent again, so the second frame meets an id
  // that is in use.
  ASSERT_TRUE(wait_until([&] { return provider->calls.load() == 1; }));
  ASSERT_TRUE(send(invoke_frame(id, 2, Json::object(), invoke_input(2))));
  // The first call is still held, so the first answer under this id can only be the refusal.
  ASSERT_TRUE(wait_response(id));
  const Json duplicate = responses(id).front();
  EXPECT_EQ(duplicate.at("ok"), false);
  EXPECT_EQ(error_of(duplicate).at("code"), "DUPLICATE_REQUEST");
  EXPECT_EQ(error_of(duplicate).at("message"), "The request id is already running.");
  // Both requests share one id; the channel tells which of them was refused, here the second.
  EXPECT_EQ(error_of(duplicate).at("details").at("channelId"), 2);

  provider->release();
  // Waits for two answers in total: the refusal already counted as one, and the released first
  // call adds the other.
  ASSERT_TRUE(wait_response(id, 2));
  EXPECT_EQ(responses(id).at(1).at("payload").at("channelId"), 1);
  // Once the first task is gone the id is taken again.
  bool accepted = false;
  // The answer may arrive a moment before the id is free, so a refusal here is retried after 10
  // ms, on a new channel each time, for at most 97 tries (channels 3 to 99). Waiting for before +
  // 1 answers makes back() the reply to this try and not to an older one.
  for (std::uint64_t channel = 3; channel < 100 && !accepted; ++channel) {
    const std::size_t before = responses(id).size();
    ASSERT_TRUE(send(invoke_frame(id, channel, Json::object(), invoke_input(3))));
    ASSERT_TRUE(wait_response(id, before + 1));
    accepted = responses(id).back().at("ok") == true;
    if (!accepted) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(accepted);
  // One call for channel 1 and one for the accepted retry. The refused duplicates must not have
  // reached the provider, however many tries were needed.
  EXPECT_EQ(provider->calls.load(), 2);
}

TEST_F(RelayLoopTest, SixtyFifthCallIsRefusedWithBackpressure) {
  auto provider = std::make_shared<GatedProvider>("only");
  connect({provider});
  // All calls are held, so none gives its place back while the frames arrive: 1 to 64 fill the
  // limit and 65 is one too many.
  for (int n = 1; n <= 65; ++n) ASSERT_TRUE(send(invoke_frame(request_id(n), n, Json::object(), invoke_input(n))));
  ASSERT_TRUE(wait_response(request_id(65)));
  const Json refused = responses(request_id(65)).front();
  EXPECT_EQ(error_of(refused).at("code"), "BACKPRESSURE");
  EXPECT_EQ(error_of(refused).at("message"), "The agent gateway has reached its concurrent call limit.");
  // The refused call must not have started, and the 64 accepted ones must all be running in spite
  // of the refusal.
  EXPECT_TRUE(wait_until([&] { return provider->calls.load() == 64; }));
  provider->release();
  for (int n = 1; n <= 64; ++n) ASSERT_TRUE(wait_response(request_id(n))) << n;
  EXPECT_EQ(responses(request_id(64)).front().at("ok"), true);
}

// Answers finishing together leave together: each arrives once and is reported delivered.
TEST_F(RelayLoopTest, AnswersFinishingTogetherAreEachDeliveredOnce) {
  // Kept below the limit of 64 so that no call is refused.
  constexpr int kCalls = 48;
  auto provider = std::make_shared<GatedProvider>("only");
  connect({provider});
  for (int n = 1; n <= kCalls; ++n) ASSERT_TRUE(send(invoke_frame(request_id(n), n, Json::object(), invoke_input(n))));
  // Every call has to be inside the provider before release(), or the answers would not finish
  // together.
  ASSERT_TRUE(wait_until([&] { return provider->calls.load() == kCalls; }));
  provider->release();
  for (int n = 1; n <= kCalls; ++n) {
    ASSERT_TRUE(wait_response(request_id(n))) << n;
    const auto answers = responses(request_id(n));
    // Exactly one answer: a batch that sent an entry twice would show up here.
    ASSERT_EQ(answers.size(), 1u) << n;
    EXPECT_EQ(answers.front().at("ok"), true);
    EXPECT_EQ(answers.front().at("payload").at("channelId"), n);
    EXPECT_EQ(answers.front().at("payload").at("output").at("echo"), invoke_input(n));
  }
  // A delivery notice may come later than the answer it reports, so the full number is waited for
  // before the notices are examined.
  ASSERT_TRUE(wait_until([&] { return status.all<InvocationDeliveryNotice>().size() == std::size_t{kCalls}; }));
  for (const auto& notice : status.all<InvocationDeliveryNotice>()) {
    EXPECT_EQ(notice.outcome, InvocationOutcome::completed);
    ASSERT_TRUE(notice.delivery.has_value());
    EXPECT_EQ(notice.delivery->status, telemetry::TraceDeliveryStatus::delivered);
  }
}

// The limit counts calls still running: a call started as soon as the answer of another arrived
// finds that answer's permit given back.
TEST_F(RelayLoopTest, ACallStartedOnAnAnswerIsNotRefused) {
  auto held = std::make_shared<GatedProvider>("held");
  // The second argument makes the provider answer at once, without release().
  auto fast = std::make_shared<GatedProvider>("fast", true);
  connect({held, fast});
  const Json to_held = Json::parse(R"({"providerKey":"held"})");
  const Json to_fast = Json::parse(R"({"providerKey":"fast"})");
  // Holds 63 of the 64 places, so that a single one is left for all the fast calls.
  for (int n = 1; n <= 63; ++n) ASSERT_TRUE(send(invoke_frame(request_id(n), n, to_held, invoke_input(n))));
  ASSERT_TRUE(wait_until([&] { return held->calls.load() == 63; }));
  // 201 calls go one after another through the one free place. If an answer could leave before its
  // place was given back, the next call would sometimes be refused with BACKPRESSURE; the many
  // rounds make such a race likely to show.
  for (int n = 64; n <= 264; ++n) {
    ASSERT_TRUE(send(invoke_frame(request_id(n), n, to_fast, invoke_input(n))));
    ASSERT_TRUE(wait_response(request_id(n))) << n;
    ASSERT_EQ(responses(request_id(n)).front().at("ok"), true) << responses(request_id(n)).front().dump();
  }
  // The held calls are let go and answered before the test ends, which also shows that the fast
  // ones did not disturb them.
  held->release();
  for (int n = 1; n <= 63; ++n) ASSERT_TRUE(wait_response(request_id(n))) << n;
}

// Answers with the index of the io thread's context the call runs on.
class WhereProvider : public GatedProvider {
 public:
  // The order of the executors matters, since the position in the list is the number reported.
  // Each must be an io_context executor, because target() yields a null pointer for another type.
  explicit WhereProvider(std::vector<asio::any_io_executor> executors)
      : GatedProvider("only", true), executors_(std::move(executors)) {}
  // Replaces the gated call altogether, so nothing waits here. "context" is set only if the
  // current thread is running one of the listed contexts, and is left out otherwise.
  ProviderCall invoke(std::string, SharedJson, SharedJson, std::chrono::milliseconds) override {
    Json output = Json::object();
    for (std::size_t i = 0; i < executors_.size(); ++i) {
      if (executors_[i].target<asio::io_context::executor_type>()->running_in_this_thread()) output["context"] = i;
    }
    co_return output;
  }

 private:
  std::vector<asio::any_io_executor> executors_;
};

// With an io_context per io thread, a session's calls all run on the io thread of the session,
// here the second of two, never on the other.
TEST_F(RelayLoopTest, CallsRunOnTheSessionsIoThread) {
  // Context and thread are paired one to one here, so the context a call runs on also names its io
  // thread.
  async::IoRuntime contexts(2, async::IoModel::context_per_thread);
  contexts.start();
  config.providers = {std::make_shared<WhereProvider>(contexts.executors())};
  record.device_token = device_token();
  record.gateway_id = kGatewayId;
  record.token_generation = 1;
  serve_welcome();
  links.clock = &clock;
  links.trace_queue = trace_queue;
  links.trace_permits = trace_permits;
  // Shared, because the completion handler runs on an io thread and needs the promise for as long
  // as the session lives. The local name hides the fixture's ended() for the rest of this test.
  auto ended = std::make_shared<std::promise<RelaySessionOutcome>>();
  // The session is spawned by hand on a chosen executor instead of through start(), so its result
  // has to be handed to the fixture's future here.
  outcome = ended->get_future();
  // at(1) is the second context, which is the number every answer must carry below.
  asio::co_spawn(contexts.executors().at(1), run_relay_session(server->connect_url(), config, record, links),
                 [ended](std::exception_ptr error, RelaySessionOutcome result) {
                   if (error) {
                     ended->set_exception(error);
                   } else {
                     ended->set_value(std::move(result));
                   }
                 });
  ASSERT_TRUE(wait_connected());
  for (int n = 1; n <= 4; ++n) {
    ASSERT_TRUE(send(invoke_frame(request_id(n), n, Json::object(), invoke_input(n))));
    ASSERT_TRUE(wait_response(request_id(n))) << n;
    const Json answer = responses(request_id(n)).front();
    ASSERT_EQ(answer.at("ok"), true) << answer.dump();
    // The default of -1 turns a missing entry into a plain mismatch, for a call that ran on
    // neither context.
    EXPECT_EQ(answer.at("payload").at("output").value("context", Json(-1)), 1) << n;
  }
  // The session must be over before the test returns, because contexts is a local object and the
  // session runs on it.
  links.interrupt.cancel();
  (void)finish();
}

TEST_F(RelayLoopTest, BlankProviderKeyUsesTheOnlyProvider) {
  auto provider = std::make_shared<GatedProvider>("only", true);
  connect({provider});
  // A key of blanks counts as no key, and it also keeps the nested "a" from being used. With no
  // key wanted, the single provider is taken; had "a" been picked up, no provider would have
  // matched.
  const Json binding = Json::parse(R"({"providerKey":" ","source":{"providerKey":"a"}})");
  ASSERT_TRUE(send(invoke_frame(request_id(7), 7, binding, invoke_input(7))));
  ASSERT_TRUE(wait_response(request_id(7)));
  const Json answer = responses(request_id(7)).front();
  EXPECT_EQ(answer.at("ok"), true);
  EXPECT_EQ(answer.at("payload").at("output").at("provider"), "only");
}

TEST_F(RelayLoopTest, ATakenInInvocationIsOfferedForCaptureAtItsStartAndAtItsEnd) {
  CaptureQueue captures(8);
  // The 5 is the context number that must come back in the started record.
  config.capture = CaptureSink{captures, 5};
  auto provider = std::make_shared<GatedProvider>("only", true);
  connect({provider});
  const Json binding = Json::parse(R"({"capability":"chat","profileName":"Runner"})");
  // The last argument is the call's timeout in milliseconds, found again as timeout_ms.
  ASSERT_TRUE(send(invoke_frame(request_id(9), 9, binding, invoke_input(9), 4000)));
  ASSERT_TRUE(wait_response(request_id(9)));
  // The record of the end may follow the answer, so both are waited for before either is taken
  // out.
  ASSERT_TRUE(wait_until([&] { return captures.size() == 2; }));

  const std::optional<CaptureRecord> first = captures.try_receive();
  ASSERT_TRUE(first && std::holds_alternative<CaptureStarted>(*first));
  const auto& started = std::get<CaptureStarted>(*first);
  EXPECT_EQ(started.capture_context, 5u);
  EXPECT_EQ(started.request_id.to_string(), request_id(9));
  EXPECT_EQ(started.binding_id.to_string(), "2b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d");
  // The binding has no agentName; the name comes from its profileName.
  EXPECT_EQ(started.agent_name, "Runner");
  EXPECT_EQ(started.provider_key, "only");
  EXPECT_EQ(started.capability, "chat");
  ASSERT_TRUE(started.binding && started.input);
  EXPECT_EQ(json::write_json(*started.binding), json::write_json(binding));
  EXPECT_EQ(json::write_json(*started.input), json::write_json(invoke_input(9)));
  EXPECT_EQ(started.timeout_ms, 4000u);

  const std::optional<CaptureRecord> second = captures.try_receive();
  ASSERT_TRUE(second && std::holds_alternative<CaptureOutput>(*second));
  // The request id is what ties the record of the end to the one of the start.
  EXPECT_EQ(std::get<CaptureOutput>(*second).request_id, started.request_id);
  EXPECT_EQ(std::get<CaptureOutput>(*second).outcome, InvocationOutcome::completed);
}

TEST(RelayIntake, ProviderKeyResolutionAndChoice) {
  auto a = std::make_shared<GatedProvider>("a");
  auto b = std::make_shared<GatedProvider>("b");
  const Uuid id = Uuid::new_v4();
  struct Case {
    const char* binding;
    std::optional<std::string> resolved;
  };
  // A top-level providerKey decides whenever it is present: " b " is trimmed to "b", while a blank
  // or a number gives no key and does not fall back to source. Only when it is absent is
  // source.providerKey read. A binding that is not an object gives no key.
  for (const Case& c : std::vector<Case>{{R"({"providerKey":" ","source":{"providerKey":"a"}})", std::nullopt},
                                         {R"({"providerKey":" b "})", "b"},
                                         {R"({"providerKey":3,"source":{"providerKey":"a"}})", std::nullopt},
                                         {R"({"source":{"providerKey":"a"}})", "a"},
                                         {R"([1])", std::nullopt}}) {
    SCOPED_TRACE(c.binding);
    EXPECT_EQ(resolve_provider_key(Json::parse(c.binding), id, id, "agent", nullptr), c.resolved);
  }
  // Without a key a provider is chosen only if there is exactly one; with two the choice is open
  // and the result is null. A key that matches none gives null as well, even when a single
  // provider exists.
  EXPECT_EQ(choose_agent_provider({a}, std::nullopt), a);
  EXPECT_EQ(choose_agent_provider({a, b}, std::nullopt), nullptr);
  EXPECT_EQ(choose_agent_provider({a, b}, "b"), b);
  EXPECT_EQ(choose_agent_provider({a}, "c"), nullptr);
  // The key to report when no provider was chosen: the wanted key if there was one, even if
  // unknown, otherwise "unavailable".
  EXPECT_EQ(invocation_provider_key({a, b}, nullptr, std::nullopt), "unavailable");
  EXPECT_EQ(invocation_provider_key({a}, nullptr, "c"), "c");
  EXPECT_EQ(json_str_field(Json::parse(R"({"capability":" embedding "})"), "capability"), "embedding");
  // The slug wins over agentName when both are present.
  EXPECT_EQ(agent_display_name(Json::parse(R"({"profileSlug":"slug","agentName":"n"})"), "agent"), "slug");
  EXPECT_EQ(model_config_subset(Json::parse(R"({"model":"m","other":1,"max_tokens":5})")),
            Json::parse(R"({"model":"m","max_tokens":5})"));
}

TEST_F(RelayLoopTest, UndecodableInvokeIsAnsweredAndOtherBadFramesAreSkipped) {
  auto provider = std::make_shared<GatedProvider>("only", true);
  connect({provider});
  // The timeout of 499 is what gets this frame refused. Its request id and channel 12 must still
  // be recovered from it, as the answer could not be matched to the call without them.
  ASSERT_TRUE(send(invoke_frame(request_id(9), 12, Json::object(), invoke_input(9), 499)));
  ASSERT_TRUE(wait_response(request_id(9)));
  const Json refused = responses(request_id(9)).front();
  EXPECT_EQ(refused.at("ok"), false);
  EXPECT_EQ(error_of(refused).at("code"), "INVALID_REQUEST");
  EXPECT_EQ(error_of(refused).at("details").at("channelId"), 12);
  EXPECT_FALSE(error_of(refused).at("message").get<std::string>().empty());
  ASSERT_TRUE(send("{not json"));
  ASSERT_TRUE(send(R"({"type":"event","event":"gateway.unknown","payload":{}})"));
  // Neither bad frame gets an answer to wait for, so a heartbeat is sent behind them: its
  // acknowledgement shows that the session read past both and is still working.
  ASSERT_TRUE(send(wexo::testing::heartbeat_frame(kSessionId)));
  ASSERT_TRUE(server->wait_for([](const auto& f) { return !event_frames(f, "gateway.heartbeatAck").empty(); }));
  EXPECT_FALSE(ended());
  EXPECT_EQ(provider->calls.load(), 0);
}

TEST_F(RelayLoopTest, ServerSilentForThreeHeartbeatIntervalsFailsTheSession) {
  // The test clock moves only through advance(), so the time taken here is also the time the
  // session connects at.
  const auto start_time = clock.steady_now();
  connect({}, 1000);
  // With an interval of 1000 ms the limit is three intervals plus 1 ms. Waiting for the deadline
  // before moving the clock makes sure the session is already sleeping on it, since an earlier
  // advance would shift the deadline itself.
  ASSERT_TRUE(wait_for_deadline(start_time + 3001ms));
  clock.advance(2s);
  ASSERT_TRUE(send(wexo::testing::heartbeat_frame(kSessionId)));
  ASSERT_TRUE(server->wait_for([](const auto& f) { return !event_frames(f, "gateway.heartbeatAck").empty(); }));
  // The heartbeat arrived at 2 s, so the deadline moves to 2000 + 3001 = 5001 ms.
  ASSERT_TRUE(wait_for_deadline(start_time + 5001ms));
  clock.advance(2s);  // 4 s in, 2 s after the last heartbeat
  EXPECT_FALSE(ended());
  // 4000 + 1001 ms reaches the deadline of 5001 ms exactly.
  clock.advance(1001ms);
  EXPECT_EQ(failure(), "server stopped sending heartbeats");
}

TEST_F(RelayLoopTest, InterruptCancelsCallsWaitsAtMostOneSecondAndCloses) {
  auto cancellable = std::make_shared<GatedProvider>("a");
  // Does not end when cancelled, so the session has to use up its full waiting time.
  auto stubborn = std::make_shared<StubbornProvider>("b");
  connect({cancellable, stubborn});
  ASSERT_TRUE(send(invoke_frame(request_id(1), 1, Json::parse(R"({"providerKey":"a"})"), invoke_input(1))));
  ASSERT_TRUE(send(invoke_frame(request_id(2), 2, Json::parse(R"({"providerKey":"b"})"), invoke_input(2))));
  // Both calls must be running before the interrupt, or there would be nothing to cancel or wait
  // for.
  ASSERT_TRUE(wait_until([&] { return cancellable->calls.load() == 1 && stubborn->calls.load() == 1; }));
  const auto interrupted_at = clock.steady_now();
  links.interrupt.cancel();
  // The session has begun its wait of one second for the remaining call; only then may the clock
  // move, or the wait would start too late to expire.
  ASSERT_TRUE(wait_for_deadline(interrupted_at + 1s));
  EXPECT_FALSE(ended());
  clock.advance(1s);
  RelaySessionOutcome result = finish();
  auto* done = std::get_if<RelaySessionOutcome::Ended>(&result.kind);
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(done->stop);
  ASSERT_TRUE(server->wait_sessions_ended(1));
  auto close = server->close_frame();
  ASSERT_TRUE(close);
  // The session closes with a proper close frame, but one that carries no status code.
  EXPECT_FALSE(close->close_code);
  // Neither call answered: the cancelled one closes itself, the stubborn one was aborted.
  EXPECT_TRUE(responses(request_id(1)).empty());
  EXPECT_TRUE(responses(request_id(2)).empty());
}

TEST_F(RelayLoopTest, TheEmbeddedRuntimesTelemetryFlowsOnceTheServerIsReady) {
  auto link = std::make_shared<telemetry::EmbeddedMonitorLink>();
  const Uuid deployment = Uuid::new_v4();
  link->set_deployment_assignment({deployment, "phone-app"});
  config.live_monitor = link;
  connect();
  // Reads the Server's frames anew at each call, so it can be used before and after further
  // events.
  const auto telemetry_frames = [this] { return event_frames(server->frames(), "runtime.telemetry"); };
  link->offer(telemetry::EmbeddedInvocationStarted{"trace-one", "invocation-one", "s", "chat.v1", "agent-1", "local",
                                                   "chat", 1700});
  // Not before the Server said it is ready: the message waits in the link's queue.
  ASSERT_TRUE(send(wexo::testing::heartbeat_frame(kSessionId)));
  // The acknowledgement marks a point at which the session has been active since the offer, so
  // telemetry sent too early would have had its chance to show up.
  ASSERT_TRUE(server->wait_for([](const auto& f) { return !event_frames(f, "gateway.heartbeatAck").empty(); }));
  EXPECT_TRUE(telemetry_frames().empty());
  EXPECT_EQ(link->messages().size(), 1u);

  ASSERT_TRUE(send(wexo::testing::server_event_frame("runtime.monitoring.ready", Json::object())));
  ASSERT_TRUE(server->wait_for([](const auto& f) { return event_frames(f, "runtime.telemetry").size() == 1; }));
  const Json started = telemetry_frames().at(0).at("payload");
  EXPECT_EQ(started.at("traceId"), "trace-one");
  EXPECT_EQ(started.at("invocationId"), "invocation-one");
  EXPECT_EQ(started.at("deploymentId"), deployment.to_string());
  EXPECT_EQ(started.at("projectId"), "phone-app");
  EXPECT_EQ(started.at("events").at(0).at("type"), "invocationStarted");
  // Monitoring and host figures are switched on by separate events, and only the first has been
  // sent so far.
  EXPECT_FALSE(started.contains("hostMetrics"));

  // Once asked for, the batches carry the host's memory figures.
  ASSERT_TRUE(send(wexo::testing::server_event_frame("runtime.hostMetrics.ready", Json::object())));
  // The event is handled on the session's side after send() returns. Offering the next message
  // sooner could let it leave without the host figures.
  ASSERT_TRUE(wait_until([&] { return link->host_metrics_on(); }));
  link->offer(telemetry::EmbeddedInvocationStage{.trace_id = "trace-one",
                                                 .stage = runtime::ProviderStage::decode,
                                                 .status = telemetry::TraceStageStatus::completed,
                                                 .elapsed_ms = 5,
                                                 .request_elapsed_ms = 30});
  link->offer(telemetry::EmbeddedInvocationTerminal{.trace_id = "trace-one", .duration_ms = 31, .ended_at_ms = 1731});
  // One frame from before plus one for each of the two offers. The positions 1 and 2 read below
  // rely on the frames keeping the order of the offers.
  ASSERT_TRUE(server->wait_for([](const auto& f) { return event_frames(f, "runtime.telemetry").size() == 3; }));
  const Json stage = telemetry_frames().at(1).at("payload");
  EXPECT_EQ(stage.at("events").at(0).at("type"), "providerStage");
  ASSERT_TRUE(stage.contains("hostMetrics")) << stage.dump();
  // The figures depend on the machine that runs the test, so only their being above zero can be
  // checked.
  EXPECT_GT(stage.at("hostMetrics").at("processRssBytes").get<std::uint64_t>(), 0u);
  EXPECT_GT(stage.at("hostMetrics").at("totalMemoryBytes").get<std::uint64_t>(), 0u);
  const Json terminal = telemetry_frames().at(2).at("payload");
  // No status was set in the offer, so "completed" is what a terminal event reports by default.
  EXPECT_EQ(terminal.at("terminal").at("status"), "completed");
  EXPECT_EQ(terminal.at("terminal").at("durationMs"), 31);
}

TEST_F(RelayLoopTest, WithoutALinkMonitoringReadyChangesNothing) {
  connect();
  ASSERT_TRUE(send(wexo::testing::server_event_frame("runtime.monitoring.ready", Json::object())));
  ASSERT_TRUE(send(wexo::testing::server_event_frame("runtime.hostMetrics.ready", Json::object())));
  // Sent last, so that its acknowledgement shows both ready events were taken in without ending
  // the session or producing telemetry.
  ASSERT_TRUE(send(wexo::testing::heartbeat_frame(kSessionId)));
  ASSERT_TRUE(server->wait_for([](const auto& f) { return !event_frames(f, "gateway.heartbeatAck").empty(); }));
  EXPECT_TRUE(event_frames(server->frames(), "runtime.telemetry").empty());
  EXPECT_FALSE(ended());
}

TEST_F(RelayLoopTest, FollowUpAndDeviceTokenNeverReachTheConsoleOrStatus) {
  const std::string follow_up = std::string(kAppIdPrefix) + std::string(64, 'f');
  config.follow_up = follow_up;
  // With a quiet session the search for the texts would pass without having looked at the normal
  // output.
  config.quiet = false;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  record.device_token = device_token('t');
  // The status 500 makes the runtime configuration fail as well, so the output of that path is
  // searched too.
  serve({.answer = [](const Json&) -> std::optional<std::string> {
           return wexo::testing::welcome_frame(kGatewayId, kSessionId);
         },
         .runtime_config_status = 500});
  start();
  // Kept in a variable instead of asserted at once: an early return would leave stdout and stderr
  // captured for the tests that follow.
  const bool connected = wait_connected();
  if (connected) {
    // Adds the handling of a broken frame to what is searched; the event after it ends the
    // session.
    send("{bad frame");
    send(wexo::testing::gateway_error_frame("SESSION_REPLACED", "elsewhere"));
  }
  (void)finish();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(connected);
  // Shows that the session did print to the captured stream, so finding neither text below is not
  // merely the result of empty output.
  EXPECT_NE(err.find("session replaced"), std::string::npos);
  for (const std::string& secret : {follow_up, device_token('t')}) {
    EXPECT_EQ(out.find(secret), std::string::npos);
    EXPECT_EQ(err.find(secret), std::string::npos);
    for (const auto& event : status.all<RelayStatusEvent>()) EXPECT_EQ(event.message.find(secret), std::string::npos);
  }
}

}  // namespace relay_session_loop_test
}  // namespace wexo::gateway::testing
