// The gateway's reconnect loop against a closed port and the scripted Server, on a manual clock:
// the capped back-off, what is printed and reported, pairing prompts, the interrupt; the providers
// registry watch and the gateway run's three ends.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "gateway/relay/reconnect_loop.hpp"
#include "tests/gateway/relay/relay_session_test_support.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/silent_server.hpp"

namespace wexo::gateway::testing {
namespace reconnect_loop_test {

using namespace std::chrono_literals;
using wexo::testing::gateway_error_frame;
using wexo::testing::pairing_required_frame;
using wexo::testing::welcome_auth;
using wexo::testing::welcome_frame;

TEST(ReconnectBackoffCap, LocalAndPrivateHostsWaitAtMostThreeSeconds) {
  for (const char* local :
       {"http://LOCALHOST:6790", "https://x.Local", "https://10.1.2.3", "https://172.31.255.255", "https://100.127.0.1",
        "https://[fe80::1]", "https://[fd00::1]", "http://127.0.0.1:6790", "https://192.168.1.1", "https://169.254.0.1",
        "https://0.0.0.0", "https://[::1]", "https://[::]"}) {
    EXPECT_EQ(reconnect_backoff_cap_secs(local), 3s) << local;
  }
  // The first two lie just past those ranges. A bare "local" has no label before the suffix and is
  // treated as remote, and so is an address that cannot be parsed, which therefore gets the longer
  // cap of 30 s.
  for (const char* remote : {"https://172.32.0.1", "https://100.128.0.1", "https://[2001:db8::1]", "https://local",
                             "not a url", "https://8.8.8.8", "https://example.com", "mailto:a@b"}) {
    EXPECT_EQ(reconnect_backoff_cap_secs(remote), 30s) << remote;
  }
}

class ReconnectLoopTest : public RelaySessionTest {
 protected:
  // The running coroutines use the record, the clock and the lists of this fixture, so they are
  // told to stop and waited for before any member goes away. A future whose result was already
  // taken is no longer valid and is skipped.
  ~ReconnectLoopTest() override {
    interrupt.cancel();
    stop.cancel();
    if (loop.valid()) loop.wait_for(10s);
    if (relay.valid()) relay.wait_for(10s);
  }

  ReconnectLinks loop_links() {
    ReconnectLinks out;
    out.pairing_observer = std::make_shared<const PairingObserver>([this](const std::optional<PairingSummary>& p) {
      // The observer is called from the loop's side while the test runs, so the list is guarded by
      // the mutex of the status recorder.
      std::lock_guard lock(status.mutex);
      pairings.push_back(p);
    });
    out.interrupt = interrupt;
    // The loop only borrows the clock; the fixture owns it and must outlive the loop.
    out.clock = &clock;
    return out;
  }
  void start_loop() { loop = io.spawn(run_reconnect_loop(config, record, loop_links())); }

  Result<void, std::string> loop_result() {
    if (loop.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the loop did not end";
      // A loop that hangs is interrupted after the failure is noted, because get() would otherwise
      // block the whole test run. The result can be taken once, so a test calls this at most one
      // time.
      interrupt.cancel();
    }
    return loop.get();
  }

  std::vector<RelayStatusEvent> reports() { return status.all<RelayStatusEvent>(); }
  // The reports of one state, in order.
  std::vector<std::string> reports_of(RelayStatus state) {
    std::vector<std::string> out;
    for (const auto& report : reports()) {
      if (report.state == state) out.push_back(report.message);
    }
    return out;
  }
  bool wait_reports(RelayStatus state, std::size_t count) {
    // The check is "at least", since the loop may already have reported more by the time it is
    // polled.
    return wait_until([&] { return reports_of(state).size() >= count; });
  }
  // Once the loop sleeps for `delay`, lets that time pass.
  bool pass(async::Clock::duration delay) {
    // The deadline identifies the sleep: with the clock at 1 s, a delay of 2 s waits for a sleeper
    // due at 3 s. Moving the clock before the loop is asleep would push its deadline further away,
    // and a wrong delay makes this return false.
    const auto deadline = clock.steady_now() + delay;
    if (!wait_for_deadline(deadline)) return false;
    clock.advance(delay);
    return true;
  }
  void refuse_connections() {
    // The port was free a moment ago and nothing listens on it, so connecting fails at once
    // without a Server.
    config.server_url = "http://127.0.0.1:" + std::to_string(wexo::testing::free_loopback_port());
  }
  std::size_t hellos() {
    std::size_t count = 0;
    // Each connection that gets as far as the handshake sends one hello, so this counts the
    // attempts the Server has seen.
    for (const Json& frame : server->frames()) count += frame.value("method", "") == "gateway.hello" ? 1 : 0;
    return count;
  }

  async::CancellationToken interrupt;
  async::CancellationToken stop;
  std::vector<std::optional<PairingSummary>> pairings;
  std::future<Result<void, std::string>> loop;
  std::future<GatewayRelayResult> relay;
};

TEST_F(ReconnectLoopTest, AClosedLocalPortIsRetriedAfterOneTwoThreeThreeSeconds) {
  refuse_connections();
  config.quiet = false;
  ::testing::internal::CaptureStderr();
  start_loop();
  for (int n = 1; n <= 4; ++n) {
    ASSERT_TRUE(wait_reports(RelayStatus::reconnecting, n)) << n;
    // After the fourth report the clock stays put; otherwise a fifth attempt could add another
    // line.
    if (n < 4) {
      // The delays passed are 1, 2 and 3 s. The fourth report names 3 s again, because a loopback
      // address is capped there.
      ASSERT_TRUE(pass(std::chrono::seconds(std::min(n, 3)))) << n;
    }
  }
  interrupt.cancel();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(loop_result().has_value());

  const std::vector<std::string> lines = reports_of(RelayStatus::reconnecting);
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::string> seconds{"1s.", "2s.", "3s.", "3s."};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("Agent Gateway connection failed: ")) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(". Retrying in " + seconds[i])) << lines[i];
    // The line on standard error must be the same text that the observer received.
    EXPECT_NE(err.find(lines[i] + "\n"), std::string::npos) << "on standard error: " << lines[i];
  }
  // The cause is folded into one line, so that each failure takes one line of the log.
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}

TEST_F(ReconnectLoopTest, QuietHidesEveryLineButTheObserverHearsAllAndCtrlCEndsAWait) {
  refuse_connections();
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  start_loop();
  ASSERT_TRUE(wait_reports(RelayStatus::reconnecting, 1));
  ASSERT_TRUE(pass(1s));
  ASSERT_TRUE(wait_reports(RelayStatus::reconnecting, 2));
  // Waiting for the sleeper due in 2 s makes sure that the interrupt arrives during the wait and
  // not during an attempt.
  ASSERT_TRUE(wait_for_deadline(clock.steady_now() + 2s));
  interrupt.cancel();  // during the wait
  // The clock is not moved, so the interrupt alone must end the sleep. The outcome is stored first
  // and checked after the captures are closed.
  const bool ended = loop.wait_for(10s) == std::future_status::ready;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(ended);
  // An interrupt is an orderly end and not an error.
  EXPECT_TRUE(loop.get().has_value());
  EXPECT_EQ(reports_of(RelayStatus::reconnecting).size(), 2u);
}

TEST_F(ReconnectLoopTest, AnAddressTheConnectRuleRefusesEndsTheRunAtOnce) {
  // Plain http to a host that is not local is refused. Trying again could not change that, so the
  // error is returned with no report and no sleep.
  config.server_url = "http://example.com:6790";
  start_loop();
  const auto ended = loop_result();
  ASSERT_FALSE(ended.has_value());
  EXPECT_NE(ended.error().find("http"), std::string::npos) << ended.error();
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(ReconnectLoopTest, ACleanEndAnnouncesOneSecondHoweverLongTheDelayHadGrown) {
  // The counter is atomic because the Server's answers and the test run at the same time.
  std::atomic<int> hello_count{0};
  serve({.answer = [&hello_count](const Json&) -> std::optional<std::string> {
    const int n = ++hello_count;
    // The third hello is welcomed and the others are turned away: two failures let the delay grow,
    // then one session succeeds, then the failures resume.
    if (n == 3) return welcome_frame(kGatewayId, kSessionId, welcome_auth(device_token(), 1, "2030-01-01T00:00:00Z"));
    return gateway_error_frame("NOT_NOW", "try later");
  }});
  start_loop();
  ASSERT_TRUE(wait_reports(RelayStatus::reconnecting, 1));
  ASSERT_TRUE(pass(1s));
  ASSERT_TRUE(wait_reports(RelayStatus::reconnecting, 2));
  ASSERT_TRUE(pass(2s));
  ASSERT_TRUE(wait_connected());
  ASSERT_TRUE(server->send_text(gateway_error_frame("CREDENTIAL_REVOKED", "revoked")));  // ends quietly
  ASSERT_TRUE(wait_reports(RelayStatus::reconnecting, 3));
  // Had the growth continued, this wait would be 3 s. A session that was accepted sets the delay
  // back to its start.
  ASSERT_TRUE(pass(1s));
  ASSERT_TRUE(wait_reports(RelayStatus::reconnecting, 4));
  interrupt.cancel();
  EXPECT_TRUE(loop_result().has_value());

  const std::vector<std::string> lines = reports_of(RelayStatus::reconnecting);
  EXPECT_EQ(lines[0],
            "Agent Gateway connection failed: server rejected the Agent Gateway (NOT_NOW): try later. "
            "Retrying in 1s.");
  EXPECT_TRUE(lines[1].ends_with("Retrying in 2s.")) << lines[1];
  EXPECT_EQ(lines[2], "Agent Gateway disconnected; reconnecting in 1s.");
  // The 1 s after the clean end counts as the first step, so the next failure continues with 2 s.
  EXPECT_TRUE(lines[3].ends_with("Retrying in 2s.")) << lines[3];
  // The id came with the welcome and is kept in the caller's record, ready for the next
  // connection.
  EXPECT_EQ(record.gateway_id, kGatewayId);
}

TEST_F(ReconnectLoopTest, ARepeatedPairingIsAnnouncedOnceButSavedAndObservedEachTime) {
  const std::string request_id = "3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b";
  std::atomic<int> hello_count{0};
  serve({.answer = [&](const Json&) -> std::optional<std::string> {
    // The first two hellos get the same pairing request, and the third an ordinary error that
    // shows which delay follows.
    if (++hello_count <= 2) return pairing_required_frame(request_id, "/pair/abc", 60000);
    return gateway_error_frame("NOT_NOW", "try later");
  }});
  config.server_url = server->server_url() + "/base";
  config.quiet = false;
  ::testing::internal::CaptureStdout();
  start_loop();
  ASSERT_TRUE(wait_until([&] { return hello_count >= 1; }));
  // The 60000 ms in the frame set the wait before the next attempt, in place of the back-off.
  ASSERT_TRUE(pass(60s));
  ASSERT_TRUE(wait_until([&] { return hello_count >= 2; }));
  ASSERT_TRUE(pass(60s));
  ASSERT_TRUE(wait_reports(RelayStatus::reconnecting, 1));
  interrupt.cancel();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(loop_result().has_value());

  // The pairing path starts at the root, so the /base of the server URL does not appear in the
  // link.
  const std::string link = server->server_url() + "/pair/abc";
  // The prompt appears a single time although the request arrived twice, because the request id is
  // unchanged.
  EXPECT_EQ(out, "\nAuthorization required\n  Dashboard: " + link +
                     "\n  Waiting for approval; this Gateway will reconnect automatically.\n");
  EXPECT_EQ(reports_of(RelayStatus::authorization_required),
            std::vector<std::string>{"Authorization required; open the Dashboard to approve this Gateway"});
  EXPECT_TRUE(reports_of(RelayStatus::reconnecting)[0].ends_with("Retrying in 3s."))
      << "the 60 s wait is followed by the cap";
  // The observer is still told each time, so an embedding program can refresh what it shows.
  ASSERT_EQ(pairings.size(), 2u);
  for (const auto& pairing : pairings) {
    ASSERT_TRUE(pairing.has_value());
    EXPECT_EQ(pairing->auth_url, link);
    EXPECT_EQ(pairing->request_id.to_string(), request_id);
  }
  std::ifstream saved(*config.session_file);
  const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(link), std::string::npos) << text;
}

TEST_F(ReconnectLoopTest, APairingThatCannotBeSavedEndsTheRunWithItsError) {
  serve({.answer = [](const Json&) -> std::optional<std::string> {
    return pairing_required_frame("3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b", "/pair/abc", 1000);
  }});
  // A regular file stands where the session file's folder should be, so the folder cannot be
  // created and the save fails.
  std::ofstream(dir.path() / "not-a-folder") << "x";
  config.session_file = dir.path() / "not-a-folder" / "session.json";
  start_loop();
  const auto ended = loop_result();
  ASSERT_FALSE(ended.has_value());
  EXPECT_FALSE(ended.error().empty());
  // One hello means that the failed save was not retried. The pairing observer heard nothing,
  // because it is called after the save.
  EXPECT_EQ(hellos(), 1u);
  EXPECT_TRUE(pairings.empty());
}

TEST_F(ReconnectLoopTest, ASessionThatEndsWhileTheEmbeddingStopsEndsTheLoopUnannounced) {
  serve_welcome(welcome_auth(device_token(), 1, "2030-01-01T00:00:00Z"));
  std::atomic<bool> stopping{false};
  ReconnectLinks links = loop_links();
  links.stop_requested = [&stopping] { return stopping.load(); };
  loop = io.spawn(run_reconnect_loop(config, record, std::move(links)));
  ASSERT_TRUE(wait_connected());
  // The flag must be set before the connection closes, since the loop asks for it once the session
  // has ended. The other way round it could announce a retry first.
  stopping = true;
  server->close_connection();
  EXPECT_TRUE(loop_result().has_value());
  EXPECT_TRUE(reports_of(RelayStatus::reconnecting).empty());
  EXPECT_EQ(hellos(), 1u);
}

// ---- trace observations kept across a Server outage ----------------------------------------------

TEST_F(ReconnectLoopTest, TraceRecordsQueuedWhileTheServerIsDownAreKeptAndUploadedOnceASessionIsAccepted) {
  trace_permits = std::make_shared<control::TraceUploadPermits>(control::TRACE_UPLOAD_PERMITS);
  // With a capacity of 512 this queues 600 records, 88 more than fit.
  const std::size_t extra = 88;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < control::TRACE_UPLOAD_QUEUE_CAPACITY + extra; ++i) {
    control::TraceObservationRecord queued;
    queued.request_id = Uuid::new_v4();
    queued.events.push_back(telemetry::TraceInvocationStarted{"local", "chat", std::nullopt});
    // The ids are kept in the order of queueing, to check later both which records survived and
    // their order.
    ids.push_back(queued.request_id.to_string());
    trace_queue->push_back(std::move(queued));
  }

  // The Server is down: the session fails and the records stay queued, the first 512 of them (the
  // others found no room and were dropped).
  start("ws://127.0.0.1:" + std::to_string(wexo::testing::free_loopback_port()) + "/v1/agent-gateway/connect");
  ASSERT_NE(failure(), "<not failed>");
  EXPECT_EQ(trace_queue->size(), control::TRACE_UPLOAD_QUEUE_CAPACITY);
  EXPECT_EQ(trace_queue->dropped(), extra);
  EXPECT_FALSE(trace_queue->flushing());

  // The Server is back and accepts the session: the worker uploads every kept record, oldest first.
  serve({.answer = [](const Json&) -> std::optional<std::string> {
           return welcome_frame(kGatewayId, kSessionId, welcome_auth(device_token(), 1, "2030-01-01T00:00:00Z"));
         },
         .accept_trace_observations = true});
  start();
  ASSERT_TRUE(wait_connected());
  const auto uploaded = [&] {
    std::vector<std::string> out;
    for (const auto& request : server->http_requests()) {
      if (request.path() != "/v1/agent-gateway/runtime-trace-observations") continue;
      auto body = json::read_json(request.body);
      // A body without an id yields a marker instead of being skipped, so that a malformed upload
      // breaks the comparison below.
      out.push_back(body && body->contains("requestId") ? (*body)["requestId"].get<std::string>() : "<no id>");
    }
    return out;
  };
  // An empty queue alone is not enough, as an upload may still be under way. The long limit allows
  // for 512 separate requests.
  ASSERT_TRUE(wait_until([&] { return trace_queue->size() == 0 && !trace_queue->flushing(); }, 60s))
      << "queued: " << trace_queue->size() << ", uploaded: " << uploaded().size();
  // The newest records are the ones dropped: the first 512 ids arrive in order and the last 88 are
  // absent.
  EXPECT_EQ(uploaded(), std::vector<std::string>(ids.begin(), ids.end() - extra));
  EXPECT_EQ(trace_queue->rejected(), 0u);
  EXPECT_FALSE(ended());  // the session goes on
}

// ---- the registry watch and the gateway run ------------------------------------------------------

class RegistryWatchTest : public ReconnectLoopTest {
 protected:
  std::filesystem::path registry() const { return dir.path() / "providers.json"; }
  // Replaces the file at once, as a rename does: the watch never reads it half written.
  void write(const std::string& bytes) {
    const std::filesystem::path next = dir.path() / "providers.json.next";
    std::ofstream(next, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::rename(next, registry());
  }
  std::future<void> watch(std::string initial) {
    // `initial` is the content the caller has already acted on. The watch compares against it and
    // not against its own first read, so a change made before the watch starts is noticed too.
    return io.spawn(watch_provider_registry(registry(), std::move(initial), clock));
  }
  static bool done(std::future<void>& f, std::chrono::milliseconds limit = 10s) {
    // With a limit of 0 ms this only looks, without waiting.
    return f.wait_for(limit) == std::future_status::ready;
  }
};

TEST_F(RegistryWatchTest, OneChangedByteEndsTheWatchAnIdenticalRewriteDoesNot) {
  write(R"({"providers":[]})");
  auto watching = watch(R"({"providers":[]})");
  ASSERT_TRUE(pass(2s));
  write(R"({"providers":[]})");
  ASSERT_TRUE(pass(2s));  // read again, and asleep again
  // The watch sleeping again proves that it has read the rewritten file and carried on, so the
  // look without waiting below is conclusive.
  ASSERT_TRUE(wait_for_deadline(clock.steady_now() + 2s));
  EXPECT_FALSE(done(watching, 0ms));
  // The added space leaves the JSON equal in meaning. The comparison is on bytes, so it still ends
  // the watch.
  write(R"({"providers":[ ]})");
  clock.advance(2s);
  EXPECT_TRUE(done(watching));
}

TEST_F(RegistryWatchTest, DeletingOrCreatingANonEmptyFileIsAChange) {
  struct Case {
    const char* name;
    std::optional<std::string> at_start;  // none: no file
    std::optional<std::string> later;
  };
  for (const Case& c : {Case{"deleted", "{}", std::nullopt}, Case{"created", std::nullopt, "{}"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(registry());
    if (c.at_start) write(*c.at_start);
    // The starting content is read from the disk, and a missing file reads as empty. "created"
    // therefore goes from empty to "{}" and "deleted" the other way.
    auto watching = watch(read_registry_bytes(registry()));
    if (c.later) {
      write(*c.later);
    } else {
      std::filesystem::remove(registry());
    }
    ASSERT_TRUE(pass(2s));
    EXPECT_TRUE(done(watching));
  }
  // A file that stays unreadable (a folder) reads as empty, like no file at all.
  std::filesystem::remove(registry());
  // The baseline is empty, and a folder in the file's place reads as empty as well, so the watch
  // must go on.
  auto watching = watch("");
  std::filesystem::create_directory(registry());
  ASSERT_TRUE(pass(2s));
  ASSERT_TRUE(wait_for_deadline(clock.steady_now() + 2s));
  EXPECT_FALSE(done(watching, 0ms));
  // The folder has to go first, because a file cannot be renamed over a directory.
  std::filesystem::remove(registry());
  write("x");
  clock.advance(2s);
  EXPECT_TRUE(done(watching));
}

TEST_F(RegistryWatchTest, AStopRequestAlreadySetEndsTheRunAtOnce) {
  serve_welcome(welcome_auth(device_token(), 1, "2030-01-01T00:00:00Z"));
  stop.cancel();
  relay = io.spawn(run_gateway_relay(config, record, loop_links(), registry(), "", stop));
  ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(relay.get().end, GatewayRelayResult::End::stop_requested);
  // The stop was set before the run began, so it must end without any contact with the Server,
  // although one is ready to welcome it.
  EXPECT_EQ(hellos(), 0u);
}

TEST_F(RegistryWatchTest, AChangedRegistryOrAStopEndsARunningRelay) {
  for (const bool by_stop : {false, true}) {
    SCOPED_TRACE(by_stop ? "stop" : "registry");
    serve_welcome(welcome_auth(device_token(), 1, "2030-01-01T00:00:00Z"));
    // The reports of the first round would otherwise make wait_connected succeed before the second
    // session exists.
    status.events.clear();
    write("{}");
    // A cancelled token stays cancelled, so each round needs its own.
    async::CancellationToken stopping;
    relay = io.spawn(run_gateway_relay(config, record, loop_links(), registry(), "{}", stopping));
    ASSERT_TRUE(wait_connected());
    if (by_stop) {
      stopping.cancel();
    } else {
      // The file differs from the "{}" the run was started with by one space, and the watch finds
      // it at its next look, 2 s later.
      write("{ }");
      clock.advance(2s);
    }
    ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
    const GatewayRelayResult ended = relay.get();
    EXPECT_EQ(ended.end, by_stop ? GatewayRelayResult::End::stop_requested : GatewayRelayResult::End::registry_changed);
    // The dropped session closed its connection.
    EXPECT_TRUE(server->wait_sessions_ended(1));
    // The Server is dropped so that the next round begins with a new one and counts its sessions
    // from zero.
    server.reset();
  }
}

TEST_F(RegistryWatchTest, AStopDuringAConnectEndsTheRunWithoutAnnouncingARetry) {
  // This Server gives no answer, which holds the gateway in the middle of connecting for as long
  // as the test needs.
  const wexo::testing::SilentServer silent;
  config.server_url = "http://127.0.0.1:" + std::to_string(silent.port());
  write("{}");
  async::CancellationToken stopping;
  relay = io.spawn(run_gateway_relay(config, record, loop_links(), registry(), "{}", stopping));
  // The registry watch and the connect's time limit sleep: the connect waits on the silent Server.
  ASSERT_TRUE(wait_until([&] { return clock.sleepers() == 2; }));
  // The stop arrives before any session exists. It must end the run as a stop, not as a failed
  // attempt, which would announce a retry.
  stopping.cancel();
  ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(relay.get().end, GatewayRelayResult::End::stop_requested);
  EXPECT_TRUE(reports_of(RelayStatus::reconnecting).empty());
}

}  // namespace reconnect_loop_test
}  // namespace wexo::gateway::testing
