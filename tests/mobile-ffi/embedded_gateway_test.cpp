// The in-app gateway object in process: the constructor's checks and their order, the start
// procedure (release sync, identity, Device Token, manifest, one worker thread), stop, and the
// failure of a worker whose runtime store cannot be opened. The Server address is a closed loopback
// port, so a running worker only ever tries to connect.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mobile-ffi/boundary/embedded_gateway.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::testing {
namespace embedded_gateway_test {

using namespace std::chrono_literals;
using mobile_ffi::EmbeddedGateway;
using mobile_ffi::EmbeddedRuntime;
using mobile_ffi::WexoEmbeddedGatewayConfig;
using mobile_ffi::WexoEmbeddedGatewayState;
using mobile_ffi::WexoRuntimeError;

// The threads of this process named like the gateway's worker: the worker itself, and the helper
// threads it starts (such as its runtime's address resolver), which inherit its name.
int gateway_threads() {
  // Walks the process's own task folders, so it works only where Linux's /proc is available. The
  // count covers the whole process, which is why tests wait for zero before they finish or start
  // the next round.
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread may end between the listing and this read. The name then stays empty and the entry
    // is simply not counted.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // Linux keeps at most 15 characters of a thread name, and this literal is exactly 15 long, so
    // a longer name set by the worker would still match in its cut form.
    if (name == "wexo-embedded-g") ++count;
  }
  return count;
}

// Polls every 5 ms and checks the condition before the clock, so something already true succeeds
// at once and the condition gets one more look after the last sleep. The steady clock keeps
// changes of the system time out of the limit.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Makes a new identity on each call. Tests that start the same gateway twice under one identity
// keep the result in a variable.
std::string private_key() { return gateway::MachineIdentity::generate().value().private_key_pkcs8; }

class EmbeddedGatewayObject : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no release or database file carries
  // over from one test to the next. Every gateway made through the helper below shares this
  // runtime.
  std::shared_ptr<EmbeddedRuntime> runtime = EmbeddedRuntime::create("project-1").value();
  TempDir dir;
  // Nothing listens here: a worker keeps failing to connect and retrying.
  std::string server = "http://127.0.0.1:" + std::to_string(free_loopback_port());

  // A configuration that passes all checks. The database file does not exist yet, no certificate
  // is pinned, and the plain http address is accepted because it is loopback; the table below
  // shows a remote http address being refused.
  WexoEmbeddedGatewayConfig config() const {
    return WexoEmbeddedGatewayConfig{server, (dir.path() / "gateway.sqlite").string(), std::nullopt, "{}"};
  }
  // Reports a failed creation as a test failure and returns null. The message after << is
  // evaluated only when the check fails, so error() is not called on a success.
  std::shared_ptr<EmbeddedGateway> gateway(WexoEmbeddedGatewayConfig settings) const {
    auto created = EmbeddedGateway::create(runtime, std::move(settings));
    EXPECT_TRUE(created.has_value()) << created.error().message;
    return created ? *created : nullptr;
  }
  WexoEmbeddedGatewayState state(const EmbeddedGateway& object) const { return object.status().value().state; }
};

TEST_F(EmbeddedGatewayObject, TheConstructorChecksTheConfigurationInOrder) {
  struct Case {
    std::string what;
    WexoEmbeddedGatewayConfig settings;
    std::optional<WexoRuntimeError> error;  // none: created
  };
  const WexoEmbeddedGatewayConfig good = config();
  // Each case starts from a new copy of the good settings, so the named change is the one thing
  // that can cause its outcome. The parameter is auto because each lambda has its own type.
  auto with = [&](auto change) {
    WexoEmbeddedGatewayConfig changed = good;
    change(changed);
    return changed;
  };
  const auto invalid = [](std::string text) { return WexoRuntimeError::invalid_config(std::move(text)); };
  // Cases with two faults fix the order: bad metadata is reported before an empty path, and a bad
  // URL before an empty certificate. The accepted cases show how little is checked here: a blank
  // path, a path into folders that do not exist and a two-byte certificate all pass, since
  // creation does not open the database.
  const std::vector<Case> cases = {
      {"metadata array", with([](auto& c) { c.gateway_metadata_json = "[]"; }),
       invalid("gateway metadata must be a JSON object")},
      {"metadata object", with([](auto& c) { c.gateway_metadata_json = R"( {"device":"phone"} )"; }), std::nullopt},
      {"metadata empty before an empty path", with([](auto& c) {
         c.gateway_metadata_json = "";
         c.runtime_database_path = "";
       }),
       WexoRuntimeError::runtime("")},  // the reader's text, checked below
      {"metadata two values", with([](auto& c) { c.gateway_metadata_json = "{} {}"; }), WexoRuntimeError::runtime("")},
      {"empty pinned certificate", with([](auto& c) { c.server_certificate_der = Bytes{}; }),
       invalid("the pinned server certificate is empty")},
      {"pinned certificate", with([](auto& c) {
         c.server_certificate_der = Bytes{0x30, 0x03};
       }),
       std::nullopt},
      {"empty path", with([](auto& c) { c.runtime_database_path = ""; }), invalid("runtime database path is required")},
      {"blank path", with([](auto& c) { c.runtime_database_path = " "; }), std::nullopt},
      {"relative path", with([](auto& c) { c.runtime_database_path = "no/such/folder/db.sqlite"; }), std::nullopt},
      {"remote http", with([](auto& c) { c.server_url = "http://example.com"; }),
       invalid("Remote Wexo Server addresses must use https so agent gateway credentials are encrypted")},
      {"remote https", with([](auto& c) { c.server_url = "https://example.com/base/"; }), std::nullopt},
      {"bad URL before the certificate", with([](auto& c) {
         c.server_url = "http://example.com";
         c.server_certificate_der = Bytes{};
       }),
       invalid("Remote Wexo Server addresses must use https so agent gateway credentials are encrypted")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto created = EmbeddedGateway::create(runtime, c.settings);
    if (!c.error) {
      ASSERT_TRUE(created.has_value()) << created.error().message;
      const auto status = (*created)->status();
      ASSERT_TRUE(status.has_value());
      // A new gateway is stopped and has no error, project, authorization or pairing to show.
      EXPECT_EQ(status->state, WexoEmbeddedGatewayState::stopped);
      EXPECT_FALSE(status->last_error || status->guest_project || status->authorization || status->pairing);
      continue;
    }
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind, c.error->kind);
    // An empty message in the table marks the cases whose text comes from the JSON reader and is
    // worked out here.
    if (c.error->message.empty()) {
      // The metadata reader's own text under its label.
      const std::string expected =
          mobile_ffi::parse_json_field(c.settings.gateway_metadata_json, "gateway metadata").error().public_message();
      EXPECT_EQ(created.error().message, expected);
      EXPECT_NE(created.error().message.find("gateway metadata is invalid: "), std::string::npos)
          << created.error().message;
    } else {
      EXPECT_EQ(created.error().message, c.error->message);
    }
  }
}

TEST_F(EmbeddedGatewayObject, AMalformedKeyFailsAfterTheReleaseWasSynced) {
  const auto object = gateway(config());
  // Establishes that nothing was applied beforehand, so the manifest found after the failed start
  // must come from that start.
  ASSERT_FALSE(runtime->runtime().current_manifest().value().has_value());
  // start applies the release first and reads the key second. The failure does not undo the first
  // step: the manifest and release version 1 remain, while the state stays stopped and no worker
  // is launched.
  const auto started = object->start("not-a-key", std::nullopt, std::nullopt);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), WexoRuntimeError::runtime("Gateway machine private key is invalid"));
  EXPECT_TRUE(runtime->runtime().current_manifest().value().has_value());
  EXPECT_EQ(runtime->runtime().active_release_version().value(), std::optional<std::uint64_t>(1));
  EXPECT_EQ(state(*object), WexoEmbeddedGatewayState::stopped);
  EXPECT_TRUE(eventually([] { return gateway_threads() == 0; }, 2s));
}

TEST_F(EmbeddedGatewayObject, DeviceTokenForms) {
  const std::string prefix = "wexo_gc_";
  struct Case {
    std::string token;
    std::optional<std::string> error;
  };
  // The prefix is 8 bytes, so 39 more make 47, one below the accepted range of 48 to 256, and 249
  // more make 257, one above. The token with the dot is 49 bytes long, so it is refused for the
  // character and not the length; hyphen, underscore and digits pass. A wrong prefix has its own
  // message, even at a valid length of 48.
  const std::vector<Case> cases = {
      {prefix + std::string(39, 'a'), "invalid Gateway Device Token"},   // 47 bytes
      {prefix + std::string(40, 'a'), std::nullopt},                     // 48 bytes
      {prefix + std::string(248, 'Z'), std::nullopt},                    // 256 bytes
      {prefix + std::string(249, 'Z'), "invalid Gateway Device Token"},  // 257 bytes
      {prefix + std::string(20, 'a') + "." + std::string(20, 'b'), "invalid Gateway Device Token"},
      {prefix + std::string(20, '-') + "_" + std::string(20, '9'), std::nullopt},
      {"wexo_gx_" + std::string(40, 'a'), "Gateway Device Token must start with wexo_gc_"},
  };
  // One object serves all cases, so this also shows that a gateway can be started again after a
  // refused start and after a stop.
  const auto object = gateway(config());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const auto started = object->start(private_key(), c.token, std::nullopt);
    if (c.error) {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error(), WexoRuntimeError::runtime(*c.error));
      EXPECT_TRUE(eventually([] { return gateway_threads() == 0; }, 2s));
    } else {
      ASSERT_TRUE(started.has_value()) << started.error().message;
      EXPECT_TRUE(eventually([] { return gateway_threads() >= 1; }));
      // Stopped within the case, because the thread count covers the process: a worker left
      // running would spoil the check for zero in the next case.
      ASSERT_TRUE(object->stop().has_value());
      EXPECT_TRUE(eventually([] { return gateway_threads() == 0; }, 2s));
    }
  }
}

TEST_F(EmbeddedGatewayObject, ARuntimeWithoutAnyReleaseIsRefused) {
  const auto object = gateway(config());
  // Calls the inner step directly. The public start syncs a release first, as the malformed key
  // test shows, and would hide the condition tested here.
  const auto started =
      object->start_embedded_gateway(gateway::MachineIdentity::generate().value(), std::nullopt, std::nullopt, false);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "embedded gateway requires applied Project Settings or an active release");
  EXPECT_EQ(state(*object), WexoEmbeddedGatewayState::stopped);

  // An identity whose key is not its own is refused before anything else.
  gateway::MachineIdentity mixed = gateway::MachineIdentity::generate().value();
  // Two valid identities are mixed, so each half is well formed and only the pairing is wrong. The
  // runtime still has no release, so getting the identity's message shows which check runs first.
  mixed.public_key = gateway::MachineIdentity::generate().value().public_key;
  EXPECT_EQ(object->start_embedded_gateway(mixed, std::nullopt, std::nullopt, false).error(),
            "Gateway machine identity does not match its private key");
}

TEST_F(EmbeddedGatewayObject, APersistedActiveReleaseIsServedWithoutActivatingIt) {
  // A runtime over a database whose active release another runtime object recorded.
  const std::string database = (dir.path() / "runtime.sqlite").string();
  {
    // The block ends this runtime object before the file is opened again, so whatever the next one
    // knows must have come from the database.
    const auto earlier = EmbeddedRuntime::open("project-1", database).value();
    ASSERT_TRUE(earlier->bootstrap_runtime_release(R"({"schemaVersion":1,"projectId":"project-1"})").has_value());
  }
  // Replaces the fixture's runtime before the gateway is made, since the helper hands over
  // whatever the member holds at that moment.
  runtime = EmbeddedRuntime::open("project-1", database).value();
  const auto object = gateway(config());
  ASSERT_TRUE(
      object->start_embedded_gateway(gateway::MachineIdentity::generate().value(), std::nullopt, std::nullopt, false));
  // Still without a current manifest after a successful start: the recorded active release was
  // enough, and starting did not apply it to this runtime.
  EXPECT_FALSE(runtime->runtime().current_manifest().value().has_value());
  ASSERT_TRUE(object->stop().has_value());
}

TEST_F(EmbeddedGatewayObject, StartTwiceRunsOneWorker) {
  const auto object = gateway(config());
  const std::string key = private_key();
  ASSERT_TRUE(object->start(key, std::nullopt, std::nullopt).has_value());
  // The worker soon fails to reach the closed port and waits to retry.
  ASSERT_TRUE(eventually([&] { return state(*object) == WexoEmbeddedGatewayState::reconnecting; }));
  const auto before = object->status().value();
  EXPECT_TRUE(before.last_error->starts_with("Agent Gateway connection failed: ")) << *before.last_error;
  // Counted only once the state is reconnecting. Helper threads carry the worker's name too, so a
  // count taken earlier could still grow and look like a second worker.
  const int threads = gateway_threads();
  ASSERT_GE(threads, 1);
  ASSERT_TRUE(object->start(key, std::nullopt, std::nullopt).has_value());
  // A start that launched another worker would have put the state back to connecting.
  EXPECT_EQ(state(*object), WexoEmbeddedGatewayState::reconnecting);
  // Gives a wrongly launched second worker time to appear before the threads are counted again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gateway_threads(), threads);  // no second worker
  ASSERT_TRUE(object->stop().has_value());
  EXPECT_TRUE(eventually([] { return gateway_threads() == 0; }, 2s));
}

TEST_F(EmbeddedGatewayObject, TwoGatewaysOverOneRuntimeStartAtOnce) {
  WexoEmbeddedGatewayConfig second = config();
  // Each gateway gets its own database file; what they share, and what this test puts under
  // contention, is the runtime.
  second.runtime_database_path = (dir.path() / "second.sqlite").string();
  const auto first_object = gateway(config());
  const auto second_object = gateway(second);
  // The async policy forces a thread of its own for each start. With the default policy a call
  // could be deferred until get, and the two would run one after the other.
  auto first_start =
      std::async(std::launch::async, [&] { return first_object->start(private_key(), std::nullopt, std::nullopt); });
  auto second_start =
      std::async(std::launch::async, [&] { return second_object->start(private_key(), std::nullopt, std::nullopt); });
  const auto first_started = first_start.get();
  const auto second_started = second_start.get();
  EXPECT_TRUE(first_started.has_value()) << first_started.error().message;
  EXPECT_TRUE(second_started.has_value()) << second_started.error().message;
  // At least two and not exactly two, because helper threads are counted along with the workers.
  EXPECT_TRUE(eventually([] { return gateway_threads() >= 2; }));
  // Both starts sync the same settings, and the runtime must end up with a single release, not one
  // per gateway.
  EXPECT_EQ(runtime->runtime().releases().value().size(), 1u);
  ASSERT_TRUE(first_object->stop().has_value());
  ASSERT_TRUE(second_object->stop().has_value());
  EXPECT_TRUE(eventually([] { return gateway_threads() == 0; }, 2s));
}

TEST_F(EmbeddedGatewayObject, StopWithoutStartAndRightAfterStart) {
  const auto object = gateway(config());
  // Stopping a gateway that was never started succeeds and leaves the state as it was.
  ASSERT_TRUE(object->stop().has_value());
  EXPECT_EQ(state(*object), WexoEmbeddedGatewayState::stopped);

  // Stops at once, while the worker may be at any point of its start. Three rounds on one object
  // also show that each stop leaves it ready for the next start.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(object->start(private_key(), std::nullopt, std::nullopt).has_value());
    ASSERT_TRUE(object->stop().has_value());
    // stop returned after the thread was joined; the kernel drops its task entry a moment later.
    EXPECT_TRUE(eventually([] { return gateway_threads() == 0; }, 2s));
    const auto status = object->status().value();
    EXPECT_EQ(status.state, WexoEmbeddedGatewayState::stopped);
    // A connection error the worker may have met in the meantime must not outlive the stop.
    EXPECT_FALSE(status.last_error);
  }
}

TEST_F(EmbeddedGatewayObject, AStoreThatCannotBeOpenedFailsTheWorker) {
  // A path below a regular file cannot be opened by any user, root included, so the failure does
  // not depend on who runs the tests.
  const std::filesystem::path file = dir.path() / "plain-file";
  std::ofstream(file) << "not a folder";
  WexoEmbeddedGatewayConfig settings = config();
  settings.runtime_database_path = (file / "gateway.sqlite").string();
  const auto object = gateway(settings);
  const std::string key = private_key();

  // start succeeds although the store cannot be opened, because the worker thread does the
  // opening. The failure can therefore be seen only in the status.
  ASSERT_TRUE(object->start(key, std::nullopt, std::nullopt).has_value());
  // Connecting until the worker fails; it may already have.
  const auto first = object->status().value();
  EXPECT_TRUE(first.state == WexoEmbeddedGatewayState::connecting || first.state == WexoEmbeddedGatewayState::failed);
  ASSERT_TRUE(eventually([&] { return state(*object) == WexoEmbeddedGatewayState::failed; }));
  const auto failed = object->status().value();
  ASSERT_TRUE(failed.last_error);
  EXPECT_TRUE(failed.last_error->starts_with("runtime store failed: ")) << *failed.last_error;
  // The worker ends by itself after the failure; stop has not been called yet.
  EXPECT_TRUE(eventually([] { return gateway_threads() == 0; }));

  // The next start joins the ended worker and launches a new one, which fails the same way.
  ASSERT_TRUE(object->cells()->set_status(WexoEmbeddedGatewayState::degraded, "marker").has_value());
  // The state was just overwritten with degraded, so the failed state awaited next can come only
  // from the new worker, not from the first one.
  ASSERT_TRUE(object->start(key, std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(eventually([&] { return state(*object) == WexoEmbeddedGatewayState::failed; }));
  EXPECT_EQ(object->status().value().last_error, failed.last_error);
  ASSERT_TRUE(object->stop().has_value());
  // Stopping also works on a worker that has already ended, and it replaces the failed state with
  // stopped.
  EXPECT_EQ(state(*object), WexoEmbeddedGatewayState::stopped);
}

TEST_F(EmbeddedGatewayObject, ReleasingTheObjectWithoutStopEndsItsWorker) {
  auto object = gateway(config());
  // A shared reference of its own, so that the status can still be read after the gateway object
  // is gone.
  const mobile_ffi::EmbeddedGatewayCellsRef cells = object->cells();
  ASSERT_TRUE(object->start(private_key(), std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(eventually([] { return gateway_threads() >= 1; }));
  // Drops the test's only reference, with no call to stop before it.
  object.reset();
  // The dropped stop signal ends the loop; the worker's last word is Stopped.
  EXPECT_TRUE(eventually([] { return gateway_threads() == 0; }));
  EXPECT_TRUE(eventually([&] { return cells->read().value().state == WexoEmbeddedGatewayState::stopped; }));
}

TEST(EmbeddedGatewayCells, APoisonedCellFailsTheStatusWithItsText) {
  using Cells = mobile_ffi::EmbeddedGatewayCells;
  // Throws from inside a write, which leaves the cell unusable from then on, and swallows the
  // exception, since the test is about later access. The parameter is auto because the cells hold
  // different types.
  const auto poison = [](auto& cell) {
    try {
      (void)cell.write([](auto&) -> int { throw std::runtime_error("writer failed"); });
    } catch (const std::runtime_error&) {
    }
  };
  struct Case {
    std::function<void(Cells&)> spoil;
    std::string text;
  };
  // One case per cell: spoiling any single one makes the whole read fail, with a text that names
  // the cell.
  const std::vector<Case> cases = {
      {[&](Cells& c) { poison(c.status); }, "embedded gateway status is unavailable"},
      {[&](Cells& c) { poison(c.guest_project); }, "embedded gateway guest project is unavailable"},
      {[&](Cells& c) { poison(c.authorization); }, "embedded Gateway authorization is unavailable"},
      {[&](Cells& c) { poison(c.pairing); }, "embedded Gateway pairing is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // New cells for each case, since a spoiled cell does not recover and would decide the outcome
    // of the next one.
    const auto cells = std::make_shared<Cells>();
    c.spoil(*cells);
    EXPECT_EQ(cells->read().error(), WexoRuntimeError::runtime(c.text));
    // The session's callbacks pass a poisoned cell by.
    mobile_ffi::authorization_observer(cells)->operator()(gateway::GatewayAuthorization{"g", "t", 2, std::nullopt});
    // Called with a spoiled cell among the four, these must return without throwing, as an
    // exception would end the test here.
    mobile_ffi::pairing_observer(cells)->operator()(gateway::PairingSummary{Uuid::new_v4(), "https://x/pair"});
  }
  const auto spoiled = std::make_shared<Cells>();
  poison(spoiled->status);
  // Here the error is the bare text, while read wraps the same text in a WexoRuntimeError.
  EXPECT_EQ(spoiled->set_status(WexoEmbeddedGatewayState::connecting).error(),
            "embedded gateway status is unavailable");
}

TEST(EmbeddedGatewayCells, TheSessionsCallbacksWriteTheirCells) {
  const auto cells = std::make_shared<mobile_ffi::EmbeddedGatewayCells>();
  const gateway::StatusObserverRef status = mobile_ffi::status_observer(cells);
  // The relay's status and message go into the cell together, so readers see the reason next to
  // the state.
  status->notify(gateway::RelayStatusEvent{gateway::RelayStatus::degraded, "sync failed"});
  EXPECT_EQ(cells->read().value().state, WexoEmbeddedGatewayState::degraded);
  EXPECT_EQ(cells->read().value().last_error, "sync failed");
  status->notify(gateway::InvocationCancelledNotice{});  // not a state change
  EXPECT_EQ(cells->read().value().state, WexoEmbeddedGatewayState::degraded);
  // The empty message becomes no error at all, which also clears the "sync failed" left by the
  // degraded event.
  status->notify(gateway::RelayStatusEvent{gateway::RelayStatus::connected, ""});
  EXPECT_EQ(cells->read().value().state, WexoEmbeddedGatewayState::connected);
  EXPECT_FALSE(cells->read().value().last_error);

  (*mobile_ffi::authorization_observer(cells))(gateway::GatewayAuthorization{"gw-1", "wexo_gc_x", 3, std::nullopt});
  // The absent last member arrives as an empty string, since the exported struct has no optional
  // there.
  EXPECT_EQ(cells->read().value().authorization, (mobile_ffi::WexoGatewayAuthorization{"gw-1", "wexo_gc_x", 3, ""}));
  const Uuid request = Uuid::new_v4();
  (*mobile_ffi::pairing_observer(cells))(gateway::PairingSummary{request, "https://server/pair"});
  EXPECT_EQ(cells->read().value().pairing,
            (mobile_ffi::WexoGatewayPairing{request.to_string(), "https://server/pair"}));
  // The textual form of a UUID: 32 hex digits and 4 hyphens.
  EXPECT_EQ(cells->read().value().pairing->request_id.size(), 36u);
  (*mobile_ffi::pairing_observer(cells))(std::nullopt);
  // Passing no summary clears the cell, so a finished pairing does not stay visible in the status.
  EXPECT_FALSE(cells->read().value().pairing);
  // The guest App's API key stays out.
  gateway::GuestProjectSummary guest{
      Uuid::new_v4(),        "", "guest-1", Uuid::new_v4(), "development", "/guest-1/v1", "wexo_pk_secret", "claim",
      "2027-01-01T00:00:00Z"};
  (*mobile_ffi::guest_project_observer(cells))(guest);
  // Four of the summary's members are copied: the project's name, its base path, the claim value
  // and the expiry time. The ids and the environment stay behind along with the key.
  EXPECT_EQ(cells->read().value().guest_project,
            (mobile_ffi::WexoGuestProject{"guest-1", "/guest-1/v1", "claim", "2027-01-01T00:00:00Z"}));
}

}  // namespace embedded_gateway_test
}  // namespace wexo::testing
