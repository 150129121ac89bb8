/*
 * Runs a relay session from start to outcome under a test's control. A serve method builds the
 * scripted server and writes its address into the configuration, start() spawns the session as a
 * future, and finish() or failure() takes the result out of it. Record, configuration and links
 * belong to the fixture and carry over from one session to the next, so a test sets them before
 * start() and can run several sessions in a row. Session timeouts follow the manual clock: a test
 * waits for the expected deadline and then advances.
 */
#pragma once
// A relay session against the scripted Server: the record, the configuration and the links of one
// gateway, the session run on the test's io threads with a manual clock, and providers the tests
// hold back or let go.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "common/async/cancellation_token.hpp"
#include "common/token_prefixes.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "gateway/protocol/machine_proof.hpp"
#include "gateway/relay/relay_session.hpp"
#include "tests/gateway/relay/invocation_test_support.hpp"
#include "tests/support/scripted_gateway_client.hpp"
#include "tests/support/scripted_relay_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::gateway::testing {

using wexo::testing::ScriptedRelayOptions;
using wexo::testing::ScriptedRelayServer;
using wexo::testing::SentChallenge;

// Must be valid UUID text: the session record keeps it as the session to resume, and the tests
// compare its printed form with this constant.
inline const char* const kSessionId = "5d6e7f80-91a2-4b3c-8d4e-5f60718293a4";
inline const char* const kGatewayId = "gw-relay-test";

// Fills up to 48 characters in total, prefix included: a prefix of 10 characters would be followed
// by 38 fill characters. Different fills give tokens that tests can tell apart. The prefix must
// not be longer than 48, or the unsigned subtraction would wrap.
inline std::string device_token(char fill = 'a') {
  return std::string(kGatewayCredentialPrefix) + std::string(48 - kGatewayCredentialPrefix.size(), fill);
}

// The Server's check of the hello: the machine proof over its own challenge.
inline std::optional<std::string> check_machine_proof(const Json& hello, const SentChallenge& challenge) {
  const Json& params = hello.at("params");
  const Json& machine = params.at("machine");
  std::optional<std::string> followup;
  // A missing member and one that is not a string both count as no follow-up. contains() comes
  // first because `params` is const, so the lookup cannot create the member.
  if (params.contains("followup") && params["followup"].is_string()) followup = params["followup"].get<std::string>();
  std::optional<std::string> token;
  const Json& auth = params.at("auth");
  if (auth.contains("deviceToken") && auth["deviceToken"].is_string()) token = auth["deviceToken"].get<std::string>();
  // The views point into the two local strings, which therefore have to live until the proof
  // message is built.
  std::optional<std::string_view> followup_view;
  if (followup) followup_view = *followup;
  std::optional<std::string_view> token_view;
  if (token) token_view = *token;
  // Audience, nonce and timestamp come from the challenge the server sent, not from the hello. A
  // session that signed another nonce, or sent a token it did not sign, yields a different message
  // and the signature does not verify.
  const std::string proof = protocol::build_machine_proof_message(
      challenge.audience, challenge.nonce, challenge.timestamp, machine.at("signedAt").get<std::uint64_t>(),
      machine.at("id").get<std::string>(), followup_view, token_view);
  auto verified =
      verify_machine_proof_signature(machine.at("id").get<std::string>(), machine.at("publicKey").get<std::string>(),
                                     machine.at("signature").get<std::string>(), proof);
  if (!verified) return "machine proof: " + verified.error();
  return std::nullopt;
}

// Answers every call once let go (echoing its input), or when cancelled.
class GatedProvider : public AgentGatewayProvider {
 public:
  // With `open` set, the gate is released at construction and calls answer without waiting.
  explicit GatedProvider(std::string key, bool open = false) : key_(std::move(key)) {
    if (open) release();
  }
  std::string provider_key() const override { return key_; }
  std::string provider_type() const override { return "wexo-runtime"; }
  ProviderCall invoke(std::string, SharedJson, SharedJson input, std::chrono::milliseconds) override {
    // Counted before the wait, so a test can see that a call has arrived while it is still held
    // back.
    ++calls;
    // The token serves as a gate: cancelling it lets the calls go on. It stays cancelled, so calls
    // made after release() do not wait either.
    co_await released_.cancelled();
    Json output = Json::object();
    output["echo"] = *input;
    output["provider"] = key_;
    co_return output;
  }
  void release() { released_.cancel(); }
  std::atomic<int> calls{0};

 protected:
  std::string key_;
  async::CancellationToken released_;
};

// Ignores the invocation's cancellation: only an abort ends its call.
class StubbornProvider : public GatedProvider {
 public:
  using GatedProvider::GatedProvider;
  // The observer and the cancellation are dropped, and invoke() waits on the provider's own gate
  // alone.
  ProviderCall invoke_cancellable(std::string agent_id, SharedJson binding, SharedJson input,
                                  std::chrono::milliseconds timeout, runtime::InvocationObserver,
                                  runtime::InvocationCancellation) override {
    return invoke(std::move(agent_id), std::move(binding), std::move(input), timeout);
  }
};

// Reports a timeout as false and not as a test failure, so callers wrap it in an assertion.
template <class Done>
inline bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return eventually(std::move(done), limit);
}

class RelaySessionTest : public ::testing::Test {
 protected:
  RelaySessionTest() {
    trace_permits->close();  // records stay queued
    record = GatewaySessionRecord::create(MachineIdentity::generate().value(), 1'700'000'000).value();
    config.runtime_store_file = (dir.path() / "runtime.sqlite").string();
    config.observer = status.observer();
    config.quiet = true;
    config.session_file = dir.path() / "session.json";
  }

  // A test that stops at a failed ASSERT can leave its session running. It is interrupted and
  // awaited here, before the members it uses are destroyed. After finish() the future is no longer
  // valid, and the wait is skipped.
  ~RelaySessionTest() override {
    links.interrupt.cancel();
    if (outcome.valid()) outcome.wait_for(std::chrono::seconds(10));
  }

  // A Server that welcomes the gateway (with `auth` when given) unless `answer` is set.
  void serve(ScriptedRelayOptions options) {
    // Unless the options bring their own check, the machine proof of the hello is verified, so
    // each test that looks at mismatches() covers it too.
    if (!options.check_hello) options.check_hello = check_machine_proof;
    server = std::make_unique<ScriptedRelayServer>(io.executor(), std::move(options));
    config.server_url = server->server_url();
  }
  void serve_welcome(std::optional<Json> auth = std::nullopt, std::uint64_t heartbeat_ms = 30000,
                     std::string gateway_id = kGatewayId) {
    // Captures by value, because the server calls the lambda after this method has returned.
    serve({.answer = [auth, heartbeat_ms, gateway_id](const Json&) -> std::optional<std::string> {
      return wexo::testing::welcome_frame(gateway_id, kSessionId, auth, heartbeat_ms);
    }});
  }
  void serve_answer(std::string frame) {
    serve({.answer = [frame](const Json&) -> std::optional<std::string> { return frame; }});
  }

  // Needs a server unless a URL is given. An earlier session must be finished first, since its
  // future is overwritten here.
  void start(std::optional<std::string> url = std::nullopt) {
    links.clock = &clock;
    links.trace_queue = trace_queue;
    links.trace_permits = trace_permits;
    outcome = io.spawn(run_relay_session(url ? *url : server->connect_url(), config, record, links));
  }

  // Usable once per start(), as get() empties the future. When the limit passes, the failure is
  // recorded and the session interrupted, and the second wait has no limit because an outcome is
  // still needed for the return.
  RelaySessionOutcome finish(std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (outcome.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the session did not end";
      links.interrupt.cancel();
      outcome.wait();
    }
    return outcome.get();
  }

  std::string failure() {
    RelaySessionOutcome result = finish();
    auto* failed = std::get_if<RelaySessionOutcome::Failed>(&result.kind);
    // A marker in place of an error text: a comparison with an expected message then fails
    // readably when the session ended in another way.
    if (failed == nullptr) return "<not failed>";
    return failed->error;
  }

  // Valid only between start() and finish(), while the future has a shared state.
  bool ended() const { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

  // Waits until a sleeper of the session is due at `deadline` (a steady time of the manual clock).
  bool wait_for_deadline(async::Clock::steady_time deadline) {
    return wait_until([&] {
      auto next = clock.next_deadline();
      // Asks for the exact time. While another sleeper is due earlier, the nearest deadline
      // differs and the wait goes on.
      return next && *next == deadline;
    });
  }

  // Waits until the session reported Connected or Degraded: it runs its loop.
  bool wait_connected() {
    return wait_until([&] {
      // Looks through the whole log, including reports of earlier sessions in the same test, so
      // status.events has to be cleared before waiting for a second one.
      for (const auto& event : status.all<RelayStatusEvent>()) {
        if (event.state == RelayStatus::connected || event.state == RelayStatus::degraded) return true;
      }
      return false;
    });
  }

  std::vector<Json> responses(const std::string& id) { return wexo::testing::response_frames(server->frames(), id); }
  bool wait_response(const std::string& id, std::size_t count = 1) {
    return server->wait_for(
        [&](const std::vector<Json>& frames) { return wexo::testing::response_frames(frames, id).size() >= count; });
  }

  // The order matters: the trace queue is built from `io` and `clock`, and members are destroyed
  // in reverse, so the server goes before the io threads it runs on.
  wexo::testing::TestIo io;
  async::ManualClock clock;
  wexo::testing::TempDir dir;
  StatusLog status;
  control::TraceUploadQueueRef trace_queue = std::make_shared<control::TraceUploadQueue>(io.executor(), clock);
  control::TraceUploadPermitsRef trace_permits = std::make_shared<control::TraceUploadPermits>(4);
  GatewaySessionRecord record;
  RelaySessionConfig config;
  RelaySessionLinks links;
  std::unique_ptr<ScriptedRelayServer> server;
  std::future<RelaySessionOutcome> outcome;
};

}  // namespace wexo::gateway::testing
